/*
 * Runs a small HTTP server on the loopback address that answers chat-completion requests with
 * scripted event streams, and holds a table of replies in the shape of particular services. One
 * thread accepts connections and hands each to its own thread, which reads one request, records
 * it, picks a script, checks the request and writes the reply. The script, the recorded requests
 * and the connection list are shared under one mutex, which also serves the condition variable
 * that lets a stop cut delays short. The stream builders and the table produce the script bodies,
 * and a last helper makes certificates for TLS runs.
 */
#include "local_chat_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <csignal>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "support/chinese_corpus.h"

namespace kvtest {
namespace {

// One connection, plain or TLS.
struct Conn {
  // Owned by the Conn. Close() closes it itself, because SSL_free() leaves a descriptor set
  // through SSL_set_fd() open.
  int fd = -1;
  // Null on a plain connection; Read, WriteAll and Close choose their path by it.
  SSL* ssl = nullptr;

  // Zero or less means end of stream, an error or the receive timeout set in Serve().
  // ReadRequest() treats them alike and gives up.
  long Read(char* buf, size_t n) {
    if (ssl) return SSL_read(ssl, buf, static_cast<int>(n));
    return ::recv(fd, buf, n, 0);
  }
  // A write may take just part of the buffer, so this loops, moving p forward until nothing is
  // left. On false, an unknown part of the data may already have gone out.
  bool WriteAll(const char* p, size_t n) {
    while (n > 0) {
      long w = ssl ? SSL_write(ssl, p, static_cast<int>(n)) : ::send(fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  // Resets both members, so a second call does nothing. SSL_shutdown() is called once: it sends
  // the TLS close notice without waiting for the client's.
  void Close() {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ssl = nullptr;
    }
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Reads up to the blank line, splits the head into request line and headers, then reads on until
// Content-Length bytes of body are there. False means the client closed, timed out or sent an
// unusable request line; Serve() then closes without a reply.
bool ReadRequest(Conn& c, ReceivedRequest* req) {
  std::string data;
  char buf[4096];
  size_t headerEnd = std::string::npos;
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    long n = c.Read(buf, sizeof buf);
    // The size check stops a head that never ends once more than 1 MiB has been collected; the
    // body is not subject to it.
    if (n <= 0 || data.size() > (1u << 20)) return false;
    data.append(buf, static_cast<size_t>(n));
  }
  std::string head = data.substr(0, headerEnd);
  // The last read may have gone past the blank line, so whatever follows the four separator bytes
  // is already the start of the body.
  std::string rest = data.substr(headerEnd + 4);
  size_t lineEnd = head.find("\r\n");
  std::string first = head.substr(0, lineEnd);
  // Splits at the first and the last space. For "POST /v1/chat/completions HTTP/1.1" s1 is 4 and
  // s2 is 25, so the path is the 20 characters from 5 on. With a single space both are equal and
  // the line is rejected.
  size_t s1 = first.find(' '), s2 = first.rfind(' ');
  if (s1 == std::string::npos || s2 == s1) return false;
  req->method = first.substr(0, s1);
  req->path = first.substr(s1 + 1, s2 - s1 - 1);
  req->version = first.substr(s2 + 1);
  // A head with nothing but the request line has no CR LF; starting at its end then skips the
  // header loop.
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    size_t colon = line.find(':');
    // A line without a colon is skipped, not refused. Repeated headers are all kept, and Header()
    // returns the first.
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req->headers.emplace_back(line.substr(0, colon), value);
    }
    pos = e + 2;
  }
  // A missing Content-Length gives "", which atol turns into 0, so the body stays empty. That lets
  // a GET through to the 405 in Serve().
  size_t length = static_cast<size_t>(std::atol(req->Header("Content-Length").c_str()));
  while (rest.size() < length) {
    long n = c.Read(buf, sizeof buf);
    if (n <= 0) return false;
    rest.append(buf, static_cast<size_t>(n));
  }
  req->body = rest.substr(0, length);
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// dump() escapes line breaks inside strings, so the JSON always fits on one data line, and the
// second line end closes the event. Text must be valid UTF-8, as dump() throws otherwise.
std::string Event(const nlohmann::json& j, bool crlf) {
  const char* eol = crlf ? "\r\n" : "\n";
  return "data: " + j.dump() + eol + eol;
}

}  // namespace

// Lengths are compared first because a string_view need not end in a null byte. A missing header
// and an empty one both come back as "".
std::string ReceivedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  return std::string();
}

bool LocalChatService::Start(int port, const std::string& certFile, const std::string& keyFile) {
  // A client that gives up mid-handshake or mid-stream closes its end; the write
  // that follows must fail with EPIPE, not end the test process with SIGPIPE
  // (TLS writes go through write(), which has no MSG_NOSIGNAL).
  ::signal(SIGPIPE, SIG_IGN);
  // An empty certFile selects plain HTTP. From here on a non-null ctx_ is what marks the service
  // as TLS, for Serve(), Url() and Tls().
  if (!certFile.empty()) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      if (ctx_) SSL_CTX_free(ctx_);
      ctx_ = nullptr;
      return false;
    }
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return false;
  // Lets the service bind a fixed port again while connections of an earlier run still linger in
  // TIME_WAIT.
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  // With port 0 the kernel picks the port at bind, so the real number has to be read back for
  // Port() and Url().
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Must come before the thread starts: after an earlier Stop() the flag is still true and
  // AcceptLoop() would return at once.
  stopping_ = false;
  acceptThread_ = std::thread(&LocalChatService::AcceptLoop, this);
  return true;
}

// The order matters: raise the flag, wake the waiters, end the accept thread so that no connection
// is added, join the connection threads, and only then free the listening socket and the TLS
// context those threads use. A repeated call returns at once, so the destructor may follow an
// explicit Stop().
void LocalChatService::Stop() {
  if (listenFd_ < 0 && !acceptThread_.joinable()) return;
  {
    // The flag is set under the mutex so that a waiter in Serve() cannot test it, find it false
    // and go to sleep just after the notification.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stopCv_.notify_all();
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> conns;
  {
    // The threads are moved out and joined without the lock, because a Serve() still running needs
    // mutex_ to finish.
    std::lock_guard<std::mutex> lock(mutex_);
    conns.swap(connections_);
  }
  for (auto& t : conns) t.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  if (ctx_) SSL_CTX_free(ctx_);
  ctx_ = nullptr;
}

// Useful only after Start() has succeeded, since port_ is 0 until then.
std::string LocalChatService::Url() const {
  return std::string(ctx_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/v1/chat/completions";
}

// Also clears the function, which Serve() would otherwise prefer. Serve() works on its own copy,
// so a reply under way keeps its old script.
void LocalChatService::SetScript(const ServiceScript& script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = script;
  scriptFn_ = nullptr;
}

// An empty function brings back the script last given to SetScript(). The function is called with
// mutex_ held, so it must not call this object's locking methods, such as Requests(), or it would
// deadlock.
void LocalChatService::SetScriptFunction(std::function<ServiceScript(const ReceivedRequest&)> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  scriptFn_ = std::move(fn);
}

// Returns a copy taken under the lock, so the caller can look through it while further requests
// arrive.
std::vector<ReceivedRequest> LocalChatService::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Counts refused requests too, since Serve() records before it checks. The list is capped, so the
// number stops rising at 1000.
size_t LocalChatService::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

void LocalChatService::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // Waits at most 50 ms at a time, so the loop sees stopping_ soon even when nobody connects; a
    // blocking accept would hold up the join in Stop().
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back(&LocalChatService::Serve, this, fd);
  }
}

// Handles one request per connection and owns fd: each way out closes it through Conn.
void LocalChatService::Serve(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A client that connects and then stays silent makes a read fail after 5 seconds, so it cannot
  // keep this thread, and the join in Stop(), waiting without end.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  Conn c;
  c.fd = fd;
  if (ctx_) {
    c.ssl = SSL_new(ctx_);
    SSL_set_fd(c.ssl, fd);
    if (SSL_accept(c.ssl) != 1) {
      c.Close();
      return;
    }
  }
  ReceivedRequest req;
  if (!ReadRequest(c, &req)) {
    c.Close();
    return;
  }
  ServiceScript script;
  {
    // Recording the request and choosing its script happen under one lock, so a script function
    // that keeps its own counter sees requests in the order they are recorded.
    std::lock_guard<std::mutex> lock(mutex_);
    if (requests_.size() >= 1000) requests_.erase(requests_.begin());  // the sample service runs for hours
    requests_.push_back(req);
    script = scriptFn_ ? scriptFn_(req) : script_;
  }
  // What any chat-completions service would refuse.
  auto refuse = [&](int status, const char* message) {
    // Starts from a fresh script, so that the delays, cut-offs and Retry-After of the chosen one
    // do not shape the refusal.
    script = ServiceScript();
    script.status = status;
    script.body = ErrorBody(message);
  };
  // The first failing check wins: a GET to a wrong path without a key gets 405. "Bearer " is 7
  // characters, so a value of 7 or fewer holds no key. Path and Content-Type must match exactly;
  // "application/json; charset=utf-8" gets 400.
  if (req.method != "POST") {
    refuse(405, "method not allowed");
  } else if (req.path != "/v1/chat/completions") {
    refuse(404, "no such path");
  } else if (!script.noKeyNeeded &&
             (req.Header("Authorization").rfind("Bearer ", 0) != 0 || req.Header("Authorization").size() <= 7)) {
    refuse(401, "missing bearer key");
  } else if (req.Header("Content-Type") != "application/json" ||
             nlohmann::json::parse(req.body, nullptr, false).is_discarded()) {
    refuse(400, "the body is not JSON");
  }

  const bool ok = script.status >= 200 && script.status < 300;
  std::string head = "HTTP/1.1 " + std::to_string(script.status) + " " + Reason(script.status) + "\r\n";
  // A 2xx body has no Content-Length, so its end shows either by the closing chunk or by the
  // connection closing.
  const bool chunked = ok && !script.closeDelimited;
  head += ok ? std::string("Content-Type: text/event-stream\r\nCache-Control: no-cache\r\n") +
                   (chunked ? "Transfer-Encoding: chunked\r\n" : "")
             : "Content-Type: application/json\r\nContent-Length: " + std::to_string(script.body.size()) + "\r\n";
  if (script.retryAfter >= 0) head += "Retry-After: " + std::to_string(script.retryAfter) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!c.WriteAll(head.data(), head.size())) {
    c.Close();
    return;
  }
  if (!ok) {
    c.WriteAll(script.body.data(), script.body.size());
    c.Close();
    return;
  }

  // Returns true when the full time passed and false when Stop() cut it short. wait_for() releases
  // mutex_ while it sleeps, so other connections go on.
  auto waitMs = [&](int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !stopCv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_.load(); });
  };
  const std::string& body = script.body;
  // A pieceSize of 0 means the whole body at once. The 1 for an empty body merely keeps the step
  // from being zero; the loop below does not run then.
  size_t piece = script.pieceSize ? script.pieceSize : (body.empty() ? 1 : body.size());
  size_t sent = 0;
  bool closeEarly = false;
  while (sent < body.size()) {
    // A piece is shortened to end exactly at the stall or disconnect byte. With pieces of 40 and
    // stallAtByte 100 the sizes are 40, 40 and 20. The subtractions cannot go below zero, because
    // the loop ends as soon as sent reaches either limit.
    size_t n = std::min(piece, body.size() - sent);
    if (script.stallAtByte >= 0 && sent + n > static_cast<size_t>(script.stallAtByte))
      n = static_cast<size_t>(script.stallAtByte) - sent;
    if (script.disconnectAtByte >= 0 && sent + n > static_cast<size_t>(script.disconnectAtByte))
      n = static_cast<size_t>(script.disconnectAtByte) - sent;
    // With a limit of 0 there is nothing to send, and a chunk of size zero would tell the client
    // that the body had ended properly.
    if (n > 0) {
      char size[32];
      // Chunk sizes are hexadecimal: a piece of 40 bytes is announced as "28".
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      std::string chunk = chunked ? size + body.substr(sent, n) + "\r\n" : body.substr(sent, n);
      if (!c.WriteAll(chunk.data(), chunk.size())) {
        closeEarly = true;
        break;
      }
      sent += n;
    }
    // Tested after sending, so a limit equal to the body's size still cuts the stream before its
    // closing chunk. A limit beyond the body is never reached, and the reply ends normally.
    if (script.disconnectAtByte >= 0 && sent >= static_cast<size_t>(script.disconnectAtByte)) {
      closeEarly = true;
      break;
    }
    if (script.stallAtByte >= 0 && sent >= static_cast<size_t>(script.stallAtByte)) {
      waitMs(script.stallMs);
      closeEarly = true;
      break;
    }
    // There is no pause after the last piece, and a stop during a pause abandons the rest.
    if (script.pieceDelayMs > 0 && sent < body.size() && !waitMs(script.pieceDelayMs)) {
      closeEarly = true;
      break;
    }
  }
  // The zero-size chunk marks a complete body. It is left out after an early end, so that the
  // client can tell the stream was cut.
  if (!closeEarly && chunked) c.WriteAll("0\r\n\r\n", 5);
  if (closeEarly && c.ssl) {
    // A broken stream: drop the TCP connection without a TLS close.
    SSL_free(c.ssl);
    // Cleared so that Close() below neither sends the TLS close notice nor frees the object again.
    c.ssl = nullptr;
  }
  c.Close();
}

// The extra pair of braces around the choice makes "choices" an array of one object, which is
// where readers of this format look for the delta.
std::string SseContent(std::string_view text, bool crlf) {
  nlohmann::json j = {{"id", "chatcmpl-local"},
                      {"object", "chat.completion.chunk"},
                      {"choices", {{{"index", 0}, {"delta", {{"content", std::string(text)}}}}}}};
  return Event(j, crlf);
}

// The thinking text goes in its own field beside an empty "content", so a reader that collects
// "content" alone gets nothing from this event.
std::string SseReasoning(std::string_view text, bool crlf) {
  nlohmann::json j = {
      {"choices", {{{"index", 0}, {"delta", {{"reasoning_content", std::string(text)}, {"content", ""}}}}}}};
  return Event(j, crlf);
}

// An error inside a stream whose status was already 200: the event has "error" and no "choices".
std::string SseError(std::string_view message, bool crlf) {
  nlohmann::json j = {{"error", {{"message", std::string(message)}, {"type", "server_error"}}}};
  return Event(j, crlf);
}

// A line starting with a colon is ignored by event-stream parsers. The text must hold no line
// break, or the rest would be read as a line of its own.
std::string SseComment(std::string_view text, bool crlf) {
  return ": " + std::string(text) + (crlf ? "\r\n\r\n" : "\n\n");
}

// The end marker is plain text, not JSON, so a reader has to test for it before parsing.
std::string SseDone(bool crlf) { return crlf ? "data: [DONE]\r\n\r\n" : "data: [DONE]\n\n"; }

// An empty list gives just the end marker. None of these events carries a finish_reason.
std::string SseStream(const std::vector<std::string>& texts, bool crlf) {
  std::string s;
  for (const auto& t : texts) s += SseContent(t, crlf);
  return s + SseDone(crlf);
}

// Bare JSON without the "data: " prefix, since it is sent as a whole reply with a Content-Length.
std::string ErrorBody(std::string_view message) {
  nlohmann::json j = {{"error", {{"message", std::string(message)}, {"type", "invalid_request_error"}}}};
  return j.dump();
}

namespace {

std::string Data(const nlohmann::json& j) { return "data: " + j.dump() + "\n\n"; }

// Without a second argument finish_reason is written as null, meaning the answer goes on; Finish()
// passes the reason with an empty delta.
nlohmann::json Chunk(const nlohmann::json& delta, const nlohmann::json& finish = nullptr) {
  return {{"id", "chatcmpl-q"},
          {"object", "chat.completion.chunk"},
          {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}};
}

// An article long enough to be one, a different one for each `variant`, in three
// pieces: the title line and two halves of the text.
std::string Pieces(uint32_t variant, size_t count = 3) {
  // The generator is seeded from the variant alone, so a retried request with the same variant
  // gets the same article.
  std::mt19937 rng(variant + 1);
  const std::vector<std::string> sentences = CorpusArticle(rng, 120);
  // With 7 sentences the first half gets 3 and the second 4.
  const size_t half = sentences.size() / 2;
  const std::string parts[] = {
      "《夜色里的光》\n",
      CorpusUtf8(std::vector<std::string>(sentences.begin(), sentences.begin() + static_cast<long>(half))) + "\n",
      CorpusUtf8(std::vector<std::string>(sentences.begin() + static_cast<long>(half), sentences.end()))};
  std::string s;
  // A count of 2 leaves out the second half, which gives the cut-off articles of the Unfinished
  // entries; above 3 it has no further effect.
  for (size_t i = 0; i < count && i < 3; ++i) s += Data(Chunk({{"content", parts[i]}}));
  return s;
}

// Keeps the default status 200; the body is a ready event stream, not JSON.
ServiceScript Body(std::string body, size_t piece = 0) {
  ServiceScript s;
  s.body = std::move(body);
  s.pieceSize = piece;
  return s;
}

ServiceScript Status(int status, const nlohmann::json& body, int retryAfter = -1) {
  ServiceScript s;
  s.status = status;
  s.body = body.dump();
  s.retryAfter = retryAfter;
  return s;
}

// Fields left null are omitted altogether, not sent as null. The code is a JSON value because the
// table needs both forms: the string "1301" and the number 1305.
nlohmann::json Err(const char* message, const char* type = nullptr, const nlohmann::json& code = nullptr) {
  nlohmann::json e = {{"message", message}};
  if (type) e["type"] = type;
  if (!code.is_null()) e["code"] = code;
  return {{"error", e}};
}

std::string Finish(const char* reason) { return Data(Chunk(nlohmann::json::object(), reason)); }

}  // namespace

// The table is built on the first call and lives until the program ends, so references and
// pointers into it stay valid. The lambdas capture nothing, which is what lets them convert to the
// plain function pointer in ServiceQuirk.
const std::vector<ServiceQuirk>& ServiceQuirks() {
  using R = const ReceivedRequest&;
  using V = uint32_t;
  static const std::vector<ServiceQuirk> kQuirks = {
      {"DeepSeek", "api-docs.deepseek.com/guides/reasoning_model", "deepseek-reasoning", QuirkExpect::Kept,
       "《夜色里的光》", "ready", 1,
       [](R, V v) {
         // Six thinking events with a null "content" come first, so a reader must not take
         // "content" to be a string whenever the field exists.
         std::string s;
         for (int i = 0; i < 6; ++i)
           s += Data(Chunk({{"reasoning_content", "先想想标题和卖点 [r]"}, {"content", nullptr}}));
         // Blank lines arrive ahead of the title, yet the expected row is the bare title.
         s += Data(Chunk({{"content", "\n\n"}})) + Pieces(v) + Finish("stop");
         // A usage event follows the finish with an empty "choices" array, so a reader that takes
         // element 0 unchecked would fail here.
         s += Data({{"choices", nlohmann::json::array()},
                    {"usage", {{"prompt_tokens", 40}, {"completion_tokens", 300}, {"total_tokens", 340}}}});
         // Pieces of 40 bytes ignore event borders and can split a three-byte Chinese character,
         // so the reader has to join bytes before decoding.
         return Body(s + "data: [DONE]\n\n", 40);
       }},
      {"DeepSeek", "api-docs.deepseek.com/quick_start/error_codes (402 Insufficient Balance)", "deepseek-402",
       QuirkExpect::Failed, "请求失败：HTTP 402", "spent", 1,
       [](R, V) { return Status(402, Err("Insufficient Balance", "unknown_error", "invalid_request_error")); }},
      {"DeepSeek", "api-docs.deepseek.com/quick_start/error_codes (503 Server Overloaded)", "deepseek-503",
       QuirkExpect::Failed, "请求失败：HTTP 503", "resting", 1,
       [](R, V) { return Status(503, Err("Server overloaded, please try again later")); }},
      {"Kimi", "platform.moonshot.cn/docs/api/chat (usage inside choices[0] of the last chunk)", "kimi-choice-usage",
       QuirkExpect::Kept, "《夜色里的光》", "ready", 1,
       [](R, V v) {
         // Builds the normal finishing chunk and then puts the usage inside its choice instead of
         // at the top level.
         nlohmann::json last = Chunk(nlohmann::json::object(), "stop");
         last["choices"][0]["usage"] = {{"prompt_tokens", 3000}, {"completion_tokens", 700}, {"total_tokens", 3700}};
         return Body(Pieces(v) + Data(last) + "data: [DONE]\n\n");
       }},
      {"Kimi", "platform.moonshot.cn/docs/api/errors (429 exceeded_current_quota_error)", "kimi-arrears",
       QuirkExpect::Failed, "请求失败：HTTP 429", "spent", 1,
       [](R, V) {
         // Shares status 429 with the rate-limit entry below, but the key should end up "spent"
         // rather than "resting", so the status alone cannot decide.
         return Status(429, Err("Your account org-x<ak-x> is suspended, please check your plan and billing details",
                                "exceeded_current_quota_error"));
       }},
      {"Kimi", "platform.moonshot.cn/docs (kimi-k2 thinking models: temperature fixed at 1)", "kimi-temperature",
       QuirkExpect::Kept, "《夜色里的光》", "ready", 2,
       [](R r, V v) {
         // The answer depends on the request: 400 while the body names a temperature, the article
         // once it does not. That is why this entry expects 2 requests.
         if (r.body.find("\"temperature\"") != std::string::npos)
           return Status(400, Err("invalid temperature: only 1 is allowed for this model", "invalid_request_error"));
         return Body(Pieces(v) + Finish("stop") + "data: [DONE]\n\n");
       }},
      {"Qwen", "help.aliyun.com/zh/model-studio/error-code (data_inspection_failed)", "qwen-input-inspection",
       QuirkExpect::PromptSetAside, "提示已搁置：内容审核拒绝", "ready", 1,
       [](R, V) {
         // A 400 that concerns the prompt: the prompt is set aside and the key stays "ready",
         // whereas the arrearage entry expects a 400 to leave the key "spent".
         return Status(400, Err("Input data may contain inappropriate content.", "data_inspection_failed",
                                "data_inspection_failed"));
       }},
      {"Qwen", "help.aliyun.com/zh/model-studio/error-code (429 Throttling.RateQuota)", "qwen-rate-quota",
       QuirkExpect::Failed, "请求失败：HTTP 429", "resting", 1,
       [](R, V) {
         // The final 7 is sent as "Retry-After: 7"; no other entry sets that header.
         return Status(429,
                       Err("Requests rate limit exceeded, please try again later.", "Throttling.RateQuota",
                           "Throttling.RateQuota"),
                       7);
       }},
      {"Qwen", "help.aliyun.com/zh/model-studio/error-code (Arrearage)", "qwen-arrearage", QuirkExpect::Failed,
       "请求失败：HTTP 400", "spent", 1,
       [](R, V) {
         return Status(
             400, Err("Access denied, please make sure your account is in good standing.", "Arrearage", "Arrearage"));
       }},
      {"GLM", "open.bigmodel.cn/dev/api (finish_reason sensitive)", "glm-sensitive", QuirkExpect::Unfinished,
       "未完成 内容审核中止：《夜色里的光》", "ready", 1,
       [](R, V v) { return Body(Pieces(v, 2) + Finish("sensitive") + "data: [DONE]\n\n", 30); }},
      {"GLM", "open.bigmodel.cn/dev/api (finish_reason network_error)", "glm-network-error", QuirkExpect::Unfinished,
       "未完成 服务网络错误：《夜色里的光》", "ready", 1,
       [](R, V v) { return Body(Pieces(v, 2) + Finish("network_error") + "data: [DONE]\n\n"); }},
      {"GLM", "open.bigmodel.cn/dev/api/error-code (1301 in a 200 stream)", "glm-1301-in-stream", QuirkExpect::Failed,
       "请求失败：服务报错", "ready", 1,
       [](R, V v) {
         // Half an article has already arrived under status 200 when the error comes, and the
         // expected outcome is Failed, not Unfinished.
         return Body(
             Pieces(v, 2) +
             Data(Err(
                 "系统检测到输入或生成内容可能包含不安全或敏感内容，请您避免输入易产生敏感内容的提示语，感谢您的配合。",
                 nullptr, "1301")) +
             "data: [DONE]\n\n");
       }},
      {"GLM", "open.bigmodel.cn/dev/api/error-code (1301 as a 400)", "glm-1301", QuirkExpect::PromptSetAside,
       "提示已搁置：内容审核拒绝", "ready", 1,
       [](R, V) { return Status(400, Err("系统检测到输入或生成内容可能包含不安全或敏感内容。", nullptr, "1301")); }},
      {"GLM", "open.bigmodel.cn/dev/api/error-code (1113 arrears)", "glm-1113", QuirkExpect::Failed,
       "请求失败：HTTP 429", "spent", 1,
       [](R, V) { return Status(429, Err("您的账户已欠费，请充值后重试。", nullptr, "1113")); }},
      {"GLM", "open.bigmodel.cn/dev/api/error-code (1302 concurrency)", "glm-1302", QuirkExpect::Failed,
       "请求失败：HTTP 429", "resting", 1,
       [](R, V) {
         // Same status and form as the 1113 entry above; the code and the message are what
         // separate "resting" from "spent".
         return Status(429, Err("您当前使用该API的并发数过高，请降低并发，或联系客服增加限额。", nullptr, "1302"));
       }},
      {"GLM", "open.bigmodel.cn/dev/api/error-code (1305 inside a 200 stream)", "glm-1305-in-stream",
       QuirkExpect::Failed, "请求失败：服务报错", "resting", 1,
       [](R, V) { return Body(Data(Err("当前API请求过多，请稍后重试。", nullptr, 1305))); }},
      {"Doubao", "volcengine.com/docs/82379 (finish_reason content_filter)", "doubao-content-filter",
       QuirkExpect::Unfinished, "未完成 内容审核中止：《夜色里的光》", "ready", 1,
       [](R, V v) { return Body(Pieces(v, 2) + Finish("content_filter") + "data: [DONE]\n\n"); }},
      {"Doubao", "volcengine.com/docs/82379/1299023 (403 AccountOverdueError)", "doubao-overdue", QuirkExpect::Failed,
       "请求失败：HTTP 403", "spent", 1,
       [](R, V) {
         // The type says just "Forbidden"; it is the code and the message that point to the
         // account.
         return Status(403, Err("The request failed because your account has an overdue balance.", "Forbidden",
                                "AccountOverdueError"));
       }},
      {"OpenAI-compatible", "platform.openai.com/docs/api-reference/chat (finish_reason length)", "length",
       QuirkExpect::Unfinished, "未完成 长度上限：《夜色里的光》", "ready", 1,
       [](R, V v) { return Body(Pieces(v, 2) + Finish("length") + "data: [DONE]\n\n"); }},
      {"OpenAI-compatible", "platform.openai.com/docs/api-reference/chat (stream_options refused by older servers)",
       "stream-options-refused", QuirkExpect::Kept, "《夜色里的光》", "ready", 2,
       [](R r, V v) {
         // The first try is refused for naming stream_options and the second succeeds, hence 2
         // requests. That reply has no finish_reason, so the end marker alone must count as
         // complete; the next entry has neither and is Unfinished.
         if (r.body.find("stream_options") != std::string::npos)
           return Status(400, Err("Unrecognized request argument supplied: stream_options"));
         return Body(Pieces(v) + "data: [DONE]\n\n");
       }},
      {"OpenAI-compatible", "html.spec.whatwg.org/#server-sent-events (a stream closed without [DONE])",
       "no-done-no-finish", QuirkExpect::Unfinished, "未完成 回复未结束：《夜色里的光》", "ready", 1,
       [](R, V v) { return Body(Pieces(v, 2)); }},
      {"local server", "github.com/ggml-org/llama.cpp tools/server (reasoning_format none: <think> in content)",
       "local-think-tag", QuirkExpect::Kept, "《夜色里的光》", "ready", 1,
       [](R, V v) {
         // Both the opening and the closing tag are split across two events, and 17-byte pieces
         // split the events as well. A reader that looks for the tag in each event by itself would
         // let the thinking text into the article.
         return Body(Data(Chunk({{"content", "<thi"}})) + Data(Chunk({{"content", "nk>\n让我想想 [r]"}})) +
                         Data(Chunk({{"content", "卖点。</th"}})) + Data(Chunk({{"content", "ink>\n\n"}})) + Pieces(v) +
                         Finish("stop") + "data: [DONE]\n\n",
                     17);
       }},
      {"local server", "docs.ollama.com/api/openai-compatibility (delta.reasoning)", "ollama-reasoning",
       QuirkExpect::Kept, "《夜色里的光》", "ready", 1,
       [](R, V v) {
         // The thinking text is in "reasoning" here, not in the "reasoning_content" of the first
         // entry.
         return Body(Data(Chunk({{"reasoning", "想一想 [r]"}, {"content", ""}})) + Pieces(v) + Finish("stop") +
                     "data: [DONE]\n\n");
       }},
  };
  return kQuirks;
}

// The match is exact and case-sensitive. The pointer refers to the static table, so the caller
// must not free it; an unknown name gives null.
const ServiceQuirk* FindQuirk(std::string_view name) {
  for (const ServiceQuirk& q : ServiceQuirks())
    if (name == q.name) return &q;
  return nullptr;
}

// `dir` must already exist, and its path must hold no single quote, since it stands between single
// quotes in the shell command. The paths in `out` are filled in first, so they are set even when
// the result is false.
bool MakeTestCertificates(const std::string& dir, TestCertificates* out) {
  out->caFile = dir + "/ca.pem";
  out->certFile = dir + "/server.pem";
  out->keyFile = dir + "/server.key";
  {
    // The inner block closes both files, and so flushes them, before openssl reads them.
    std::ofstream ca(dir + "/ca.cnf");
    ca << "[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=Korvalin Test CA\n"
          "[v3_ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
          "subjectKeyIdentifier=hash\n";
    std::ofstream srv(dir + "/server.cnf");
    srv << "[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=127.0.0.1\n"
           "[v3_srv]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
           "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n";
  }
  // Makes the CA, then the server's key and request, then the signed certificate; && stops at the
  // first failure. The extensions are passed again when signing because `openssl x509 -req` does
  // not take them from the request by default. The certificates last two days, so they are meant
  // to be made afresh.
  std::string cmd =
      "cd '" + dir +
      "' && ( "
      "openssl req -x509 -new -config ca.cnf -extensions v3_ca -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
      "-nodes -keyout ca.key -out ca.pem -days 2 && "
      "openssl req -new -config server.cnf -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-keyout server.key -out server.csr && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
      "-extfile server.cnf -extensions v3_srv";
  // The parentheses send the output of all three commands to one log, which lands in `dir` because
  // the cd comes first.
  cmd += " ) >openssl.log 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace kvtest
