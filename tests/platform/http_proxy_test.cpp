// The proxy setting through real proxies on 127.0.0.1: an HTTP proxy that answers
// 407 until the credentials come, then 200; a SOCKS5 proxy that asks for a user
// name and password and carries the request on; settings the clients refuse.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.h"

namespace kv {
namespace {

class Collect final : public HttpReceiver {
 public:
  void OnHeader(std::string_view) override {}
  bool OnBody(long, const char* data, size_t size) override {
    body.append(data, size);
    return true;
  }
  bool KeepGoing() override { return true; }
  std::string body;
};

// A listening socket on a free loopback port, and the connections it takes one by
// one on a thread of its own, each handled by `serve` and then closed.
class LoopbackServer {
 public:
  template <typename Serve>
  explicit LoopbackServer(Serve serve) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, serve] {
      for (;;) {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0 || stop_) {
          if (c >= 0) close(c);
          return;
        }
        serve(c);
        close(c);
      }
    });
  }
  ~LoopbackServer() {
    stop_ = true;
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reads a request's head and as much of its body as Content-Length says.
std::string ReadRequest(int c) {
  std::string in;
  char buf[4096];
  size_t want = std::string::npos;
  while (want == std::string::npos || in.size() < want) {
    const ssize_t n = recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, size_t(n));
    const size_t end = in.find("\r\n\r\n");
    if (want == std::string::npos && end != std::string::npos) {
      size_t length = 0;
      const size_t at = in.find("Content-Length: ");
      if (at != std::string::npos && at < end) length = std::stoul(in.substr(at + 16));
      want = end + 4 + length;
    }
  }
  return in;
}

bool ReadExactly(int c, void* out, size_t size) {
  auto* p = static_cast<char*>(out);
  while (size > 0) {
    const ssize_t n = recv(c, p, size, 0);
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

void Send(int c, const std::string& s) { (void)send(c, s.data(), s.size(), MSG_NOSIGNAL); }

const std::string kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";

HttpPostRequest Request(const std::string& proxy) {
  HttpPostRequest r;
  r.url = "http://chat.service.invalid/v1/chat/completions";
  r.headers = {"Content-Type: application/json"};
  r.body = "{}";
  r.connectTimeoutSeconds = 5;
  r.proxy = proxy;
  return r;
}

TEST(HttpProxy, AnHttpProxyAsking407IsAnsweredWithTheCredentials) {
  ASSERT_EQ(InitHttp(), 0);
  std::vector<std::string> seen;
  std::mutex mutex;
  LoopbackServer proxy([&](int c) {
    for (;;) {  // a kept-alive connection may bring the second try
      const std::string request = ReadRequest(c);
      if (request.empty()) return;
      {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(request);
      }
      // "writer:s3cret" in Basic.
      if (request.find("Proxy-Authorization: Basic d3JpdGVyOnMzY3JldA==\r\n") == std::string::npos) {
        Send(c,
             "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"office\"\r\n"
             "Content-Length: 0\r\n\r\n");
        continue;
      }
      Send(c, kAnswer);
      return;
    }
  });
  ASSERT_NE(proxy.Port(), 0);
  Collect got;
  long status = 0;
  EXPECT_EQ(HttpPostStreamed(Request("http://writer:s3cret@127.0.0.1:" + std::to_string(proxy.Port())), got, &status),
            HttpResult::Ok);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(got.body, "hello");
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].rfind("POST http://chat.service.invalid/v1/chat/completions HTTP/1.1\r\n", 0), 0u) << seen[0];
  }

  // Without credentials the 407 is the answer, told as such.
  Collect refused;
  EXPECT_EQ(HttpPostStreamed(Request("http://127.0.0.1:" + std::to_string(proxy.Port())), refused, &status),
            HttpResult::Ok);
  EXPECT_EQ(status, 407);
}

// SOCKS5 with a user name and password; the service's name is resolved by the
// proxy (the only way out), and the request goes through the tunnel.
TEST(HttpProxy, ASocks5ProxyCarriesTheRequest) {
  ASSERT_EQ(InitHttp(), 0);
  std::string target, request;
  LoopbackServer proxy([&](int c) {
    unsigned char hello[2];
    if (!ReadExactly(c, hello, 2) || hello[0] != 5) return;
    std::vector<unsigned char> methods(hello[1]);
    if (!ReadExactly(c, methods.data(), methods.size())) return;
    Send(c, std::string("\x05\x02", 2));  // user name and password
    unsigned char ver, ulen;
    if (!ReadExactly(c, &ver, 1) || !ReadExactly(c, &ulen, 1)) return;
    std::string user(ulen, '\0');
    unsigned char plen;
    if (!ReadExactly(c, user.data(), ulen) || !ReadExactly(c, &plen, 1)) return;
    std::string password(plen, '\0');
    if (!ReadExactly(c, password.data(), plen)) return;
    const bool ok = user == "writer" && password == "s3cret";
    Send(c, std::string("\x01", 1) + (ok ? '\0' : '\x01'));
    if (!ok) return;
    unsigned char head[4];
    if (!ReadExactly(c, head, 4) || head[1] != 1 || head[3] != 3) return;  // CONNECT to a name
    unsigned char nlen;
    if (!ReadExactly(c, &nlen, 1)) return;
    std::string name(nlen, '\0');
    unsigned char port[2];
    if (!ReadExactly(c, name.data(), nlen) || !ReadExactly(c, port, 2)) return;
    target = name + ":" + std::to_string(port[0] * 256 + port[1]);
    Send(c, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50", 10));
    request = ReadRequest(c);
    Send(c, kAnswer);
  });
  ASSERT_NE(proxy.Port(), 0);
  Collect got;
  long status = 0;
  EXPECT_EQ(HttpPostStreamed(Request("socks5://writer:s3cret@127.0.0.1:" + std::to_string(proxy.Port())), got, &status),
            HttpResult::Ok);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(got.body, "hello");
  EXPECT_EQ(target, "chat.service.invalid:80");
  EXPECT_EQ(request.rfind("POST /v1/chat/completions HTTP/1.1\r\n", 0), 0u) << request;
}

TEST(HttpProxy, SettingsTheClientsTake) {
  struct Case {
    const char* setting;
    bool usable;
  };
  const Case cases[] = {
      {"", true},
      {"system", true},
      {"none", true},
      {"http://127.0.0.1:8080", true},
      {"http://proxy.corp:3128/", true},
      {"socks5://u:p@127.0.0.1:1080", true},
      {"socks5h://[::1]:1080", true},
      {"http://proxy.corp", false},  // no port
      {"http://proxy.corp:0", false},
      {"http://proxy.corp:70000", false},
      {"ftp://proxy.corp:21", false},
      {"proxy.corp:3128", false},
      {"http://proxy corp:3128", false},
      {"http://:p@proxy.corp:3128", false},
      {"http://proxy.corp:3128/path", false},
      {"http://a:b:3128", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUsableProxySetting(c.setting), c.usable) << c.setting;
  const ProxyParts p = ParseProxy("socks5://writer:s3:cret@10.0.0.2:1080");
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.user, "writer");
  EXPECT_EQ(p.password, "s3:cret");
  EXPECT_EQ(p.host, "10.0.0.2");
  EXPECT_EQ(p.port, 1080);
}

}  // namespace
}  // namespace kv
