/*
 * Asks the configured chat service for one tiny streamed answer and turns the result into a report
 * and a Chinese sentence for the user. Start runs RunConnectionTest on a detached thread; Probe
 * receives the stream there and ends it at the first useful event. The finished report goes into a
 * block shared with Poll under its mutex, so the caller can ask for it repeatedly without waiting
 * on the network.
 */
#include "ai/connection_test.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "ai/chat_channel.h"
#include "ai/sse_stream.h"
#include "platform/clock.h"
#include "platform/http_client.h"

namespace kv {

// Owned jointly by the ConnectionTest and its worker thread, so a thread that outlives the object
// still has somewhere valid to write. The mutex guards the report.
struct ConnectionTest::Shared {
  std::mutex mutex;
  ConnectionReport report;
};

namespace {

constexpr size_t kMaxBody = 16384;
constexpr uint64_t kOverallMs = 30000;

// Collects just enough of the answer to judge it. Its flags, not the transport's result, decide
// the outcome whenever they say anything.
class Probe final : public HttpReceiver {
 public:
  long status = 0;
  std::string errorBody;
  bool content = false;  // the model answered with text
  bool done = false;
  bool errorEvent = false;
  bool outOfTime = false;
  std::string errorMessage;
  uint64_t deadlineMs = 0;

  void OnHeader(std::string_view) override {}
  bool OnBody(long st, const char* data, size_t n) override {
    status = st;
    if (status < 200 || status >= 300) {
      // Keeps at most kMaxBody bytes and drops the rest: with 16,000 stored, a piece of 1,000 adds
      // only 384. The inner min keeps the unsigned subtraction from wrapping.
      errorBody.append(data, std::min(n, kMaxBody - std::min(kMaxBody, errorBody.size())));
      return true;
    }
    std::string text;
    // Every line of the piece is parsed even after a hit, so one piece can set several flags;
    // RunConnectionTest ranks them.
    lines_->Feed(data, n, [&](std::string_view line) {
      switch (ParseSseLine(line, &text)) {
        case SseEvent::Content:
        case SseEvent::Reasoning: content = true; break;  // a reasoning model answers by thinking first
        case SseEvent::Done: done = true; break;
        case SseEvent::Error:
          errorEvent = true;
          errorMessage = text;
          break;
        default: break;
      }
    });
    // The first words are answer enough.
    return !(content || done || errorEvent);
  }
  // Bounds the whole transfer, not just the connect. outOfTime records that the deadline ended it,
  // which is later reported as a timeout.
  bool KeepGoing() override {
    if (MonotonicMs() < deadlineMs) return true;
    outOfTime = true;
    return false;
  }

 private:
  std::unique_ptr<SseLineSplitter> lines_ = std::make_unique<SseLineSplitter>();
};

void Scrub(std::string* text, const std::string& key) {
  if (key.empty()) return;
  for (size_t pos; (pos = text->find(key)) != std::string::npos;) text->replace(pos, key.size(), "***");
}

}  // namespace

std::string ConnectionReportText(const ConnectionReport& r) {
  std::string line;
  switch (r.outcome) {
    // Returns early, so no service message is ever added to the running text.
    case ConnectionOutcome::Running: return "正在测试连接…";
    case ConnectionOutcome::Ok: line = "连接成功，模型已回答。"; break;
    case ConnectionOutcome::KeyRefused: line = "服务拒绝了密钥（HTTP " + std::to_string(r.httpStatus) + "）。"; break;
    case ConnectionOutcome::WrongAddress:
      line = "地址不对：服务没有这个接口" +
             (r.httpStatus ? "（HTTP " + std::to_string(r.httpStatus) + "）" : std::string()) + "。";
      break;
    case ConnectionOutcome::NoConnection: line = "无法连接到服务：请检查地址和网络。"; break;
    case ConnectionOutcome::Untrusted: line = "服务的证书不受信任。"; break;
    case ConnectionOutcome::TimedOut: line = "连接超时：服务没有回应。"; break;
    case ConnectionOutcome::ServiceError:
      line = "服务报错" + (r.httpStatus ? "（HTTP " + std::to_string(r.httpStatus) + "）" : std::string()) + "。";
      break;
    case ConnectionOutcome::BadSettings: line = "设置不完整，无法测试。"; break;
  }
  if (!r.serviceMessage.empty()) line += "服务的说明：" + r.serviceMessage;
  return line;
}

ConnectionReport RunConnectionTest(const ServiceSettings& settings, const std::string& key) {
  ConnectionReport r;
  // InitHttp comes last, so unusable settings are turned down before the HTTP library is touched.
  if (!IsUsableServiceUrl(settings.url) || !IsUsableApiKey(key) || InitHttp() != 0) {
    r.outcome = ConnectionOutcome::BadSettings;
    return r;
  }
  std::string body = "{\"model\": \"";
  AppendJsonEscaped(&body, settings.model);
  body += "\", \"stream\": true, \"max_tokens\": 16, \"messages\": [{\"role\": \"user\", \"content\": \"你好\"}]}";
  HttpPostRequest request;
  request.url = settings.url;
  request.headers.push_back("Authorization: Bearer " + key);
  request.headers.push_back("Content-Type: application/json");
  request.body = body;
  request.connectTimeoutSeconds = settings.connectTimeoutSeconds;
  request.caFile = settings.caFile;
  request.proxy = settings.proxy;
  Probe p;
  // The connect timeout can only lengthen the limit: 10 seconds still gives 30,000 ms, 45 seconds
  // gives 45,000.
  p.deadlineMs = MonotonicMs() + std::max<uint64_t>(kOverallMs, settings.connectTimeoutSeconds * 1000);
  long status = 0;
  const HttpResult net = HttpPostStreamed(request, p, &status);
  std::fill(request.headers[0].begin(), request.headers[0].end(), '\0');
  // The probe learns the status only from a body piece, so an answer with an empty body needs the
  // transport's value.
  if (p.status == 0) p.status = status;

  r.httpStatus = p.status;
  // The order matters: a refusing status outranks everything, and content outranks a later error
  // event. The transport result comes last because the probe itself stops a successful transfer
  // early.
  if (p.status != 0 && (p.status < 200 || p.status >= 300)) {
    r.serviceMessage = ErrorMessageFromJson(p.errorBody);
    if (p.status == 401 || p.status == 403)
      r.outcome = ConnectionOutcome::KeyRefused;
    else if (p.status == 404 || p.status == 405)
      r.outcome = ConnectionOutcome::WrongAddress;
    else
      r.outcome = ConnectionOutcome::ServiceError;
  } else if (p.content || p.done) {
    r.outcome = ConnectionOutcome::Ok;
  } else if (p.errorEvent) {
    r.outcome = ConnectionOutcome::ServiceError;
    r.serviceMessage = p.errorMessage;
  } else if (p.outOfTime) {
    r.outcome = ConnectionOutcome::TimedOut;
  } else {
    switch (net) {
      case HttpResult::Tls: r.outcome = ConnectionOutcome::Untrusted; break;
      case HttpResult::TimedOut: r.outcome = ConnectionOutcome::TimedOut; break;
      case HttpResult::Ok: r.outcome = ConnectionOutcome::WrongAddress; break;  // an answer, but not a stream
      default: r.outcome = ConnectionOutcome::NoConnection; break;
    }
  }
  // Without the key, whatever the service echoed, and bounded (never half a character).
  Scrub(&r.serviceMessage, key);
  // Cutting after Scrub matters, since a key straddling byte 300 would otherwise leave an
  // unmatched part behind. If a three-byte character starts at byte 299, n steps back from 300 to
  // 299 and the whole character goes.
  size_t n = std::min<size_t>(r.serviceMessage.size(), 300);
  while (n < r.serviceMessage.size() && n > 0 && (static_cast<unsigned char>(r.serviceMessage[n]) & 0xC0) == 0x80) --n;
  r.serviceMessage.resize(n);
  return r;
}

void ConnectionTest::Start(const ServiceSettings& settings, const std::string& key) {
  auto shared = std::make_shared<Shared>();
  // A second Start replaces the block; an earlier thread still writes to its own, which Poll no
  // longer reads.
  shared_ = shared;
  try {
    // The init-capture makes a non-const copy of the key; a plain capture of the const reference
    // would stay const and could not be overwritten after the test.
    std::thread([shared, settings, key = std::string(key)]() mutable {
      // Runs without the lock, so Poll never blocks for the length of the request.
      ConnectionReport r = RunConnectionTest(settings, key);
      std::fill(key.begin(), key.end(), '\0');
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->report = std::move(r);
    }).detach();
  } catch (...) {
    // std::thread throws when no thread can be started; storing an outcome here gives Poll a final
    // answer even though no worker will write one.
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->report.outcome = ConnectionOutcome::NoConnection;
  }
}

ConnectionReport ConnectionTest::Poll() const {
  if (!shared_) return ConnectionReport{ConnectionOutcome::BadSettings, 0, {}};
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->report;
}

}  // namespace kv
