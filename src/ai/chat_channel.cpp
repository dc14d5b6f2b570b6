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

std::string BuildRequestBody(std::string_view model, std::string_view requestText, bool includeUsage) {
  std::string body;
  body.reserve(200 + requestText.size() + requestText.size() / 8);
  // Piece 1 (132 bytes with the model "lite").
  body.append("{\n            \"model\": \"");
  AppendJsonEscaped(&body, model);
  body.append(
      "\",\n"
      "            \"stream\": true,\n");
  if (includeUsage) body.append("            \"stream_options\": {\"include_usage\": true},\n");
  body.append(
      "            \"temperature\": 1.2,\n"
      "            \"max_tokens\" : 4096,\n"
      "        ");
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

size_t OnChunk(char* data, size_t size, size_t count, void* receiver) {
  auto* r = static_cast<StreamReceiver*>(receiver);
  size_t n = size * count;
  if (r->stallLimitMs > 0) r->lastByteMs = MonotonicMs();
  if (r->httpStatus == 0) r->httpStatus = 200;  // the transport sets it before the first piece
  if (!IsHttpOk(r->httpStatus)) {
    // An error answer: keep (a bounded part of) its body for the message.
    size_t room = kMaxErrorBody - std::min(kMaxErrorBody, r->errorBody.size());
    r->errorBody.append(data, std::min(room, n));
    return n;
  }
  if (r->done || Stopping(r)) return 0;

  ChatChannel* ch = &r->engine->channel;
  size_t before = ch->answerLen;
  std::string text;
  r->lines.Feed(data, n, [&](std::string_view line) {
    if (r->done) return;
    // Usage comes in a chunk of its own before [DONE], or beside the last text.
    switch (ParseSseLine(line, &text, &r->cutAtLimit, &r->usage)) {
      case SseEvent::Content: {
        if (r->answerFull) break;
        // The answer ends at the first piece that does not fit whole: cut at a
        // character boundary, and nothing after it (no later short character
        // slipping into the gap).
        std::string gbk = Utf8ToGbk(text);
        size_t room = kChannelAnswerSize - 1 - ch->answerLen;
        if (gbk.size() <= room) {
          std::memcpy(ch->answer + ch->answerLen, gbk.data(), gbk.size());
          ch->answerLen += gbk.size();
          ch->answer[ch->answerLen] = '\0';
        } else {
          ch->answerLen += CopyGbkField(ch->answer + ch->answerLen, room + 1, gbk.data(), gbk.size());
          r->answerFull = true;
        }
        break;
      }
      case SseEvent::Error:
        r->errorEvent = true;
        r->errorMessage = text;
        break;
      case SseEvent::Done: r->done = true; break;
      case SseEvent::Reasoning:
      case SseEvent::Ignored: break;
    }
  });
  ch->status.store(kChannelReceiving, std::memory_order_release);
  // Only the new text is copied: a piece costs what it brought, however long the
  // answer has grown.
  if (ch->answerLen != before) AppendAnswerToReply(r, before);
  if (r->wake && *r->wake) (*r->wake)();  // the frame shows the piece
  // After [DONE] nothing more is used: end the transfer instead of waiting for the
  // service to close the connection.
  return r->done ? 0 : n;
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
  if (hadText) {
    // Whatever the service wrote is kept, even when the stream broke afterwards.
    out->failed = false;
    out->brokenAfterText = !r.done && (net != HttpResult::Ok || r.errorEvent);
    out->cutAtLimit = r.cutAtLimit;
    return;
  }
  if (r.errorEvent) {
    SetFailure(out, "请求失败：服务报错", message);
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
    if (r_->stallLimitMs > 0 && MonotonicMs() - r_->lastByteMs > static_cast<uint64_t>(r_->stallLimitMs)) {
      r_->stalled = true;
      return false;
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

void RememberUsageRefusal(WritingState& w, const std::string& url) {
  std::lock_guard<std::mutex> lock(w.usageRefusalsMutex);
  if (std::find(w.usageRefusals.begin(), w.usageRefusals.end(), url) == w.usageRefusals.end())
    w.usageRefusals.push_back(url);
}

bool ContainsIgnoringCase(const std::string& text, const char* word) {
  std::string lower = text;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find(word) != std::string::npos;
}

// What the ledger says of a finished try (ASCII).
std::string OutcomeWord(const RequestOutcome& o, const StreamReceiver& r) {
  if (!o.failed) return o.brokenAfterText ? "broken" : "ok";
  if (o.httpStatus != 0 && !IsHttpOk(o.httpStatus)) return "http " + std::to_string(o.httpStatus);
  if (r.errorEvent) return "service-error";
  if (r.stalled) return "timeout";
  if (o.network != HttpResult::Ok && !r.done) return "network " + std::to_string(static_cast<int>(o.network));
  return "empty";
}

struct Attempt {
  long httpStatus = 0;
  bool quota = false;         // the error names a quota or balance used up
  bool usageRefused = false;  // a 400 naming stream_options
  int64_t tokens = 0;
  bool estimated = false;
};

// One try of the request with one key; the channel's outcome says how it ended.
// The try's row goes into the ledger.
Attempt RunAttempt(WritingState& w, Engine& engine, int slotIndex, const LocalTime& startedAt,
                   const ServiceSettings& settings, const std::string& key, std::string_view requestText,
                   bool askUsage) {
  ChatChannel& ch = engine.channel;
  Attempt a;
  HttpPostRequest request;
  request.url = settings.url;
  request.headers.push_back("Authorization: Bearer " + key);
  request.headers.push_back("Content-Type: application/json");
  const std::string body = BuildRequestBody(settings.model, requestText, askUsage);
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
  rx->lastByteMs = MonotonicMs();
  ChannelReceiver receiver(rx.get());
  long status = 0;
  const HttpResult net = HttpPostStreamed(request, receiver, &status);
  WipeString(&request.headers[0]);
  if (rx->httpStatus == 0) rx->httpStatus = status;

  ClassifyOutcome(*rx, net, ch.answerLen > 0, key, &ch.outcome);
  if (ch.answerLen > 0) CopyAnswerToReply(rx.get());
  a.httpStatus = rx->httpStatus;
  const bool httpError = rx->httpStatus != 0 && !IsHttpOk(rx->httpStatus);
  a.quota = httpError && (rx->httpStatus == 402 || ContainsIgnoringCase(rx->errorBody, "quota") ||
                          ContainsIgnoringCase(rx->errorBody, "insufficient balance"));
  a.usageRefused = askUsage && rx->httpStatus == 400 && rx->errorBody.find("stream_options") != std::string::npos;

  // What it cost: the service's own figures, else an estimate from the text (a try
  // that brought no text cost nothing worth counting).
  UsageRow row;
  row.when = startedAt;  // the writing day the request belongs to
  row.engine = engine.number;
  row.keyFingerprint = KeyFingerprint(key);
  row.outcome = OutcomeWord(ch.outcome, *rx);
  if (rx->usage.Known()) {
    row.promptTokens = rx->usage.prompt;
    row.completionTokens = rx->usage.completion;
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

}  // namespace

bool EndpointRefusesUsage(WritingState& w, const std::string& url) {
  std::lock_guard<std::mutex> lock(w.usageRefusalsMutex);
  return std::find(w.usageRefusals.begin(), w.usageRefusals.end(), url) != w.usageRefusals.end();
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
  // Keys kept in the keyring may still be on their way (read off the frame thread).
  if (settings.keys.empty() && settings.keysInKeyring && WaitForKeyringKeys(w)) settings = CurrentServiceSettings(w);
  if (settings.keys.empty()) {
    SetFailure(&ch.outcome, settings.keysInKeyring ? "请求失败：钥匙环未提供 API 密钥" : "请求失败：未设置 API 密钥",
               ServiceSetupHelp(settings));
    Finish(w, engine, true);
    return;
  }

  const std::string_view requestText(ch.requestText, textLen);
  // A key the service turns away hands the same request to the next usable key; a
  // 400 for "stream_options" is asked again without it. Each try is one row of
  // the ledger; the pool bounds the tries.
  const int maxTries = static_cast<int>(settings.keys.size()) + 1;
  int64_t tokens = 0;
  bool estimated = false;
  for (int attempt = 0; attempt < maxTries; ++attempt) {
    KeyLease lease;
    std::string why;
    uint64_t retryInMs = 0;
    if (!AcquireKey(w.keys, MonotonicMs(), day, &lease, &why, &retryInMs)) {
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
    const bool askUsage = !EndpointRefusesUsage(w, settings.url);
    ch.outcome = RequestOutcome();
    const Attempt a = RunAttempt(w, engine, slotIndex, startedAt, settings, lease.key, requestText, askUsage);
    KeyReport report;
    report.httpStatus = a.httpStatus;
    report.quota = a.quota;
    report.retryAfterSeconds = ch.outcome.retryAfterSeconds;
    report.ok = !ch.outcome.failed;
    report.tokens = a.tokens;
    ReportKey(w.keys, lease, MonotonicMs(), day, report);
    WipeString(&lease.key);
    tokens += a.tokens;
    estimated = estimated || a.estimated;
    if (stopping() || !ch.outcome.failed || ch.answerLen > 0) break;
    if (a.usageRefused) {
      RememberUsageRefusal(w, settings.url);
      KV_LOG_INFO("channel %d: the service does not take stream_options; asking without it", channel);
      continue;
    }
    if (!KeyFailure(a.httpStatus, a.quota)) break;  // not the key's fault: another key would fare no better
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
