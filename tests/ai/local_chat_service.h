// A local chat-completions service for tests and for trying the program without an
// account: a real HTTP/1.1 server on 127.0.0.1 (optionally TLS) answering
// POST /v1/chat/completions with a Server-Sent-Events stream shaped by a script.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace kvtest {

// How the service answers one request.
struct ServiceScript {
  int status = 200;
  std::string body;            // the SSE stream, or the error body for a non-2xx status
  size_t pieceSize = 0;        // send the body in pieces of this size (0: one piece)
  int pieceDelayMs = 0;        // pause between pieces
  int retryAfter = -1;         // Retry-After header in seconds, -1 none
  long stallAtByte = -1;       // stop sending after this many body bytes ...
  int stallMs = 0;             // ... and hold the connection this long before closing
  long disconnectAtByte = -1;  // close the connection after this many body bytes
  // The body unframed, ended by closing the connection, instead of chunked. Wine's
  // WinHTTP hands a chunked body on one chunk late (the Windows build's tests under
  // wine would see each piece a piece late); real Windows is not affected.
  bool closeDelimited = false;
  // Answer without a bearer key, as a model server on the local machine does.
  bool noKeyNeeded = false;
};

struct ReceivedRequest {
  std::string method, path, version;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  // The value of the first header with this name (case-insensitive), or "".
  std::string Header(std::string_view name) const;
};

class LocalChatService {
 public:
  LocalChatService() = default;
  ~LocalChatService() { Stop(); }
  LocalChatService(const LocalChatService&) = delete;
  LocalChatService& operator=(const LocalChatService&) = delete;

  // Listens on 127.0.0.1:port (0: any free port). With certificate and key files
  // (PEM) the service speaks TLS. Returns false when it cannot listen.
  bool Start(int port = 0, const std::string& certFile = "", const std::string& keyFile = "");
  void Stop();

  int Port() const { return port_; }
  bool Tls() const { return ctx_ != nullptr; }
  // http(s)://127.0.0.1:<port>/v1/chat/completions
  std::string Url() const;

  // The script every following request gets; or a function choosing per request.
  void SetScript(const ServiceScript& script);
  void SetScriptFunction(std::function<ServiceScript(const ReceivedRequest&)> fn);

  std::vector<ReceivedRequest> Requests() const;
  size_t RequestCount() const;

 private:
  void AcceptLoop();
  void Serve(int fd);

  int listenFd_ = -1;
  int port_ = 0;
  SSL_CTX* ctx_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::condition_variable stopCv_;
  std::vector<std::thread> connections_;
  std::vector<ReceivedRequest> requests_;
  ServiceScript script_;
  std::function<ServiceScript(const ReceivedRequest&)> scriptFn_;
};

// Stream builders (UTF-8 text in, SSE bytes out); `crlf` ends lines with CR LF.
std::string SseContent(std::string_view text, bool crlf = false);
std::string SseReasoning(std::string_view text, bool crlf = false);
std::string SseError(std::string_view message, bool crlf = false);
std::string SseComment(std::string_view text = "keep-alive", bool crlf = false);
std::string SseDone(bool crlf = false);
// Content events for every text, then [DONE].
std::string SseStream(const std::vector<std::string>& texts, bool crlf = false);
// {"error":{"message":...,"type":...}}
std::string ErrorBody(std::string_view message);

// How the program should take a quirk (for the tests that replay the table).
enum class QuirkExpect {
  Kept,            // an article, counted; its title is `row`
  Unfinished,      // kept in 未完成, not counted; the row's title starts with `row`
  Failed,          // a failed try; the row's title is `row`
  PromptSetAside,  // the prompt refused by moderation: set aside, no back-off
};

// One service's accent, as its public documentation shows it, replayed by the
// local service. `key` is what becomes of the key: "ready", "spent" (set aside
// for the day), "resting" or "refused".
struct ServiceQuirk {
  const char* service;   // DeepSeek, Qwen, Kimi, GLM, Doubao, local server, ...
  const char* document;  // the public document the shape comes from
  const char* name;
  QuirkExpect expect;
  const char* row;  // UTF-8
  const char* key;
  int requests;  // requests the service sees for the one article
  // The answer to a request; `variant` picks the article's text (one per article,
  // so that articles in a row are no near-copies of each other).
  ServiceScript (*script)(const ReceivedRequest&, uint32_t variant);
};
const std::vector<ServiceQuirk>& ServiceQuirks();
const ServiceQuirk* FindQuirk(std::string_view name);

// A test CA and a server certificate for 127.0.0.1 and localhost, made with the
// openssl command in `dir`. Returns false when openssl failed.
struct TestCertificates {
  std::string caFile, certFile, keyFile;
};
bool MakeTestCertificates(const std::string& dir, TestCertificates* out);

}  // namespace kvtest
