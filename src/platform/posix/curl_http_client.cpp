// The HTTP client on libcurl.
#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/http_client.h"

namespace kv {
namespace {

// libcurl's global start, once for the process (libcurl's own state is process-wide).
struct CurlStart {
  std::once_flag once;
  int result = -1;
};
CurlStart g_curlStart;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): libcurl starts once per process

struct Transfer {
  HttpReceiver* receiver = nullptr;
  CURL* curl = nullptr;
  long status = 0;
};

long StatusOf(Transfer* t) {
  if (t->status == 0) curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
  return t->status;
}

size_t OnBodyPiece(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Returning anything but n makes libcurl end the transfer.
  return t->receiver->OnBody(StatusOf(t), data, n) ? n : 0;
}

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  size_t len = n;
  while (len > 0 && (data[len - 1] == '\n' || data[len - 1] == '\r')) --len;
  t->receiver->OnHeader(std::string_view(data, len));
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->receiver->KeepGoing() ? 0 : 1;
}

HttpResult FromCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK: return HttpResult::Ok;
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK: return HttpResult::Aborted;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpResult::NoHost;
    case CURLE_COULDNT_CONNECT: return HttpResult::NoConnect;
    case CURLE_OPERATION_TIMEDOUT: return HttpResult::TimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: return HttpResult::Tls;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING: return HttpResult::Broken;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return HttpResult::BadUrl;
    case CURLE_OUT_OF_MEMORY: return HttpResult::NoMemory;
    default: return HttpResult::Other;
  }
}

}  // namespace

int InitHttp() {
  std::call_once(g_curlStart.once, [] { g_curlStart.result = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK ? 0 : 1; });
  // libcurl's global state is left for the process end to reclaim.
  return g_curlStart.result;
}

HttpResult HttpPostStreamed(const HttpPostRequest& request, HttpReceiver& receiver, long* status) {
  *status = 0;
  if (InitHttp() != 0) return HttpResult::Other;
  CURL* curl = curl_easy_init();
  if (!curl) return HttpResult::NoMemory;
  curl_slist* headers = nullptr;
  bool listOk = true;
  for (const std::string& h : request.headers) {
    curl_slist* more = curl_slist_append(headers, h.c_str());
    if (!more) {
      listOk = false;
      break;
    }
    headers = more;
  }
  Transfer t;
  t.receiver = &receiver;
  t.curl = curl;
  CURLcode code = CURLE_OUT_OF_MEMORY;
  if (listOk) {
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBodyPiece);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.connectTimeoutSeconds);
    // No overall limit: a long answer that keeps coming is never cut; the receiver
    // ends a stalled one through KeepGoing.
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (!request.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.caFile.c_str());
    // The proxy: the environment's unless one is named; a SOCKS proxy also resolves
    // the service's name (socks5h), as a proxy that is the only way out must.
    if (request.proxy == "none") {
      curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    } else if (!request.proxy.empty() && request.proxy != "system") {
      std::string proxy = request.proxy;
      if (proxy.compare(0, 9, "socks5://") == 0) proxy = "socks5h://" + proxy.substr(9);
      curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);  // a 407 is answered with the credentials given
      std::fill(proxy.begin(), proxy.end(), '\0');
    }
    code = curl_easy_perform(curl);
  }
  *status = StatusOf(&t);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return FromCurl(code);
}

}  // namespace kv
