// The HTTP client on WinHTTP: the system's proxy settings (or the proxy named in
// the settings, HTTP only: WinHTTP speaks no SOCKS) and certificate store,
// certificate checks on; a proxy's 407 answered once. Calls are synchronous on the request's thread; a watch
// thread asks the receiver about four times a second whether to go on and, when
// not, closes the request handle, which ends the blocked call at once.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/win32/wide_path.h"

namespace kv {
namespace {

struct InternetHandle {
  HINTERNET h = nullptr;
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : h(handle) {}
  ~InternetHandle() {
    if (h) WinHttpCloseHandle(h);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
};

HINTERNET Session() {
  // One session for the process, opened on first use. The automatic proxy type
  // follows the system's settings (and its proxy script); older systems get the
  // configured proxy.
  static const HINTERNET session = [] {
    HINTERNET s = WinHttpOpen(L"Korvalin", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    if (!s)
      s = WinHttpOpen(L"Korvalin", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                      0);
    return s;
  }();
  return session;
}

HttpResult FromError(DWORD err) {
  switch (err) {
    case ERROR_WINHTTP_OPERATION_CANCELLED: return HttpResult::Aborted;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return HttpResult::NoHost;
    case ERROR_WINHTTP_CANNOT_CONNECT: return HttpResult::NoConnect;
    case ERROR_WINHTTP_TIMEOUT: return HttpResult::TimedOut;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: return HttpResult::Tls;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case ERROR_WINHTTP_RESEND_REQUEST: return HttpResult::Broken;
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return HttpResult::BadUrl;
    case ERROR_NOT_ENOUGH_MEMORY: return HttpResult::NoMemory;
    default: return HttpResult::Other;
  }
}

// The request handle and the watch thread that may close it. The receiver is only
// ever called with `mutex` held, so KeepGoing never runs beside OnBody/OnHeader.
struct Watch {
  std::mutex mutex;
  std::condition_variable wake;
  HINTERNET request = nullptr;  // closed (and nulled) by whoever ends first
  bool finished = false;
  bool stopped = false;  // the receiver said no
};

void WatchLoop(Watch* w, HttpReceiver* receiver) {
  std::unique_lock<std::mutex> lock(w->mutex);
  while (!w->finished) {
    w->wake.wait_for(lock, std::chrono::milliseconds(250));
    if (w->finished) break;
    if (!receiver->KeepGoing()) {
      w->stopped = true;
      if (w->request) WinHttpCloseHandle(w->request);
      w->request = nullptr;
      break;
    }
  }
}

void WipeWide(std::wstring* s) {
  std::fill(s->begin(), s->end(), L'\0');
  s->clear();
}

// The strongest scheme of those a proxy offers that can be answered: with the
// signed-in user's own credentials (Negotiate, NTLM) or with those given.
DWORD ProxyScheme(HINTERNET req, bool haveCredentials) {
  DWORD supported = 0, first = 0, target = 0;
  if (!WinHttpQueryAuthSchemes(req, &supported, &first, &target)) return 0;
  for (DWORD scheme : {DWORD(WINHTTP_AUTH_SCHEME_NEGOTIATE), DWORD(WINHTTP_AUTH_SCHEME_NTLM)})
    if (supported & scheme) return scheme;
  if (!haveCredentials) return 0;
  for (DWORD scheme : {DWORD(WINHTTP_AUTH_SCHEME_DIGEST), DWORD(WINHTTP_AUTH_SCHEME_BASIC)})
    if (supported & scheme) return scheme;
  return 0;
}

}  // namespace

int InitHttp() { return Session() ? 0 : 1; }

HttpResult HttpPostStreamed(const HttpPostRequest& request, HttpReceiver& receiver, long* status) {
  *status = 0;
  HINTERNET session = Session();
  if (!session) return HttpResult::Other;

  std::wstring url = WideFromUtf8(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (url.empty() || !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS))
    return HttpResult::BadUrl;
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  ProxyParts named;
  if (!request.proxy.empty() && request.proxy != "system" && request.proxy != "none") {
    named = ParseProxy(request.proxy);
    if (!named.ok) return HttpResult::BadUrl;
    if (named.scheme != "http") {
      KV_LOG_WARN("a SOCKS proxy is not spoken by Windows' HTTP library; name an HTTP proxy (http://host:port)");
      return HttpResult::BadUrl;
    }
  }
  if (!request.caFile.empty()) {
    // Said once for the process, like the log it goes to.
    static const bool said = [] {
      KV_LOG_INFO("a CA file is a Linux setting; Windows checks certificates against its own store");
      return true;
    }();
    (void)said;
  }

  InternetHandle connection(WinHttpConnect(session, host.c_str(), parts.nPort, 0));
  if (!connection.h) return FromError(GetLastError());
  const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  HINTERNET req = WinHttpOpenRequest(connection.h, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (!req) return FromError(GetLastError());
  // Name resolution and sending get the connect time as well; receiving waits as
  // long as the receiver allows (the watch thread ends a stalled answer).
  const int connectMs = static_cast<int>(std::clamp<long>(request.connectTimeoutSeconds, 1, 3600) * 1000);
  WinHttpSetTimeouts(req, connectMs, connectMs, connectMs, 0);
  // No redirect may turn the POST into something else or carry the key elsewhere.
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
  // The proxy: the system's (its settings and proxy script), none, or the one named.
  if (request.proxy == "none" || named.ok) {
    std::wstring server = named.ok ? WideFromUtf8(named.host + ":" + std::to_string(named.port)) : std::wstring();
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = named.ok ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY;
    info.lpszProxy = named.ok ? server.data() : nullptr;
    WinHttpSetOption(req, WINHTTP_OPTION_PROXY, &info, sizeof info);
  }
  // An office proxy that asks who is there (407) may be answered with the signed-in
  // user's own credentials (Negotiate, NTLM) without asking the user.
  DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
  WinHttpSetOption(req, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);

  Watch watch;
  watch.request = req;
  std::thread watcher(WatchLoop, &watch, &receiver);
  auto finish = [&](HttpResult result) {
    {
      std::lock_guard<std::mutex> lock(watch.mutex);
      watch.finished = true;
      if (watch.request) WinHttpCloseHandle(watch.request);
      watch.request = nullptr;
      if (watch.stopped) result = HttpResult::Aborted;
    }
    watch.wake.notify_all();
    watcher.join();
    return result;
  };
  auto failed = [&]() { return finish(FromError(GetLastError())); };

  std::wstring headers;
  for (const std::string& h : request.headers) headers += WideFromUtf8(h) + L"\r\n";
  DWORD code = 0;
  // Sent again once when the proxy asks for credentials it can be given.
  for (int attempt = 0;; ++attempt) {
    const BOOL sent = WinHttpSendRequest(
        req, headers.c_str(), static_cast<DWORD>(headers.size()), const_cast<char*>(request.body.data()),
        static_cast<DWORD>(request.body.size()), static_cast<DWORD>(request.body.size()), 0);
    if (!sent || !WinHttpReceiveResponse(req, nullptr)) {
      WipeWide(&headers);  // it holds the key
      return failed();
    }
    DWORD size = sizeof code;
    WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &code,
                        &size, WINHTTP_NO_HEADER_INDEX);
    if (code != HTTP_STATUS_PROXY_AUTH_REQ || attempt > 0) break;
    const bool given = named.ok && !named.user.empty();
    const DWORD scheme = ProxyScheme(req, given);
    if (!scheme) break;
    std::wstring user = given ? WideFromUtf8(named.user) : std::wstring();
    std::wstring password = given ? WideFromUtf8(named.password) : std::wstring();
    const BOOL set = WinHttpSetCredentials(req, WINHTTP_AUTH_TARGET_PROXY, scheme, given ? user.c_str() : nullptr,
                                           given ? password.c_str() : nullptr, nullptr);
    WipeWide(&user);
    WipeWide(&password);
    if (!set) break;
  }
  WipeWide(&headers);
  *status = static_cast<long>(code);
  DWORD rawSize = 0;
  WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &rawSize,
                      WINHTTP_NO_HEADER_INDEX);
  if (rawSize > 0 && rawSize < (1u << 20)) {
    std::wstring raw(rawSize / sizeof(wchar_t), L'\0');
    if (WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &rawSize,
                            WINHTTP_NO_HEADER_INDEX)) {
      raw.resize(rawSize / sizeof(wchar_t));
      const std::string text = Utf8FromWide(raw);
      std::lock_guard<std::mutex> lock(watch.mutex);
      for (size_t start = 0; start < text.size();) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) receiver.OnHeader(std::string_view(text).substr(start, end - start));
        start = end + 2;
      }
    }
  }

  std::vector<char> buf(65536);
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(req, &available)) return failed();
    if (available == 0) break;  // the answer is complete
    while (available > 0) {
      DWORD want = std::min<DWORD>(available, static_cast<DWORD>(buf.size())), got = 0;
      if (!WinHttpReadData(req, buf.data(), want, &got)) return failed();
      if (got == 0) break;
      available -= std::min(available, got);
      std::lock_guard<std::mutex> lock(watch.mutex);
      if (!receiver.OnBody(*status, buf.data(), got)) {
        watch.stopped = true;
        break;
      }
    }
    bool stop;
    {
      std::lock_guard<std::mutex> lock(watch.mutex);
      stop = watch.stopped;
    }
    if (stop) break;
  }
  return finish(HttpResult::Ok);
}

}  // namespace kv
