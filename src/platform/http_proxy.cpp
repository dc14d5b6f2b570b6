// The proxy setting both HTTP clients take (http_client.h).
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace kv {

// Cuts the setting from the outside in: scheme, credentials, then host and port, with `ok` set
// only once every check has passed. Failures from the credentials on return a fresh ProxyParts, so
// a rejected setting hands back no user or password.
ProxyParts ParseProxy(std::string_view proxy) {
  ProxyParts p;
  for (const char c : proxy)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return p;
  const size_t colon = proxy.find("://");
  if (colon == std::string_view::npos) return p;
  const std::string_view scheme = proxy.substr(0, colon);
  if (scheme != "http" && scheme != "socks5" && scheme != "socks5h") return p;
  std::string_view rest = proxy.substr(colon + 3);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.find('/') != std::string_view::npos) return p;
  // The last '@' splits, so a password may contain one: "u:a@b@h:80" gives user "u", password
  // "a@b" and host "h".
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view user = rest.substr(0, at);
    const size_t sep = user.find(':');
    p.user = std::string(user.substr(0, sep));
    if (sep != std::string_view::npos) p.password = std::string(user.substr(sep + 1));
    rest = rest.substr(at + 1);
    if (p.user.empty()) return ProxyParts{};
  }
  const size_t portSep = rest.rfind(':');
  if (portSep == std::string_view::npos || portSep == 0 || portSep + 1 >= rest.size()) return ProxyParts{};
  const std::string_view host = rest.substr(0, portSep), port = rest.substr(portSep + 1);
  // Without brackets a colon in the host is refused: "::1:80" fails, while "[::1]:80" gives host
  // "[::1]", brackets kept.
  if (host.front() == '[' ? host.back() != ']' : host.find_first_of("[]:") != std::string_view::npos)
    return ProxyParts{};
  int n = 0;
  for (const char c : port) {
    // Testing n before each further digit caps it at 655359, so a long digit string cannot
    // overflow int.
    if (c < '0' || c > '9' || n > 65535) return ProxyParts{};
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 65535) return ProxyParts{};
  p.scheme = std::string(scheme);
  p.host = std::string(host);
  p.port = n;
  p.ok = true;
  return p;
}

bool IsUsableProxySetting(std::string_view proxy) {
  return proxy.empty() || proxy == "system" || proxy == "none" || ParseProxy(proxy).ok;
}

}  // namespace kv
