// One streamed HTTP POST: the chat channel's road to the service, the same on
// every system. The Linux build speaks through libcurl, the Windows build through
// WinHTTP (the system's proxy settings and certificate store); both check the
// peer's certificate, hand body pieces on as they arrive, and ask the receiver
// about once a second whether to go on, so a stalled or closing request ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// How a transfer ended, as far as the network goes (an HTTP error answer is Ok here:
// the status says what the service answered).
enum class HttpResult : int {
  Ok = 0,
  Aborted,    // the receiver ended it (OnBody or KeepGoing returned false)
  NoHost,     // the name (or proxy) could not be resolved
  NoConnect,  // nothing accepted the connection
  TimedOut,   // the connect time-out passed
  Tls,        // the TLS handshake or the certificate check failed
  Broken,     // the connection broke off or the answer was cut
  BadUrl,     // the address is not a usable http(s) URL
  NoMemory,
  Other,
};

struct HttpPostRequest {
  std::string url;                   // http:// or https://
  std::vector<std::string> headers;  // "Name: value" lines besides the body's length
  std::string_view body;
  long connectTimeoutSeconds = 15;
  std::string caFile;  // extra CA bundle (PEM); empty: the system's
  // The proxy: empty or "system" for the system's own (on Windows its settings and
  // proxy script, on Linux the http_proxy/https_proxy environment); "none" to go
  // direct; "http://[user:password@]host:port" or "socks5://[user:password@]host:port".
  // A proxy asking for credentials (407) gets the ones given here, or on Windows
  // the signed-in user's for the system's proxy.
  std::string proxy;
};

// A named proxy taken apart; `ok` false when the setting is not one the clients
// take: a scheme they speak (http, socks5, socks5h), a host, a port in 1..65535,
// no spaces or control characters. "system", "none" and "" are not named proxies.
struct ProxyParts {
  bool ok = false;
  std::string scheme;  // "http", "socks5" or "socks5h"
  std::string user, password;
  std::string host;  // a name, an IPv4 address or a bracketed IPv6 one
  int port = 0;
};
[[nodiscard]] ProxyParts ParseProxy(std::string_view proxy);
// Whether a proxy setting is one the clients take: "", "system", "none" or a named
// proxy ParseProxy takes.
[[nodiscard]] bool IsUsableProxySetting(std::string_view proxy);

class HttpReceiver {
 public:
  virtual ~HttpReceiver() = default;
  // A header line of the final answer (without the line end).
  virtual void OnHeader(std::string_view line) = 0;
  // A piece of the body as it arrived; `status` is the answer's HTTP status.
  // Returning false ends the transfer.
  virtual bool OnBody(long status, const char* data, size_t size) = 0;
  // Asked about once a second (and between pieces); false ends the transfer.
  virtual bool KeepGoing() = 0;
};

// Sets up the system's HTTP library once for the process: 0, or non-zero when it
// cannot be used (every request then fails with a clear title).
[[nodiscard]] int InitHttp();

// Sends the request and streams the answer into `receiver` on the calling thread.
// `status` gets the answer's HTTP status (0 when no answer came).
[[nodiscard]] HttpResult HttpPostStreamed(const HttpPostRequest& request, HttpReceiver& receiver, long* status);

}  // namespace kv
