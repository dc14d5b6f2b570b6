// Stream processing: a 16 KB answer of mixed Chinese and ASCII, delivered in
// 1-byte, 64-byte and 16 KB pieces through the real write callback, against a
// plain line split of the same bytes. Bytes per second count the stream's bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "ai/chat_channel.h"
#include "ai/engine_slot.h"
#include "local_chat_service.h"

namespace {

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
  if (kv::AllocateSlotTables() != 0) {
    state.SkipWithError("no slot tables");
    return;
  }
  kv::ClearSlots(1);
  int slot = kv::CreateSlot(1, "bench");
  std::string stream = Stream();
  for (auto _ : state) {
    auto rx = std::make_unique<kv::StreamReceiver>();
    kv::ChatChannel& ch = kv::Channel(1);
    ch.answer[0] = '\0';
    ch.answerLen = 0;
    rx->channel = &ch;
    rx->slotIndex = slot;
    for (size_t pos = 0; pos < stream.size(); pos += piece) {
      size_t n = std::min(piece, stream.size() - pos);
      kv::OnChunk(stream.data() + pos, 1, n, rx.get());
    }
    benchmark::DoNotOptimize(ch.answerLen);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["answer_bytes"] = static_cast<double>(kv::Channel(1).answerLen);
  state.counters["stream_bytes"] = static_cast<double>(stream.size());
  state.counters["answers_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  kv::ClearSlots(1);
}
BENCHMARK(FeedStream)->Arg(1)->Arg(64)->Arg(16384);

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
