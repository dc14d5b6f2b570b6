// [SECTION] channels and network start-up
// [SECTION] request body
// [SECTION] write callback (OnChunk)
// [SECTION] outcome
// [SECTION] worker
#include "ai/chat_channel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ai/engine_slot.h"
#include "ai/key_pool.h"
#include "ai/service_settings.h"
#include "ai/writing_state.h"
#include "platform/clock.h"
#include "platform/encoding.h"
#include "platform/http_client.h"
#include "platform/log.h"

namespace kv {

// ---------------------------------------------------------------------------------
// [SECTION] channels and network start-up
// ---------------------------------------------------------------------------------
namespace {

constexpr size_t kMaxErrorBody = 16384;

bool Stopping(const StreamReceiver* r) { return r->stopping && r->stopping->load(std::memory_order_acquire); }

}  // namespace

int InitNetwork() { return InitHttp(); }

void ShutdownNetwork() {
  // Workers may still run at exit; the HTTP library's global state is left for the
  // process end to reclaim rather than pulled from under them.
}

// ---------------------------------------------------------------------------------
// [SECTION] request body
// ---------------------------------------------------------------------------------
void AppendJsonEscaped(std::string* out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\b': out->append("\\b"); break;
      case '\f': out->append("\\f"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      default:
        if (c < 0x20) {
          out->append("\\u00");
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 15]);
        } else {
          out->push_back(ch);
        }
    }
  }
}

size_t MakeRequestText(const char* promptGbk, size_t len, char* out, size_t outSize) {
  size_t n = GbkToUtf8(promptGbk, len, out, outSize);
  for (size_t i = 0; i < n; ++i)
    if (out[i] == '\n') out[i] = ' ';
  return n;
}

std::string BuildRequestBody(std::string_view model, std::string_view requestText, bool includeUsage,
                             bool withTemperature, bool withMaxTokens) {
  std::string body;
  body.reserve(200 + requestText.size() + requestText.size() / 8);
  // Piece 1 (132 bytes with the model "lite").
  body.append("{\n            \"model\": \"");
  AppendJsonEscaped(&body, model);
  body.append(
      "\",\n"
      "            \"stream\": true,\n");
  if (includeUsage) body.append("            \"stream_options\": {\"include_usage\": true},\n");
  if (withTemperature) body.append("            \"temperature\": 1.2,\n");
  if (withMaxTokens) body.append("            \"max_tokens\" : 4096,\n");
  body.append("        ");
  // Piece 2 (47 bytes).
  body.append("\n    \"messages\": [{\"role\": \"user\", \"content\": \"");
  AppendJsonEscaped(&body, requestText);
  // Piece 3 (5 bytes).
  body.append("\"}]\n}");
  return body;
}

// ---------------------------------------------------------------------------------
// [SECTION] write callback (OnChunk)
// ---------------------------------------------------------------------------------
namespace {

bool IsHttpOk(long status) { return status >= 200 && status < 300; }

// The slot the channel serves. The engine may move it (a slot before it deleted)
// while the request runs; it does so under the engine text lock and updates the
// channel's slot index with it, so the worker finds the slot here only while it
// holds that lock.
EngineSlot& ServedSlot(const StreamReceiver* r) {
  int index = r->engine->channel.slotIndex.load(std::memory_order_acquire);
  return Slot(*r->engine, index >= 0 ? index : r->slotIndex);
}

void CopyAnswerToReply(StreamReceiver* r) {
  std::lock_guard<std::mutex> lock(*r->textLock);
  EngineSlot& slot = ServedSlot(r);
  CopyGbkField(slot.reply, kSlotReplySize, r->engine->channel.answer, r->engine->channel.answerLen);
}

// The text a piece added (answer bytes from..answerLen) goes onto the end of the
// slot's reply: the answer and the reply have the same room, so the reply holds the
// answer at the same offsets.
void AppendAnswerToReply(StreamReceiver* r, size_t from) {
  const ChatChannel& ch = r->engine->channel;
  std::lock_guard<std::mutex> lock(*r->textLock);
  EngineSlot& slot = ServedSlot(r);
  size_t end = ch.answerLen < kSlotReplySize ? ch.answerLen : kSlotReplySize - 1;
  if (from < end) std::memcpy(slot.reply + from, ch.answer + from, end - from);
  slot.reply[end] = '\0';
}

}  // namespace

namespace {

// Content text into the answer (UTF-8 in, GBK kept). The answer ends at the first
// piece that does not fit whole: cut at a character boundary, and nothing after it
// (no later short character slipping into the gap).
void AppendAnswer(StreamReceiver* r, std::string_view utf8) {
  if (r->trimLeading) {
    size_t skip = 0;
    while (skip < utf8.size() && (utf8[skip] == '\n' || utf8[skip] == '\r' || utf8[skip] == ' ' || utf8[skip] == '\t'))
      ++skip;
    utf8.remove_prefix(skip);
    if (utf8.empty()) return;
    r->trimLeading = false;
  }
  if (r->answerFull) return;
  ChatChannel* ch = &r->engine->channel;
  std::string gbk = Utf8ToGbk(utf8);
  size_t room = kChannelAnswerSize - 1 - ch->answerLen;
  if (gbk.size() <= room) {
    std::memcpy(ch->answer + ch->answerLen, gbk.data(), gbk.size());
    ch->answerLen += gbk.size();
    ch->answer[ch->answerLen] = '\0';
  } else {
    ch->answerLen += CopyGbkField(ch->answer + ch->answerLen, room + 1, gbk.data(), gbk.size());
    r->answerFull = true;
  }
}

// While the model reasons and no content has come: "思考中… N 秒" in the reply,
// refreshed once a second. The first content replaces it (it is written from the
// reply's start).
void NoteReasoning(StreamReceiver* r, uint64_t nowMs) {
  if (r->sawContent) return;
  if (r->reasoningStartMs == 0) r->reasoningStartMs = nowMs ? nowMs : 1;
  if (!r->showReasoning || !r->textLock) return;
  const uint64_t second = (nowMs - r->reasoningStartMs) / 1000 + 1;
  if (second == r->shownThinkingSecond) return;
  r->shownThinkingSecond = second;
  char line[64];
  std::snprintf(line, sizeof line, "思考中… %llu 秒", static_cast<unsigned long long>(second - 1));
  const std::string gbk = Utf8ToGbk(line);
  std::lock_guard<std::mutex> lock(*r->textLock);
  EngineSlot& slot = ServedSlot(r);
  CopyGbkField(slot.reply, kSlotReplySize, gbk.data(), gbk.size());
}

constexpr std::string_view kThinkOpen = "<think>";
constexpr std::string_view kThinkClose = "</think>";

// Content that may open with a <think> block (some local servers and older builds
// put the reasoning there): the block is reasoning, the rest is the answer.
void TakeContent(StreamReceiver* r, std::string_view text, uint64_t nowMs) {
  if (r->think == ThinkTag::Undecided) {
    r->pendingContent.append(text);
    std::string_view held = r->pendingContent;
    size_t lead = 0;
    while (lead < held.size() && (held[lead] == ' ' || held[lead] == '\n' || held[lead] == '\r' || held[lead] == '\t'))
      ++lead;
    std::string_view rest = held.substr(lead);
    if (rest.substr(0, kThinkOpen.size()) == kThinkOpen) {
      r->think = ThinkTag::Inside;
      std::string after(rest.substr(kThinkOpen.size()));
      r->pendingContent.clear();
      TakeContent(r, after, nowMs);
      return;
    }
    if (kThinkOpen.substr(0, rest.size()) == rest) return;  // may still open it: wait
    r->think = ThinkTag::Past;
    std::string all;
    all.swap(r->pendingContent);
    r->sawContent = true;
    AppendAnswer(r, all);
    return;
  }
  if (r->think == ThinkTag::Inside) {
    NoteReasoning(r, nowMs);
    std::string joined = r->thinkTail;
    joined.append(text);
    const size_t end = joined.find(kThinkClose);
    if (end == std::string::npos) {
      // Keep just enough to find a closing tag split across events.
      r->thinkTail = joined.substr(joined.size() > kThinkClose.size() ? joined.size() - kThinkClose.size() : 0);
      return;
    }
    r->think = ThinkTag::Past;
    r->thinkTail.clear();
    r->trimLeading = true;
    std::string after = joined.substr(end + kThinkClose.size());
    if (after.find_first_not_of(" \r\n\t") == std::string::npos) return;
    r->sawContent = true;
    AppendAnswer(r, after);
    return;
  }
  r->sawContent = true;
  AppendAnswer(r, text);
}

}  // namespace

void FlushHeldContent(StreamReceiver* r) {
  if (r->think != ThinkTag::Undecided || r->pendingContent.empty()) return;
  ChatChannel* ch = &r->engine->channel;
  const size_t before = ch->answerLen;
  r->think = ThinkTag::Past;
  std::string all;
  all.swap(r->pendingContent);
  r->sawContent = true;
  AppendAnswer(r, all);
  if (ch->answerLen != before) AppendAnswerToReply(r, before);
}

size_t OnChunk(char* data, size_t size, size_t count, void* receiver) {
  auto* r = static_cast<StreamReceiver*>(receiver);
  size_t n = size * count;
  const uint64_t nowMs = MonotonicMs();
  r->lastByteMs = nowMs;
  if (r->httpStatus == 0) r->httpStatus = 200;  // the transport sets it before the first piece
  if (!IsHttpOk(r->httpStatus)) {
    // An error answer: keep (a bounded part of) its body for the message.
    size_t room = kMaxErrorBody - std::min(kMaxErrorBody, r->errorBody.size());
    r->errorBody.append(data, std::min(room, n));
    return n;
  }
  if (r->done || r->errorEvent || Stopping(r)) return 0;

  ChatChannel* ch = &r->engine->channel;
  size_t before = ch->answerLen;
  std::string text;
  r->lines.Feed(data, n, [&](std::string_view line) {
    if (r->done || r->errorEvent) return;  // nothing after the end or the service's error is used
    // Usage comes in a chunk of its own before [DONE], beside the last text, or
    // inside the choice; the finish reason with the last choice.
    switch (ParseSseLine(line, &text, &r->facts)) {
      case SseEvent::Content: TakeContent(r, text, nowMs); break;
      case SseEvent::Reasoning: NoteReasoning(r, nowMs); break;
      case SseEvent::Error:
        r->errorEvent = true;
        r->errorMessage = text;
        break;
      case SseEvent::Done: r->done = true; break;
      case SseEvent::Ignored: break;
    }
  });
  if (r->done && !r->errorEvent) FlushHeldContent(r);
  ch->status.store(kChannelReceiving, std::memory_order_release);
  // Only the new text is copied: a piece costs what it brought, however long the
  // answer has grown. The first text is written from the reply's start, over any
  // "思考中" line.
  if (ch->answerLen != before) AppendAnswerToReply(r, before);
  if (r->wake && *r->wake) (*r->wake)();  // the frame shows the piece
  // After [DONE] nothing more is used: end the transfer instead of waiting for the
  // service to close the connection.
  return r->done || r->errorEvent ? 0 : n;
}

// ---------------------------------------------------------------------------------
// [SECTION] outcome
// ---------------------------------------------------------------------------------
namespace {

void Scrub(std::string* text, const std::string& secret) {
  if (secret.empty()) return;
  size_t pos;
  while ((pos = text->find(secret)) != std::string::npos) text->replace(pos, secret.size(), "***");
}

const char* NetworkFailureTitle(HttpResult result) {
  switch (result) {
    case HttpResult::NoHost: return "请求失败：找不到服务器";
    case HttpResult::NoConnect: return "请求失败：无法连接";
    case HttpResult::TimedOut: return "请求失败：超时";
    case HttpResult::Tls: return "请求失败：TLS 错误";
    case HttpResult::Broken: return "请求失败：连接中断";
    case HttpResult::BadUrl: return "请求失败：服务地址无效";
    default: return "请求失败：网络错误";
  }
}

}  // namespace

void SetFailure(RequestOutcome* out, const char* titleUtf8, const std::string& messageUtf8) {
  out->failed = true;
  Utf8ToGbk(titleUtf8, std::strlen(titleUtf8), out->title, sizeof out->title);
  Utf8ToGbk(messageUtf8.data(), messageUtf8.size(), out->message, sizeof out->message);
}

namespace {

void SetCut(RequestOutcome* out, const std::string& reasonUtf8) {
  out->cut = true;
  Utf8ToGbk(reasonUtf8.data(), reasonUtf8.size(), out->cutReason, sizeof out->cutReason);
}

bool StopsAtFilter(const std::string& reason) { return FinishReasonText(reason) == "内容审核中止"; }

}  // namespace

void ClassifyOutcome(const StreamReceiver& r, HttpResult net, bool hadText, const std::string& key,
                     RequestOutcome* out) {
  out->httpStatus = r.httpStatus;
  out->network = net;
  std::string message = r.errorMessage;
  if (r.httpStatus != 0 && !IsHttpOk(r.httpStatus)) {
    message = ErrorMessageFromJson(r.errorBody);
    Scrub(&message, key);
    char title[64];
    std::snprintf(title, sizeof title, "请求失败：HTTP %ld", r.httpStatus);
    SetFailure(out, title, message);
    if (r.httpStatus == 429 || r.httpStatus == 503) out->retryAfterSeconds = r.retryAfterSeconds;
    return;
  }
  Scrub(&message, key);
  const std::string& finish = r.facts.finishReason;
  if (r.errorEvent) {
    // The service's own error inside the stream: a failed try, whatever came before;
    // text that came is kept as unfinished.
    SetFailure(out, "请求失败：服务报错", message);
    if (hadText) {
      out->keptText = true;
      SetCut(out, "服务报错");
    }
    return;
  }
  if (hadText) {
    // Whatever the service wrote is kept; an answer that did not end properly is
    // kept as unfinished.
    out->failed = false;
    out->brokenAfterText = !r.done && finish.empty();
    out->cutAtLimit = finish == "length";
    if (r.answerFull) {
      SetCut(out, "超出回复容量");
    } else if (!finish.empty() && finish != "stop") {
      SetCut(out, FinishReasonText(finish));
    } else if (!r.done && finish.empty()) {
      SetCut(out, Stopping(&r) ? "程序关闭" : r.stalled ? "超时" : net != HttpResult::Ok ? "连接中断" : "回复未结束");
    }
    return;
  }
  if (r.reasoningTimedOut) {
    const long limit = r.reasoningLimitMs / 1000;
    SetFailure(out, "请求失败：思考超时",
               "模型思考了 " + std::to_string(limit) + " 秒仍未开始写正文，本次请求已结束（思考时限见接口设置）。");
  } else if (!finish.empty() && StopsAtFilter(finish)) {
    SetFailure(out, "请求失败：内容审核中止", "服务的内容审核在写出正文之前中止了回复。");
  } else if (r.stalled) {
    SetFailure(out, "请求失败：超时", std::string());
  } else if (net != HttpResult::Ok && !r.done) {
    SetFailure(out, NetworkFailureTitle(net), std::string());
  } else {
    SetFailure(out, "请求失败：回复为空", std::string());
  }
}

// ---------------------------------------------------------------------------------
// [SECTION] worker
// ---------------------------------------------------------------------------------
namespace {

// True when the text starts with `name` (lower-case ASCII), letters in any case.
bool HasNameIgnoringCase(const char* text, const char* name, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

// Hands the transport's pieces to the stream receiver: the header lines (the last
// byte's time, Retry-After), the body (OnChunk) and the once-a-second question
// whether to go on.
class ChannelReceiver final : public HttpReceiver {
 public:
  explicit ChannelReceiver(StreamReceiver* r) : r_(r) {}

  void OnHeader(std::string_view line) override {
    r_->lastByteMs = MonotonicMs();
    constexpr char kName[] = "retry-after:";
    constexpr size_t kLen = sizeof kName - 1;
    size_t n = line.size();
    if (n > kLen && HasNameIgnoringCase(line.data(), kName, kLen)) {
      long v = 0;
      size_t i = kLen;
      while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
      size_t digits = 0;
      while (i < n && line[i] >= '0' && line[i] <= '9' && digits < 9) {
        v = v * 10 + (line[i] - '0');
        ++i;
        ++digits;
      }
      if (digits > 0) r_->retryAfterSeconds = static_cast<int>(v);
    }
  }

  bool OnBody(long status, const char* data, size_t size) override {
    if (r_->httpStatus == 0) r_->httpStatus = status;
    return OnChunk(const_cast<char*>(data), 1, size, r_) == size;
  }

  // Ends a transfer on which the service has sent nothing for the stall time.
  // Counting from the last byte received, not from an average speed, so the request
  // body just sent does not hide a silent service.
  bool KeepGoing() override {
    if (Stopping(r_)) return false;  // the window is closing
    const uint64_t now = MonotonicMs();
    if (r_->stallLimitMs > 0 && now - r_->lastByteMs > static_cast<uint64_t>(r_->stallLimitMs)) {
      r_->stalled = true;
      return false;
    }
    // Reasoning has its own, longer limit: a model may think for minutes between
    // pieces that each keep the stall time away, but not without end.
    if (r_->reasoningStartMs != 0 && !r_->sawContent) {
      if (r_->reasoningLimitMs > 0 && now - r_->reasoningStartMs > static_cast<uint64_t>(r_->reasoningLimitMs)) {
        r_->reasoningTimedOut = true;
        return false;
      }
      NoteReasoning(r_, now);  // the seconds go on while the service is quiet
    }
    return true;
  }

 private:
  StreamReceiver* r_;
};

void Finish(WritingState& w, Engine& engine, bool markSlot) {
  ChatChannel& ch = engine.channel;
  if (markSlot) {
    std::lock_guard<std::mutex> lock(w.textLock);
    int index = ch.slotIndex.load(std::memory_order_acquire);
    if (index >= 0) StoreSlotState(Slot(engine, index), kSlotFinished);
  }
  // Last touch of the channel: once 2 is seen the drawing thread owns it again.
  ch.status.store(kChannelFinished, std::memory_order_release);
  if (w.wakeFrame) w.wakeFrame();  // the frame takes the article over
}

// What a user without a working service must set, and where (UTF-8).
std::string ServiceSetupHelp(const ServiceSettings& s) {
  std::string file = s.file.empty() ? std::string(kServiceSettingsFile) : GbkToUtf8(s.file);
  return "请设置聊天服务：在工作文件夹的 service.cfg（" + file +
         "）中写入 url=（服务地址，https，例如 https://api.example.com/v1/chat/completions）"
         "和 key=（API 密钥），或在启动程序前设置环境变量 KORVALIN_API_URL 和 KORVALIN_API_KEY。"
         "详见 docs/service.md。";
}

void WipeString(std::string* s) {
  std::fill(s->begin(), s->end(), '\0');
  s->clear();
}

// Refused parameters are remembered as "<bits> <url>".
void RememberRefusedParam(WritingState& w, const std::string& url, unsigned param) {
  std::lock_guard<std::mutex> lock(w.usageRefusalsMutex);
  const std::string entry = std::to_string(param) + " " + url;
  if (std::find(w.usageRefusals.begin(), w.usageRefusals.end(), entry) == w.usageRefusals.end())
    w.usageRefusals.push_back(entry);
}

// What the ledger says of a finished try (ASCII).
std::string OutcomeWord(const RequestOutcome& o, const StreamReceiver& r) {
  if (!o.failed) return o.brokenAfterText ? "broken" : o.cut ? "cut" : "ok";
  if (o.promptRefused) return "prompt-refused";
  if (o.httpStatus != 0 && !IsHttpOk(o.httpStatus)) return "http " + std::to_string(o.httpStatus);
  if (r.errorEvent) return "service-error";
  if (r.reasoningTimedOut) return "reasoning-timeout";
  if (r.stalled) return "timeout";
  if (o.network != HttpResult::Ok && !r.done) return "network " + std::to_string(static_cast<int>(o.network));
  return "empty";
}

struct Attempt {
  long httpStatus = 0;
  AnswerMeaning meaning;     // what a refusal meant
  std::string serviceWords;  // the service's message (UTF-8, no key)
  int64_t tokens = 0;
  bool estimated = false;
};

// One try of the request with one key; the channel's outcome says how it ended.
// The try's row goes into the ledger.
Attempt RunAttempt(WritingState& w, Engine& engine, int slotIndex, const LocalTime& startedAt,
                   const ServiceSettings& settings, const std::string& key, std::string_view requestText,
                   unsigned refused) {
  ChatChannel& ch = engine.channel;
  Attempt a;
  HttpPostRequest request;
  request.url = settings.url;
  // A local server asked without a key gets no Authorization line at all.
  if (!key.empty()) request.headers.push_back("Authorization: Bearer " + key);
  request.headers.push_back("Content-Type: application/json");
  unsigned sent = kParamStreamOptions | kParamTemperature | kParamMaxTokens;
  sent &= ~refused;
  const std::string body = BuildRequestBody(settings.model, requestText, (sent & kParamStreamOptions) != 0,
                                            (sent & kParamTemperature) != 0, (sent & kParamMaxTokens) != 0);
  request.body = body;
  request.connectTimeoutSeconds = settings.connectTimeoutSeconds;
  request.caFile = settings.caFile;
  request.proxy = settings.proxy;

  // The receiver holds the 64 KB line work area; keep it off the default stack
  // budget of small threads by giving it its own allocation.
  auto rx = std::make_unique<StreamReceiver>();
  rx->engine = &engine;
  rx->textLock = &w.textLock;
  rx->stopping = &w.stopping;
  rx->wake = &w.wakeFrame;
  rx->slotIndex = slotIndex;
  rx->stallLimitMs = settings.stallTimeoutSeconds * 1000;
  rx->reasoningLimitMs = settings.reasoningTimeoutSeconds * 1000;
  rx->showReasoning = settings.showReasoning;
  rx->lastByteMs = MonotonicMs();
  ChannelReceiver receiver(rx.get());
  long status = 0;
  const HttpResult net = HttpPostStreamed(request, receiver, &status);
  for (std::string& h : request.headers) WipeString(&h);
  if (rx->httpStatus == 0) rx->httpStatus = status;
  FlushHeldContent(rx.get());

  ClassifyOutcome(*rx, net, ch.answerLen > 0, key, &ch.outcome);
  if (ch.answerLen > 0) CopyAnswerToReply(rx.get());
  a.httpStatus = rx->httpStatus;
  const bool httpError = rx->httpStatus != 0 && !IsHttpOk(rx->httpStatus);
  if (httpError) {
    const ServiceError e = ServiceErrorFromJson(rx->errorBody);
    a.meaning = ReadServiceAnswer(rx->httpStatus, e.code, e.type, e.message.empty() ? rx->errorBody : e.message, sent);
  } else if (rx->errorEvent) {
    a.meaning = ReadServiceAnswer(200, rx->facts.errorCode, rx->facts.errorType, rx->errorMessage, 0);
  }
  a.serviceWords = GbkToUtf8(ch.outcome.message);
  if (a.meaning.kind == AnswerKind::PromptRefused && ch.answerLen == 0) {
    ch.outcome.promptRefused = true;
    std::string words = a.serviceWords;
    SetFailure(&ch.outcome, "提示已搁置：内容审核拒绝",
               "服务的内容审核拒绝了这条提示（" + (words.empty() ? std::string("未说明原因") : words) +
                   "）。这不是密钥的问题：这条提示已搁置，引擎换一条提示继续写。");
    ch.outcome.httpStatus = rx->httpStatus;
  }

  // What it cost: the service's own figures, else an estimate from the text (a try
  // that brought no text cost nothing worth counting).
  UsageRow row;
  row.when = startedAt;  // the writing day the request belongs to
  row.engine = engine.number;
  row.keyFingerprint = key.empty() ? std::string("none") : KeyFingerprint(key);
  row.model = settings.model;  // priced by its own row of the price table
  row.outcome = OutcomeWord(ch.outcome, *rx);
  if (rx->facts.usage.Known()) {
    row.promptTokens = rx->facts.usage.prompt;
    row.completionTokens = rx->facts.usage.completion;
    row.reported = true;
  } else if (ch.answerLen > 0) {
    row.promptTokens = EstimateTokens(requestText);
    row.completionTokens = EstimateTokens(GbkToUtf8(std::string(ch.answer, ch.answerLen)));
    row.estimated = true;
  }
  (void)AppendUsageRow(w.usage, row);
  a.tokens = row.promptTokens + row.completionTokens;
  a.estimated = row.estimated;
  return a;
}

// Waits (the window closing ends it) while every key rests; the reply says so.
void WaitForRestingKeys(WritingState& w, Engine& engine, uint64_t waitMs) {
  char line[96];
  std::snprintf(line, sizeof line, "所有密钥都在休息，%llu 秒后发出请求……",
                static_cast<unsigned long long>((waitMs + 999) / 1000));
  const std::string gbk = Utf8ToGbk(line);
  {
    std::lock_guard<std::mutex> lock(w.textLock);
    const int index = engine.channel.slotIndex.load(std::memory_order_acquire);
    if (index >= 0) CopyGbkField(Slot(engine, index).reply, kSlotReplySize, gbk.data(), gbk.size());
  }
  engine.channel.status.store(kChannelReceiving, std::memory_order_release);  // the row shows the line
  const uint64_t end = MonotonicMs() + waitMs;
  while (MonotonicMs() < end && !w.stopping.load(std::memory_order_acquire))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

bool EndpointRefusesUsage(WritingState& w, const std::string& url) {
  return (EndpointRefusedParams(w, url) & kParamStreamOptions) != 0;
}

unsigned EndpointRefusedParams(WritingState& w, const std::string& url) {
  std::lock_guard<std::mutex> lock(w.usageRefusalsMutex);
  unsigned bits = 0;
  for (const std::string& entry : w.usageRefusals) {
    const size_t space = entry.find(' ');
    if (space != std::string::npos && entry.compare(space + 1, std::string::npos, url) == 0)
      bits |= static_cast<unsigned>(std::strtoul(entry.c_str(), nullptr, 10));
  }
  return bits;
}

void RequestWorker(WritingState& w, Engine& engine, int slotIndex, LocalTime startedAt) {
  ChatChannel& ch = engine.channel;
  const int channel = engine.number;
  const int32_t day = DateNumber(startedAt);
  const auto stopping = [&w] { return w.stopping.load(std::memory_order_acquire); };
  // StartRequest set the slot index; from here the engine may move the slot.
  ch.status.store(kChannelStarting, std::memory_order_release);
  ch.answer[0] = '\0';
  ch.answerLen = 0;
  ch.promptCopy[0] = '\0';
  ch.requestText[0] = '\0';
  ch.outcome = RequestOutcome();

  size_t promptLen;
  {
    std::lock_guard<std::mutex> lock(w.textLock);
    int index = ch.slotIndex.load(std::memory_order_acquire);
    EngineSlot& slot = Slot(engine, index >= 0 ? index : slotIndex);
    promptLen = CopyGbkField(ch.promptCopy, sizeof ch.promptCopy, slot.prompt, strnlen(slot.prompt, kSlotPromptSize));
    StoreSlotState(slot, kSlotRunning);
  }
  size_t textLen = MakeRequestText(ch.promptCopy, promptLen, ch.requestText, sizeof ch.requestText);

  ServiceSettings settings = CurrentServiceSettings(w);

  if (stopping()) {
    SetFailure(&ch.outcome, "请求失败：程序正在关闭", std::string());
    Finish(w, engine, true);
    return;
  }
  if (InitNetwork() != 0) {
    SetFailure(&ch.outcome, "请求失败：网络不可用", std::string());
    Finish(w, engine, true);
    return;
  }
  if (settings.url.empty() || !IsUsableServiceUrl(settings.url)) {
    SetFailure(&ch.outcome, settings.url.empty() ? "请求失败：未设置服务地址" : "请求失败：服务地址无效",
               ServiceSetupHelp(settings));
    Finish(w, engine, true);
    return;
  }
  // Keys kept in the keyring may still be on their way (read off the frame thread),
  // or the keyring was not ready at start: asked again, with a back-off.
  if (settings.keys.empty() && settings.keysInKeyring && WaitForKeyringKeys(w)) settings = CurrentServiceSettings(w);
  if (settings.keys.empty() && IsLocalServiceUrl(settings.url) && !settings.keysInKeyring) {
    // A model server on this machine needs no key: one try, without one.
    const unsigned refused = EndpointRefusedParams(w, settings.url);
    const std::string_view text(ch.requestText, textLen);
    Attempt a = RunAttempt(w, engine, slotIndex, startedAt, settings, std::string(), text, refused);
    if (ch.outcome.failed && ch.answerLen == 0 && a.meaning.kind == AnswerKind::ParamRefused) {
      RememberRefusedParam(w, settings.url, a.meaning.param);
      ch.outcome = RequestOutcome();
      const Attempt b =
          RunAttempt(w, engine, slotIndex, startedAt, settings, std::string(), text, refused | a.meaning.param);
      a.tokens += b.tokens;
      a.estimated = a.estimated || b.estimated;
    }
    ch.outcome.tokens = a.tokens;
    ch.outcome.tokensEstimated = a.estimated;
    Finish(w, engine, true);
    return;
  }
  if (settings.keys.empty()) {
    SetFailure(&ch.outcome, settings.keysInKeyring ? "请求失败：钥匙环未提供 API 密钥" : "请求失败：未设置 API 密钥",
               ServiceSetupHelp(settings));
    Finish(w, engine, true);
    return;
  }

  const std::string_view requestText(ch.requestText, textLen);
  // A key the service turns away hands the same request to the next usable key; a
  // parameter the service refuses is asked again without it. Each try is one row
  // of the ledger; the pool bounds the tries.
  const int maxTries = static_cast<int>(settings.keys.size()) + 3;
  int64_t tokens = 0;
  bool estimated = false;
  int restWaits = 0;
  for (int attempt = 0; attempt < maxTries; ++attempt) {
    KeyLease lease;
    std::string why;
    uint64_t retryInMs = 0;
    if (!AcquireKey(w.keys, MonotonicMs(), day, &lease, &why, &retryInMs)) {
      if (attempt == 0 && retryInMs > 0 && restWaits < 3 && !stopping()) {
        // Every usable key rests (another engine's throttle): wait for the first one
        // to be free. Not a failure: no request was made.
        ++restWaits;
        WaitForRestingKeys(w, engine, retryInMs);
        --attempt;
        continue;
      }
      if (attempt == 0) {
        // No key that works: the row says why for each one.
        SetFailure(&ch.outcome, "请求失败：没有可用的密钥", why);
        if (retryInMs > 0) ch.outcome.retryAfterSeconds = static_cast<int>((retryInMs + 999) / 1000);
      } else {
        // This request's own failure stays the row's title; the keys' account follows
        // the service's message.
        std::string message = GbkToUtf8(ch.outcome.message);
        message += (message.empty() ? "" : "\n\n") + why;
        Utf8ToGbk(message.data(), message.size(), ch.outcome.message, sizeof ch.outcome.message);
      }
      break;
    }
    ch.keyIndex = lease.index;
    const unsigned refused = EndpointRefusedParams(w, settings.url);
    ch.outcome = RequestOutcome();
    const Attempt a = RunAttempt(w, engine, slotIndex, startedAt, settings, lease.key, requestText, refused);
    KeyReport report;
    report.httpStatus = a.httpStatus;
    report.kind = a.meaning.kind;
    report.words = a.serviceWords;
    report.retryAfterSeconds = ch.outcome.retryAfterSeconds;
    report.ok = !ch.outcome.failed;
    report.tokens = a.tokens;
    ReportKey(w.keys, lease, MonotonicMs(), day, report);
    WipeString(&lease.key);
    tokens += a.tokens;
    estimated = estimated || a.estimated;
    if (stopping() || !ch.outcome.failed || ch.answerLen > 0) break;
    if (a.meaning.kind == AnswerKind::ParamRefused && (refused & a.meaning.param) == 0) {
      RememberRefusedParam(w, settings.url, a.meaning.param);
      KV_LOG_INFO("channel %d: the service refuses a request parameter (%u); asking without it", channel,
                  a.meaning.param);
      continue;
    }
    if (!KeyFailure(a.meaning.kind)) break;  // not the key's fault: another key would fare no better
  }
  ch.outcome.tokens = tokens;
  ch.outcome.tokensEstimated = estimated;
  if (ch.outcome.failed)
    KV_LOG_WARN("channel %d: request failed (network %d, HTTP %ld)", channel, static_cast<int>(ch.outcome.network),
                ch.outcome.httpStatus);
  Finish(w, engine, true);
}

int StartRequest(WritingState& w, Engine& engine, int slotIndex) {
  ChatChannel& ch = engine.channel;
  int st = ch.status.load(std::memory_order_acquire);
  if (st > kChannelStarting) return -1;  // 1 or 2: a request is still being served
  std::lock_guard<std::mutex> lock(w.workerMutex);
  std::thread& worker = engine.worker;
  // The previous worker published its last status before the engine freed the
  // channel; all that is left of it is its return.
  if (worker.joinable()) worker.join();
  ch.slotIndex.store(slotIndex, std::memory_order_release);
  ch.status.store(kChannelStarting, std::memory_order_release);
  try {
    worker = std::thread(RequestWorker, std::ref(w), std::ref(engine), slotIndex, w.local);
  } catch (...) {
    ch.status.store(kChannelStartFailed, std::memory_order_release);
    return -2;
  }
  return 0;
}

void StopRequests(WritingState& w) {
  w.stopping.store(true, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(w.workerMutex);
    for (Engine& e : w.engines)
      if (e.worker.joinable()) e.worker.join();
  }
  w.stopping.store(false, std::memory_order_release);
}

}  // namespace kv
