// korvalin_sample_service: a local sample chat service, so the program can be seen
// writing without an account. It answers every request with a short canned
// article streamed in small pieces. Not a language model.
//
//   korvalin_sample_service [--port N] [--tls CERT.pem KEY.pem] [--close-delimited]
//
// --close-delimited ends each answer by closing the connection instead of chunking
// it (for the Windows build under wine, whose WinHTTP hands chunks on one late).
//
// Then point the program at it (service.cfg in the working directory):
//   url=http://127.0.0.1:N/v1/chat/completions
//   key=local-sample        (any key; the sample service does not check it)
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "local_chat_service.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  int port = 8089;
  std::string cert, key;
  bool closeDelimited = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--tls") && i + 2 < argc) {
      cert = argv[++i];
      key = argv[++i];
    } else if (!std::strcmp(argv[i], "--close-delimited")) {
      closeDelimited = true;
    } else {
      std::fprintf(stderr, "usage: %s [--port N] [--tls CERT.pem KEY.pem] [--close-delimited]\n", argv[0]);
      return 2;
    }
  }
  kvtest::LocalChatService service;
  kvtest::ServiceScript script;
  script.body = kvtest::SseComment("local sample service") +
                kvtest::SseStream({"《本地示例服务》\n", "这是本地示例服务写的一段文字，", "用来演示墨隼如何逐段接收回复。\n",
                                   "它不是语言模型：每次都回答同样的内容。\n", "Korvalin sample text, streamed in small pieces."});
  script.pieceSize = 24;
  script.pieceDelayMs = 40;
  script.closeDelimited = closeDelimited;
  service.SetScript(script);
  if (!service.Start(port, cert, key)) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("local sample service: %s (Ctrl+C to stop)\n", service.Url().c_str());
  std::fflush(stdout);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  service.Stop();
  return 0;
}
