// Opening the statistics over a year of history: 365 days of ledger rows (two
// engines writing all day, 1,200 requests a day, about 440,000 rows in 12 month
// files) and their article rows, read into per-day, per-model and per-hour figures.
// The reference in the same run: reading the same files once into memory and
// counting their lines, the least any reader has to do.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ai/price_table.h"
#include "ai/usage_meter.h"
#include "ai/usage_stats.h"
#include "platform/files.h"

namespace {

constexpr int kRowsPerDay = 1200;

struct YearOfLedgers {
  std::string folder;
  kv::LocalTime today;
  std::vector<std::string> files;
  size_t bytes = 0;
  YearOfLedgers() {
    folder = (std::filesystem::temp_directory_path() / "kv_bench_usage_history").string();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    today.year = 2026;
    today.month = 12;
    today.day = 31;
    today.hour = 23;
    const char* models[] = {"deepseek-chat", "qwen-plus", "glm-4.5"};
    const char* results[] = {"kept", "kept", "kept", "kept", "near-copy", "unfinished", "review", "failed"};
    for (int month = 1; month <= 12; ++month) {
      char name[64];
      std::snprintf(name, sizeof name, "/2026-%02d.csv", month);
      std::ofstream ledger(folder + name, std::ios::binary);
      std::snprintf(name, sizeof name, "/articles-2026-%02d.csv", month);
      std::ofstream articles(folder + name, std::ios::binary);
      ledger << kv::LedgerHeader();
      articles << "time,engine,result,failure\n";
      const int days = month == 2 ? 28 : (month == 4 || month == 6 || month == 9 || month == 11) ? 30 : 31;
      for (int day = 1; day <= days; ++day) {
        for (int i = 0; i < kRowsPerDay; ++i) {
          kv::UsageRow r;
          r.when.year = 2026;
          r.when.month = month;
          r.when.day = day;
          r.when.hour = i * 24 / kRowsPerDay;
          r.when.minute = i % 60;
          r.engine = 1 + i % 2;
          r.keyFingerprint = "a1b2c3d4";
          r.promptTokens = 900 + i % 300;
          r.completionTokens = 700 + i % 500;
          r.reported = true;
          r.outcome = i % 50 == 0 ? "http 429" : "ok";
          r.model = models[i % 3];
          r.costYuan = 0.004;
          ledger << kv::LedgerLine(r);
          const char* result = results[i % 8];
          char line[96];
          std::snprintf(line, sizeof line, "2026-%02d-%02d %02d:%02d:00,%d,%s,%s\n", month, day, r.when.hour,
                        r.when.minute, r.engine, result, i % 8 == 7 ? "rate" : "-");
          articles << line;
        }
      }
    }
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      files.push_back(e.path().string());
      bytes += std::filesystem::file_size(e.path());
    }
  }
  ~YearOfLedgers() { std::filesystem::remove_all(folder); }
};

const YearOfLedgers& Year() {
  static const YearOfLedgers y;
  return y;
}

// The statistics view's read: a year of days with hours, models and failures.
void BM_LoadYearOfHistory(benchmark::State& state) {
  const YearOfLedgers& y = Year();
  const kv::PriceTable prices = kv::DefaultPriceTable();
  for (auto _ : state) {
    kv::UsageHistory h = kv::LoadUsageHistory(y.folder, "", y.today, 365, prices);
    benchmark::DoNotOptimize(h.days.data());
    if (h.ledgerRows != 365LL * kRowsPerDay) state.SkipWithError("rows missing");
  }
  state.counters["MB"] = static_cast<double>(y.bytes) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(y.bytes));
}
BENCHMARK(BM_LoadYearOfHistory)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same files read once and their lines counted.
void BM_ReadLedgerFilesOnce(benchmark::State& state) {
  const YearOfLedgers& y = Year();
  for (auto _ : state) {
    size_t lines = 0;
    for (const std::string& f : y.files) {
      std::vector<uint8_t> bytes;
      if (kv::ReadSettingsFile(f, 64u << 20, &bytes) != kv::SettingsFileRead::kOk) state.SkipWithError("unread");
      for (uint8_t b : bytes) lines += b == '\n';
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(y.bytes));
}
BENCHMARK(BM_ReadLedgerFilesOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
