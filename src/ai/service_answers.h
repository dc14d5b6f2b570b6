// What a service's refusal means, whatever its dialect: the chat-completions services
// agree on the stream but each words its errors its own way (HTTP status, an error
// code, a type, a phrase in the message, in a body or as an event inside a 200
// stream). The engine and the key pool act on the meaning, not the wording:
//
//   Balance      the account is in arrears or its balance or monthly quota is used
//                up: the key is set aside for the day
//   Throttle     too many requests or too busy now: the key rests (Retry-After or
//                the back-off) and is used again
//   KeyRefused   the key is not accepted: set aside until the settings change
//   PromptRefused  the service's moderation refused the prompt: not the key's
//                fault; that prompt is set aside and the engine goes on
//   ParamRefused the service does not take one of the request's parameters: asked
//                again without it (remembered per address)
//   Other        anything else: a failed try with the usual back-off
#pragma once

#include <string>
#include <string_view>

namespace kv {

enum class AnswerKind { Other, Balance, Throttle, KeyRefused, PromptRefused, ParamRefused };

// Request parameters a service may refuse; bits.
enum : unsigned {
  kParamStreamOptions = 1,
  kParamTemperature = 2,
  kParamMaxTokens = 4,
};

struct AnswerMeaning {
  AnswerKind kind = AnswerKind::Other;
  unsigned param = 0;  // ParamRefused: which one (one of the bits above)
};

// `httpStatus` is the answer's status (200 for an error event inside a stream);
// `code`, `type` and `message` are the error's fields as the service sent them
// (UTF-8); `sentParams` are the refusable parameters the request carried.
AnswerMeaning ReadServiceAnswer(long httpStatus, std::string_view code, std::string_view type, std::string_view message,
                                unsigned sentParams);

// The meaning in a few words for the row and the ledger (UTF-8), e.g. "余额不足".
const char* AnswerKindText(AnswerKind kind);

// A finish reason other than "stop" in plain words (UTF-8): "长度上限",
// "内容审核中止", "服务网络错误", or "结束原因 <reason>" for one not known here.
std::string FinishReasonText(std::string_view reason);

}  // namespace kv
