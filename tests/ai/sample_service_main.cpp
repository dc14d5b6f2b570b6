// korvalin_sample_service: a local sample chat service, so the program can be seen
// writing without an account. It answers every request with a made-up article of
// its own, streamed in small pieces. Not a language model.
//
//   korvalin_sample_service [--port N] [--tls CERT.pem KEY.pem] [--close-delimited]
//                           [--quirk NAME | --list-quirks] [--slow MS]
//
// --quirk NAME answers every request the way one service's documented accent does
// (a reasoning model, a content-filter end, an error inside the stream, a balance
// answer...); --list-quirks lists them with the document each comes from. --slow
// pauses MS milliseconds between pieces (to watch a reasoning answer arrive).
//
// --close-delimited ends each answer by closing the connection instead of chunking
// it (for the Windows build under wine, whose WinHTTP hands chunks on one late).
//
// Then point the program at it (service.cfg in the working directory):
//   url=http://127.0.0.1:N/v1/chat/completions
//   key=local-sample        (any key; the sample service does not check it)
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "local_chat_service.h"
#include "support/chinese_corpus.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  int port = 8089;
  std::string cert, key;
  bool closeDelimited = false;
  const kvtest::ServiceQuirk* quirk = nullptr;
  int slowMs = 40;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--tls") && i + 2 < argc) {
      cert = argv[++i];
      key = argv[++i];
    } else if (!std::strcmp(argv[i], "--close-delimited")) {
      closeDelimited = true;
    } else if (!std::strcmp(argv[i], "--slow") && i + 1 < argc) {
      slowMs = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--list-quirks")) {
      for (const kvtest::ServiceQuirk& q : kvtest::ServiceQuirks())
        std::printf("%-24s %-18s %s\n", q.name, q.service, q.document);
      return 0;
    } else if (!std::strcmp(argv[i], "--quirk") && i + 1 < argc) {
      quirk = kvtest::FindQuirk(argv[++i]);
      if (!quirk) {
        std::fprintf(stderr, "no quirk named %s (see --list-quirks)\n", argv[i]);
        return 2;
      }
    } else {
      std::fprintf(stderr,
                   "usage: %s [--port N] [--tls CERT.pem KEY.pem] [--close-delimited] [--quirk NAME | --list-quirks] "
                   "[--slow MS]\n",
                   argv[0]);
      return 2;
    }
  }
  kvtest::LocalChatService service;
  // Each answer is an article of its own, long enough to count and no near-copy of
  // the last one, so the program keeps and counts what the sample service writes.
  std::atomic<uint32_t> served{0};
  service.SetScriptFunction([&](const kvtest::ReceivedRequest& request) {
    if (quirk) {
      kvtest::ServiceScript script = quirk->script(request, ++served);
      if (script.pieceSize == 0) script.pieceSize = 48;
      script.pieceDelayMs = slowMs;
      script.closeDelimited = closeDelimited;
      return script;
    }
    std::vector<std::string> pieces = kvtest::CorpusAnswer("《本地示例服务》\n", ++served);
    pieces.insert(pieces.begin() + 1, "这是本地示例服务写的文字，用来演示墨隼如何逐段接收回复；它不是语言模型。\n");
    pieces.push_back("Korvalin sample text, streamed in small pieces.");
    kvtest::ServiceScript script;
    script.body = kvtest::SseComment("local sample service") + kvtest::SseStream(pieces);
    script.pieceSize = 24;
    script.pieceDelayMs = slowMs;
    script.closeDelimited = closeDelimited;
    return script;
  });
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
