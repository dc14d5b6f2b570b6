#include "ai/connection_test.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "ai/chat_channel.h"
#include "ai/sse_stream.h"

namespace kv {

struct ConnectionTest::Shared {
  std::mutex mutex;
  ConnectionReport report;
};

namespace {

constexpr size_t kMaxBody = 16384;
constexpr long kOverallSeconds = 30;

struct Probe {
  long status = 0;
  std::string errorBody;
  bool content = false;      // the model answered with text
  bool done = false;
  bool errorEvent = false;
  std::string errorMessage;
  std::unique_ptr<SseLineSplitter> lines = std::make_unique<SseLineSplitter>();
  CURL* curl = nullptr;
};

size_t OnProbeChunk(char* data, size_t size, size_t count, void* user) {
  auto* p = static_cast<Probe*>(user);
  const size_t n = size * count;
  if (p->status == 0) curl_easy_getinfo(p->curl, CURLINFO_RESPONSE_CODE, &p->status);
  if (p->status < 200 || p->status >= 300) {
    p->errorBody.append(data, std::min(n, kMaxBody - std::min(kMaxBody, p->errorBody.size())));
    return n;
  }
  std::string text;
  p->lines->Feed(data, n, [&](std::string_view line) {
    switch (ParseSseLine(line, &text)) {
      case SseEvent::Content: p->content = true; break;
      case SseEvent::Done: p->done = true; break;
      case SseEvent::Error:
        p->errorEvent = true;
        p->errorMessage = text;
        break;
      default: break;
    }
  });
  // The first words are answer enough.
  return p->content || p->done || p->errorEvent ? 0 : n;
}

void Scrub(std::string* text, const std::string& key) {
  if (key.empty()) return;
  for (size_t pos; (pos = text->find(key)) != std::string::npos;) text->replace(pos, key.size(), "***");
}

}  // namespace

std::string ConnectionReportText(const ConnectionReport& r) {
  std::string line;
  switch (r.outcome) {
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
  if (!IsUsableServiceUrl(settings.url) || !IsUsableApiKey(key) || InitNetwork() != 0) {
    r.outcome = ConnectionOutcome::BadSettings;
    return r;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    r.outcome = ConnectionOutcome::NoConnection;
    return r;
  }
  std::string body = "{\"model\": \"";
  AppendJsonEscaped(&body, settings.model);
  body += "\", \"stream\": true, \"max_tokens\": 16, \"messages\": [{\"role\": \"user\", \"content\": \"你好\"}]}";
  std::string auth = "Authorization: Bearer " + key;
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  curl_slist* all = headers ? curl_slist_append(headers, "Content-Type: application/json") : nullptr;
  std::fill(auth.begin(), auth.end(), '\0');
  Probe p;
  p.curl = curl;
  int code = CURLE_OUT_OF_MEMORY;
  if (all) {
    curl_easy_setopt(curl, CURLOPT_URL, settings.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, all);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnProbeChunk);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &p);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, settings.connectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, std::max(settings.connectTimeoutSeconds, kOverallSeconds));
    if (!settings.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.caFile.c_str());
    code = curl_easy_perform(curl);
  }
  if (p.status == 0) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &p.status);
  curl_slist_free_all(all ? all : headers);
  curl_easy_cleanup(curl);

  r.httpStatus = p.status;
  if (p.status != 0 && (p.status < 200 || p.status >= 300)) {
    r.serviceMessage = ErrorMessageFromJson(p.errorBody);
    if (p.status == 401 || p.status == 403) r.outcome = ConnectionOutcome::KeyRefused;
    else if (p.status == 404 || p.status == 405) r.outcome = ConnectionOutcome::WrongAddress;
    else r.outcome = ConnectionOutcome::ServiceError;
  } else if (p.content || p.done) {
    r.outcome = ConnectionOutcome::Ok;
  } else if (p.errorEvent) {
    r.outcome = ConnectionOutcome::ServiceError;
    r.serviceMessage = p.errorMessage;
  } else {
    switch (code) {
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR: r.outcome = ConnectionOutcome::Untrusted; break;
      case CURLE_OPERATION_TIMEDOUT: r.outcome = ConnectionOutcome::TimedOut; break;
      case CURLE_OK: r.outcome = ConnectionOutcome::WrongAddress; break;  // an answer, but not a stream
      default: r.outcome = ConnectionOutcome::NoConnection; break;
    }
  }
  // Without the key, whatever the service echoed, and bounded (never half a character).
  Scrub(&r.serviceMessage, key);
  size_t n = std::min<size_t>(r.serviceMessage.size(), 300);
  while (n < r.serviceMessage.size() && n > 0 && (static_cast<unsigned char>(r.serviceMessage[n]) & 0xC0) == 0x80) --n;
  r.serviceMessage.resize(n);
  return r;
}

void ConnectionTest::Start(const ServiceSettings& settings, const std::string& key) {
  auto shared = std::make_shared<Shared>();
  shared_ = shared;
  try {
    std::thread([shared, settings, key = std::string(key)]() mutable {
      ConnectionReport r = RunConnectionTest(settings, key);
      std::fill(key.begin(), key.end(), '\0');
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->report = std::move(r);
    }).detach();
  } catch (...) {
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
