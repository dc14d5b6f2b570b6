// GBK <-> UTF-8 / Unicode conversion speed on a page of mixed Chinese and ASCII text
// (the size of a long reply: about 8,000 characters).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/encoding.h"

namespace kv {
namespace {

std::string MixedGbk() {
  // "中文内容，" and an ASCII run, repeated.
  std::string unit =
      "\xD6\xD0\xCE\xC4\xC4\xDA\xC8\xDD\xA3\xAC"
      "Korvalin 3.1 ";
  std::string s;
  while (s.size() < 12000) s += unit;
  return s;
}

void BM_GbkToUnicode(benchmark::State& state) {
  const std::string gbk = MixedGbk();
  for (auto _ : state) benchmark::DoNotOptimize(GbkToUnicode(gbk));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gbk.size()));
}

void BM_GbkToUtf8(benchmark::State& state) {
  const std::string gbk = MixedGbk();
  for (auto _ : state) benchmark::DoNotOptimize(GbkToUtf8(gbk));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gbk.size()));
}

void BM_Utf8ToGbk(benchmark::State& state) {
  const std::string utf8 = GbkToUtf8(MixedGbk());
  for (auto _ : state) benchmark::DoNotOptimize(Utf8ToGbk(utf8));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(utf8.size()));
}

BENCHMARK(BM_GbkToUnicode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GbkToUtf8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Utf8ToGbk)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kv

BENCHMARK_MAIN();
