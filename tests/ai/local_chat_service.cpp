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

namespace kvtest {
namespace {

// One connection, plain or TLS.
struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;

  long Read(char* buf, size_t n) {
    if (ssl) return SSL_read(ssl, buf, static_cast<int>(n));
    return ::recv(fd, buf, n, 0);
  }
  bool WriteAll(const char* p, size_t n) {
    while (n > 0) {
      long w = ssl ? SSL_write(ssl, p, static_cast<int>(n)) : ::send(fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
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

bool ReadRequest(Conn& c, ReceivedRequest* req) {
  std::string data;
  char buf[4096];
  size_t headerEnd = std::string::npos;
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    long n = c.Read(buf, sizeof buf);
    if (n <= 0 || data.size() > (1u << 20)) return false;
    data.append(buf, static_cast<size_t>(n));
  }
  std::string head = data.substr(0, headerEnd);
  std::string rest = data.substr(headerEnd + 4);
  size_t lineEnd = head.find("\r\n");
  std::string first = head.substr(0, lineEnd);
  size_t s1 = first.find(' '), s2 = first.rfind(' ');
  if (s1 == std::string::npos || s2 == s1) return false;
  req->method = first.substr(0, s1);
  req->path = first.substr(s1 + 1, s2 - s1 - 1);
  req->version = first.substr(s2 + 1);
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req->headers.emplace_back(line.substr(0, colon), value);
    }
    pos = e + 2;
  }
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

std::string Event(const nlohmann::json& j, bool crlf) {
  const char* eol = crlf ? "\r\n" : "\n";
  return "data: " + j.dump() + eol + eol;
}

}  // namespace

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
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  stopping_ = false;
  acceptThread_ = std::thread(&LocalChatService::AcceptLoop, this);
  return true;
}

void LocalChatService::Stop() {
  if (listenFd_ < 0 && !acceptThread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stopCv_.notify_all();
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> conns;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    conns.swap(connections_);
  }
  for (auto& t : conns) t.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  if (ctx_) SSL_CTX_free(ctx_);
  ctx_ = nullptr;
}

std::string LocalChatService::Url() const {
  return std::string(ctx_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/v1/chat/completions";
}

void LocalChatService::SetScript(const ServiceScript& script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = script;
  scriptFn_ = nullptr;
}

void LocalChatService::SetScriptFunction(std::function<ServiceScript(const ReceivedRequest&)> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  scriptFn_ = std::move(fn);
}

std::vector<ReceivedRequest> LocalChatService::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t LocalChatService::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

void LocalChatService::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back(&LocalChatService::Serve, this, fd);
  }
}

void LocalChatService::Serve(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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
    std::lock_guard<std::mutex> lock(mutex_);
    if (requests_.size() >= 1000) requests_.erase(requests_.begin());  // the sample service runs for hours
    requests_.push_back(req);
    script = scriptFn_ ? scriptFn_(req) : script_;
  }
  // What any chat-completions service would refuse.
  auto refuse = [&](int status, const char* message) {
    script = ServiceScript();
    script.status = status;
    script.body = ErrorBody(message);
  };
  if (req.method != "POST") {
    refuse(405, "method not allowed");
  } else if (req.path != "/v1/chat/completions") {
    refuse(404, "no such path");
  } else if (req.Header("Authorization").rfind("Bearer ", 0) != 0 || req.Header("Authorization").size() <= 7) {
    refuse(401, "missing bearer key");
  } else if (req.Header("Content-Type") != "application/json" ||
             nlohmann::json::parse(req.body, nullptr, false).is_discarded()) {
    refuse(400, "the body is not JSON");
  }

  const bool ok = script.status >= 200 && script.status < 300;
  std::string head = "HTTP/1.1 " + std::to_string(script.status) + " " + Reason(script.status) + "\r\n";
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

  auto waitMs = [&](int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !stopCv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_.load(); });
  };
  const std::string& body = script.body;
  size_t piece = script.pieceSize ? script.pieceSize : (body.empty() ? 1 : body.size());
  size_t sent = 0;
  bool closeEarly = false;
  while (sent < body.size()) {
    size_t n = std::min(piece, body.size() - sent);
    if (script.stallAtByte >= 0 && sent + n > static_cast<size_t>(script.stallAtByte))
      n = static_cast<size_t>(script.stallAtByte) - sent;
    if (script.disconnectAtByte >= 0 && sent + n > static_cast<size_t>(script.disconnectAtByte))
      n = static_cast<size_t>(script.disconnectAtByte) - sent;
    if (n > 0) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      std::string chunk = chunked ? size + body.substr(sent, n) + "\r\n" : body.substr(sent, n);
      if (!c.WriteAll(chunk.data(), chunk.size())) {
        closeEarly = true;
        break;
      }
      sent += n;
    }
    if (script.disconnectAtByte >= 0 && sent >= static_cast<size_t>(script.disconnectAtByte)) {
      closeEarly = true;
      break;
    }
    if (script.stallAtByte >= 0 && sent >= static_cast<size_t>(script.stallAtByte)) {
      waitMs(script.stallMs);
      closeEarly = true;
      break;
    }
    if (script.pieceDelayMs > 0 && sent < body.size() && !waitMs(script.pieceDelayMs)) {
      closeEarly = true;
      break;
    }
  }
  if (!closeEarly && chunked) c.WriteAll("0\r\n\r\n", 5);
  if (closeEarly && c.ssl) {
    // A broken stream: drop the TCP connection without a TLS close.
    SSL_free(c.ssl);
    c.ssl = nullptr;
  }
  c.Close();
}

std::string SseContent(std::string_view text, bool crlf) {
  nlohmann::json j = {{"id", "chatcmpl-local"},
                      {"object", "chat.completion.chunk"},
                      {"choices", {{{"index", 0}, {"delta", {{"content", std::string(text)}}}}}}};
  return Event(j, crlf);
}

std::string SseReasoning(std::string_view text, bool crlf) {
  nlohmann::json j = {
      {"choices", {{{"index", 0}, {"delta", {{"reasoning_content", std::string(text)}, {"content", ""}}}}}}};
  return Event(j, crlf);
}

std::string SseError(std::string_view message, bool crlf) {
  nlohmann::json j = {{"error", {{"message", std::string(message)}, {"type", "server_error"}}}};
  return Event(j, crlf);
}

std::string SseComment(std::string_view text, bool crlf) {
  return ": " + std::string(text) + (crlf ? "\r\n\r\n" : "\n\n");
}

std::string SseDone(bool crlf) { return crlf ? "data: [DONE]\r\n\r\n" : "data: [DONE]\n\n"; }

std::string SseStream(const std::vector<std::string>& texts, bool crlf) {
  std::string s;
  for (const auto& t : texts) s += SseContent(t, crlf);
  return s + SseDone(crlf);
}

std::string ErrorBody(std::string_view message) {
  nlohmann::json j = {{"error", {{"message", std::string(message)}, {"type", "invalid_request_error"}}}};
  return j.dump();
}

bool MakeTestCertificates(const std::string& dir, TestCertificates* out) {
  out->caFile = dir + "/ca.pem";
  out->certFile = dir + "/server.pem";
  out->keyFile = dir + "/server.key";
  {
    std::ofstream ca(dir + "/ca.cnf");
    ca << "[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=Korvalin Test CA\n"
          "[v3_ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
          "subjectKeyIdentifier=hash\n";
    std::ofstream srv(dir + "/server.cnf");
    srv << "[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=127.0.0.1\n"
           "[v3_srv]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
           "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n";
  }
  std::string cmd =
      "cd '" + dir +
      "' && ( "
      "openssl req -x509 -new -config ca.cnf -extensions v3_ca -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
      "-nodes -keyout ca.key -out ca.pem -days 2 && "
      "openssl req -new -config server.cnf -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-keyout server.key -out server.csr && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
      "-extfile server.cnf -extensions v3_srv";
  cmd += " ) >openssl.log 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace kvtest
