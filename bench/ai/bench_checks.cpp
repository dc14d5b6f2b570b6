// The checks a finished article goes through, on one core: the near-copy check of
// a 2,000-character article against 100,000 signatures of today (banded) and
// against 100,000 sketches of earlier days (scanned whole), the advertising-law
// scan of 2,000 characters against 1,000 terms, and the memory an archived article
// keeps. References in the same run: a copy and a plain 64-bit hash of the same
// article's bytes. Before the benchmarks, the accuracy table: near-copy decisions
// at the default threshold on generated pairs of known exact 5-gram similarity.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "ai/article_text.h"
#include "ai/forbidden_terms.h"
#include "ai/near_copy_index.h"
#include "platform/encoding.h"
#include "support/chinese_corpus.h"

namespace {

constexpr double kThreshold = 0.7;
constexpr size_t kIndexSize = 100000;

// A 2,000-character article (GBK).
const std::string& Article() {
  static const std::string a = [] {
    std::mt19937 rng(2025);
    std::string gbk = kvtest::CorpusGbk(kvtest::CorpusArticle(rng, 2200), "《两千字的文章》");
    // Exactly 2,000 characters: cut by characters, not bytes.
    size_t bytes = 0, chars = 0;
    while (bytes < gbk.size() && chars < 2000) {
      bytes += static_cast<unsigned char>(gbk[bytes]) >= 0x81 ? 2 : 1;
      ++chars;
    }
    return gbk.substr(0, bytes);
  }();
  return a;
}

kv::MinHashSignature SignatureOf(const std::string& gbk) {
  kv::MinHashSignature s{};
  (void)kv::ComputeSignature(kv::FoldArticleText(gbk), &s);
  return s;
}

// 100,000 signatures of real-looking short articles (200 characters each: they
// share the corpus's common words the way a day's articles on one theme do).
const std::vector<kv::MinHashSignature>& IndexSignatures() {
  static const std::vector<kv::MinHashSignature> v = [] {
    std::vector<kv::MinHashSignature> out;
    out.reserve(kIndexSize);
    std::mt19937 rng(7);
    for (size_t i = 0; i < kIndexSize; ++i)
      out.push_back(SignatureOf(kvtest::CorpusGbk(kvtest::CorpusArticle(rng, 200))));
    return out;
  }();
  return v;
}

// [SECTION] references
void CopyArticle(benchmark::State& state) {
  const std::string& a = Article();
  std::vector<char> dst(a.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), a.data(), a.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.size()));
}
BENCHMARK(CopyArticle)->Unit(benchmark::kMicrosecond);

void HashArticle(benchmark::State& state) {
  const std::string& a = Article();
  for (auto _ : state) benchmark::DoNotOptimize(XXH3_64bits(a.data(), a.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.size()));
}
BENCHMARK(HashArticle)->Unit(benchmark::kMicrosecond);

// [SECTION] the near-copy check
// Folding, the signature and the look-up: the whole per-article cost.
void CheckArticle(benchmark::State& state, kv::NearCopyIndex& index) {
  const std::string& a = Article();
  for (auto _ : state) {
    kv::MinHashSignature s;
    const bool ok = kv::ComputeSignature(kv::FoldArticleText(a), &s);
    kv::NearCopyHit hit;
    benchmark::DoNotOptimize(ok && index.FindNearest(s, kThreshold, &hit));
  }
  state.counters["index_entries"] = static_cast<double>(index.TodayCount() + index.ArchivedCount());
}

void CheckArticleAgainstToday(benchmark::State& state) {
  kv::NearCopyIndex index;
  for (const auto& s : IndexSignatures()) index.AddToday(s);
  CheckArticle(state, index);
}
BENCHMARK(CheckArticleAgainstToday)->Unit(benchmark::kMicrosecond);

void CheckArticleAgainstEarlierDays(benchmark::State& state) {
  kv::NearCopyIndex index;
  for (const auto& s : IndexSignatures()) index.AddArchived(kv::SketchOf(s));
  index.TrimArchived();  // as opening a day does
  CheckArticle(state, index);
  state.counters["bytes_per_archived_article"] =
      static_cast<double>(index.ArchivedBytes()) / static_cast<double>(index.ArchivedCount());
}
BENCHMARK(CheckArticleAgainstEarlierDays)->Unit(benchmark::kMicrosecond);

// The parts alone: the signature of 2,000 characters, and the look-ups.
void SignatureOfArticle(benchmark::State& state) {
  const kv::FoldedText t = kv::FoldArticleText(Article());
  for (auto _ : state) {
    kv::MinHashSignature s;
    benchmark::DoNotOptimize(kv::ComputeSignature(t, &s));
  }
}
BENCHMARK(SignatureOfArticle)->Unit(benchmark::kMicrosecond);

// [SECTION] the word list
void ScanArticleForTerms(benchmark::State& state) {
  // 1,000 terms of two to four corpus words, as a long word list would hold.
  std::mt19937 rng(3);
  const auto& words = kvtest::CorpusWords();
  std::vector<std::string> terms;
  while (terms.size() < 1000) {
    std::string t;
    for (int n = 2 + static_cast<int>(rng() % 3), i = 0; i < n; ++i) t += words[rng() % words.size()];
    terms.push_back(kv::Utf8ToGbk(t));
  }
  kv::TermScanner scanner;
  scanner.Build(terms);
  const std::string& a = Article();
  size_t found = 0;
  for (auto _ : state) {
    // Folding is part of the scan's cost; all terms are looked for (no early end).
    const auto hits = scanner.Scan(kv::FoldArticleText(a), 1000);
    found = hits.size();
    benchmark::DoNotOptimize(hits.data());
  }
  state.counters["terms"] = static_cast<double>(scanner.TermCount());
  state.counters["terms_found"] = static_cast<double>(found);
}
BENCHMARK(ScanArticleForTerms)->Unit(benchmark::kMicrosecond);

// [SECTION] accuracy
// Pairs: a 600-character article and an edit of it (some of its sentences replaced,
// some characters dropped), whose exact 5-gram Jaccard similarity is computed.
void PrintAccuracyTable() {
  std::mt19937 rng(11);
  struct Bucket {
    int pairs = 0, flaggedFull = 0, flaggedSketch = 0;
    double sumExact = 0, sumFull = 0;
  } buckets[10];
  int highPairs = 0, highFull = 0, highSketch = 0, lowPairs = 0, lowFull = 0, lowSketch = 0;
  for (int i = 0; i < 6000; ++i) {
    const auto base = kvtest::CorpusArticle(rng, 600);
    auto edited = kvtest::CorpusEdit(rng, base, rng() % (base.size() + 1));
    for (int d = static_cast<int>(rng() % 4); d > 0; --d) {  // a few characters dropped
      std::string& s = edited[rng() % edited.size()];
      if (s.size() > 6) s.erase((rng() % (s.size() / 3)) * 3, 3);
    }
    const kv::FoldedText a = kv::FoldArticleText(kvtest::CorpusGbk(base));
    const kv::FoldedText b = kv::FoldArticleText(kvtest::CorpusGbk(edited));
    const double exact = kv::ShingleJaccard(a, b);
    kv::MinHashSignature sa{}, sb{};
    if (!kv::ComputeSignature(a, &sa) || !kv::ComputeSignature(b, &sb)) continue;
    const double full = kv::SignatureSimilarity(sa, sb);
    const double sketch = kv::SketchSimilarity(kv::SketchOf(sa), kv::SketchOf(sb));
    Bucket& k = buckets[std::min(9, static_cast<int>(exact * 10))];
    ++k.pairs;
    k.sumExact += exact;
    k.sumFull += full;
    k.flaggedFull += full >= kThreshold;
    k.flaggedSketch += sketch >= kThreshold;
    if (exact >= 0.8) {
      ++highPairs;
      highFull += full >= kThreshold;
      highSketch += sketch >= kThreshold;
    } else if (exact <= 0.5) {
      ++lowPairs;
      lowFull += full >= kThreshold;
      lowSketch += sketch >= kThreshold;
    }
  }
  std::printf("Near-copy accuracy at threshold %.2f (128 values; sketches: 128 bits)\n", kThreshold);
  std::printf("%-12s %7s %11s %13s %14s %16s\n", "exact J", "pairs", "mean exact", "mean estimate", "flagged (full)",
              "flagged (sketch)");
  for (int i = 0; i < 10; ++i) {
    const Bucket& k = buckets[i];
    if (!k.pairs) continue;
    std::printf("[%.1f, %.1f)   %7d %11.3f %13.3f %13.1f%% %15.1f%%\n", i / 10.0, (i + 1) / 10.0, k.pairs,
                k.sumExact / k.pairs, k.sumFull / k.pairs, 100.0 * k.flaggedFull / k.pairs,
                100.0 * k.flaggedSketch / k.pairs);
  }
  std::printf("recall, exact J >= 0.8 (%d pairs): full %.2f%%, sketch %.2f%%   (need >= 95%%)\n", highPairs,
              100.0 * highFull / std::max(1, highPairs), 100.0 * highSketch / std::max(1, highPairs));
  std::printf("false positives, exact J <= 0.5 (%d pairs): full %.2f%%, sketch %.2f%%   (need <= 1%%)\n\n", lowPairs,
              100.0 * lowFull / std::max(1, lowPairs), 100.0 * lowSketch / std::max(1, lowPairs));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PrintAccuracyTable();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
