#include "ai/service_answers.h"

#include <cctype>

namespace kv {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool Has(const std::string& haystack, std::string_view needle) { return haystack.find(needle) != std::string::npos; }

template <size_t N>
bool HasAny(const std::string& haystack, const std::string_view (&needles)[N]) {
  for (std::string_view n : needles)
    if (Has(haystack, n)) return true;
  return false;
}

// Words of an account in arrears or a balance used up (lower case). The word
// "quota" alone is not among them: services word their per-minute throttles that way.
constexpr std::string_view kBalanceWords[] = {
    "insufficient balance",
    "insufficient_balance",
    "insufficient_quota",
    "exceeded_current_quota",
    "arrearage",
    "arrears",
    "overdue",
    "accountoverdue",
    "account balance",
    "欠费",
    "余额",
    "monthly quota",
    "billing",
    "充值",
};
// Codes that say the same: GLM's 1113 (arrears).
constexpr std::string_view kBalanceCodes[] = {"1113"};
// Throttles: GLM's 1302 (concurrency) and 1305 (too many requests) and the like.
constexpr std::string_view kThrottleCodes[] = {"1302", "1303", "1305"};
constexpr std::string_view kThrottleWords[] = {"rate limit", "rate_limit", "ratelimit",  "too many requests", "throttl",
                                               "overload",   "请求过多",   "并发数过高", "服务繁忙",          "busy"};
// Moderation of the prompt: Qwen's data_inspection_failed, GLM's 1301, Doubao's
// InputTextSensitiveContentDetected, Kimi's high-risk refusal.
constexpr std::string_view kPromptCodes[] = {"1301"};
constexpr std::string_view kPromptWords[] = {"data_inspection_failed",   "inputtextsensitivecontentdetected",
                                             "sensitivecontentdetected", "inappropriate content",
                                             "considered high risk",     "content_filter",
                                             "不安全或敏感内容",         "敏感内容"};

bool Names(const std::string& text, std::string_view param) {
  // 'temperature', "temperature", temperature: any way a message names it.
  return Has(text, param);
}

}  // namespace

AnswerMeaning ReadServiceAnswer(long httpStatus, std::string_view code, std::string_view type, std::string_view message,
                                unsigned sentParams) {
  AnswerMeaning m;
  const std::string c = Lower(code);
  const std::string all = Lower(std::string(code) + " " + std::string(type) + " " + std::string(message));
  for (std::string_view b : kBalanceCodes)
    if (c == b) return {AnswerKind::Balance, 0};
  for (std::string_view t : kThrottleCodes)
    if (c == t) return {AnswerKind::Throttle, 0};
  for (std::string_view p : kPromptCodes)
    if (c == p) return {AnswerKind::PromptRefused, 0};

  if (httpStatus == 402) return {AnswerKind::Balance, 0};
  // A balance answer comes as 400, 403 or 429 depending on the service.
  if ((httpStatus == 400 || httpStatus == 403 || httpStatus == 429 || httpStatus == 200) && HasAny(all, kBalanceWords))
    return {AnswerKind::Balance, 0};
  if (httpStatus == 429 || httpStatus == 503) return {AnswerKind::Throttle, 0};
  if (httpStatus == 401 || httpStatus == 403) return {AnswerKind::KeyRefused, 0};
  if ((httpStatus == 400 || httpStatus == 200 || httpStatus == 422) && HasAny(all, kPromptWords))
    return {AnswerKind::PromptRefused, 0};
  if (httpStatus == 400 || httpStatus == 422) {
    // A parameter the request carried and the message names.
    if ((sentParams & kParamStreamOptions) && Names(all, "stream_options"))
      return {AnswerKind::ParamRefused, kParamStreamOptions};
    if ((sentParams & kParamTemperature) && Names(all, "temperature"))
      return {AnswerKind::ParamRefused, kParamTemperature};
    if ((sentParams & kParamMaxTokens) && Names(all, "max_tokens")) return {AnswerKind::ParamRefused, kParamMaxTokens};
  }
  if (httpStatus == 200 && HasAny(all, kThrottleWords)) return {AnswerKind::Throttle, 0};
  return m;
}

const char* AnswerKindText(AnswerKind kind) {
  switch (kind) {
    case AnswerKind::Balance: return "余额不足或欠费";
    case AnswerKind::Throttle: return "请求过多";
    case AnswerKind::KeyRefused: return "密钥被拒";
    case AnswerKind::PromptRefused: return "提示被内容审核拒绝";
    case AnswerKind::ParamRefused: return "参数不被接受";
    case AnswerKind::Other: break;
  }
  return "服务报错";
}

std::string FinishReasonText(std::string_view reason) {
  if (reason == "length" || reason == "max_tokens" || reason == "model_length") return "长度上限";
  if (reason == "sensitive" || reason == "content_filter" || reason == "content_filtered") return "内容审核中止";
  if (reason == "network_error") return "服务网络错误";
  std::string shown;
  for (char ch : reason.substr(0, 32))
    shown.push_back(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-' ? ch : '?');
  return "结束原因 " + shown;
}

}  // namespace kv
