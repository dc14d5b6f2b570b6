// Stream processing: a 16 KB answer of mixed Chinese and ASCII, delivered in
// 1-byte, 64-byte and 16 KB pieces through the real write callback, against a
// plain line split of the same bytes. Bytes per second count the stream's bytes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ai/article_file.h"
#include "ai/chat_channel.h"
#include "ai/engine_cycle.h"
#include "ai/engine_slot.h"
#include "ai/service_settings.h"
#include "ai/writing_options.h"
#include "local_chat_service.h"
#include "platform/clock.h"
#include "platform/encoding.h"
#include "support/writing_fixture.h"

namespace {

using kvtest::E;
using kvtest::W;

// About 16 KB of answer text, in events of a few characters as services send them.
const std::string& Stream() {
  static const std::string s = [] {
    std::vector<std::string> parts;
    size_t total = 0;
    const char* words[] = {"墨隼", "写作", " copy ", "夜拍", "清晰，", "battery ", "续航。\n", "Korvalin "};
    for (int i = 0; total < 16384; ++i) {
      std::string w = words[i % 8];
      total += w.size();
      parts.push_back(w);
    }
    return kvtest::SseStream(parts);
  }();
  return s;
}

void FeedStream(benchmark::State& state) {
  const size_t piece = static_cast<size_t>(state.range(0));
  kvtest::FreshWriting writing;
  if (kv::AllocateSlotTables(W()) != 0) {
    state.SkipWithError("no slot tables");
    return;
  }
  int slot = kv::CreateSlot(E(1), "bench");
  std::string stream = Stream();
  for (auto _ : state) {
    auto rx = std::make_unique<kv::StreamReceiver>();
    kv::ChatChannel& ch = E(1).channel;
    ch.answer[0] = '\0';
    ch.answerLen = 0;
    rx->engine = &E(1);
    rx->textLock = &W().textLock;
    rx->slotIndex = slot;
    for (size_t pos = 0; pos < stream.size(); pos += piece) {
      size_t n = std::min(piece, stream.size() - pos);
      kv::OnChunk(stream.data() + pos, 1, n, rx.get());
    }
    benchmark::DoNotOptimize(ch.answerLen);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["answer_bytes"] = static_cast<double>(E(1).channel.answerLen);
  state.counters["stream_bytes"] = static_cast<double>(stream.size());
  state.counters["answers_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(FeedStream)->Arg(1)->Arg(64)->Arg(16384);

double ResidentMb() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Memory after 500 articles from a fast local service, written by one engine
// through the whole cycle (slot, prompt, request, stream, title, article file).
// Counters: resident MB before and after, and the slot tables' share (every used
// slot is a whole 86,026-byte record).
void RssAfter500Articles(benchmark::State& state) {
  namespace fs = std::filesystem;
  kvtest::FreshWriting writing;
  if (kv::InitNetwork() != 0 || kv::AllocateSlotTables(W()) != 0) {
    state.SkipWithError("no network library or slot tables");
    return;
  }
  const fs::path dir = fs::temp_directory_path() / ("kv_rss_" + std::to_string(::getpid()));
  fs::create_directories(dir / "scene");
  (void)kv::SaveWritingOptions(kv::Utf8ToGbk("墨隼手机\n"), kv::Utf8ToGbk("夜拍\n"), kv::Utf8ToGbk("影像\n"), "",
                               (dir / "scene").string());
  kv::SetTextPath(W(), (dir / "text").string());
  fs::create_directories(dir / "text");
  kvtest::LocalChatService service;
  service.Start();
  std::vector<std::string> parts;
  for (int i = 0; i < 100; ++i) parts.push_back("夜拍清晰，续航持久。");  // about 2 KB an article
  kvtest::ServiceScript script;
  script.body = kvtest::SseStream(parts);
  service.SetScript(script);
  kv::ServiceSettings settings;
  settings.url = service.Url();
  settings.keys = {"bench-key"};
  kv::SetServiceSettings(settings);

  for (auto _ : state) {
    const double before = ResidentMb();
    int written = 0;
    while (written < 500) {
      E(1).cycle.startRequest = 1;
      kv::CycleEvent ev = kv::EngineCycleStep(W(), E(1), kv::MonotonicMs());
      while (ev != kv::CycleEvent::Finished && ev != kv::CycleEvent::Failed) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        ev = kv::EngineCycleStep(W(), E(1), kv::MonotonicMs());
      }
      if (ev == kv::CycleEvent::Failed) {
        state.SkipWithError("a request failed");
        break;
      }
      ++written;
    }
    const double after = ResidentMb();
    state.counters["rss_before_mb"] = before;
    state.counters["rss_after_mb"] = after;
    state.counters["slot_tables_mb"] = 500.0 * sizeof(kv::EngineSlot) / (1024.0 * 1024.0);
  }
  kv::StopRequests(W());
  service.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(RssAfter500Articles)->Iterations(1)->Unit(benchmark::kMillisecond);

// A table that is full keeps writing: each new article drops the oldest finished
// slot, which moves the 998 slots after it down. Time per drop-and-create, and the
// resident memory once the table has been cycled through twice: a slot holds a
// 600-byte prompt and a 4,000-byte reply, so the used pages are about 16 KB a
// slot, 16 MB for the table; moving whole slots would make all 86 MB resident.
void FullTableDropsItsOldest(benchmark::State& state) {
  kvtest::FreshWriting writing;
  if (kv::AllocateSlotTables(W()) != 0) {
    state.SkipWithError("no slot tables");
    return;
  }
  const std::string prompt(600, 'p'), reply(4000, 'r');
  auto create = [&] {
    const int i = kv::CreateSlot(E(1), "title");
    if (i < 0) return;
    kv::EngineSlot& s = kv::Slot(E(1), i);
    std::memcpy(s.prompt, prompt.c_str(), prompt.size() + 1);
    std::memcpy(s.reply, reply.c_str(), reply.size() + 1);
    kv::StoreSlotState(s, kv::kSlotFinished);
  };
  const double before = ResidentMb();
  while (kv::SlotCount(E(1)) < kv::kSlotsPerEngine) create();
  for (auto _ : state) {
    (void)kv::DeleteSlot(E(1), 0);
    create();
  }
  state.counters["rss_growth_mb"] = ResidentMb() - before;
  state.counters["table_used_mb"] = kv::kSlotsPerEngine * 4.0 * 4096 / (1024.0 * 1024.0);
}
BENCHMARK(FullTableDropsItsOldest)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The floor: only finding the line ends of the same bytes, in the same pieces.
void PlainLineSplit(benchmark::State& state) {
  const size_t piece = static_cast<size_t>(state.range(0));
  std::string stream = Stream();
  for (auto _ : state) {
    size_t lines = 0;
    for (size_t pos = 0; pos < stream.size(); pos += piece) {
      size_t n = std::min(piece, stream.size() - pos);
      const char* p = stream.data() + pos;
      const char* end = p + n;
      while ((p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr) {
        ++lines;
        ++p;
      }
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(PlainLineSplit)->Arg(1)->Arg(64)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
