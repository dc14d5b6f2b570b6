/*
 * Finds the stored article most like a new one by comparing short fingerprints of their 5-grams.
 * ComputeSignature reduces folded text to one minimum per hash function; today's signatures are
 * kept whole and reached through hash chains, one set per band, while archived ones shrink to one
 * bit per value and are searched in full. ArchiveToday turns the first kind into the second, and
 * FindNearest asks both and returns the better match. Nothing here locks, and FindNearest itself
 * writes the visit stamps, so calls on one index must not overlap.
 */
#include "ai/near_copy_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <unordered_set>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace kv {
namespace {

// The hash functions: value i of a 5-gram with the 64-bit hash h is the upper half
// of h * a[i] + b[i] (a[i] odd), one multiply-add per function.
struct Permutations {
  // An odd multiplier maps 64-bit hashes one to one, so distinct hashes stay distinct until the
  // upper half is taken.
  std::array<uint64_t, kSignatureValues> a, b;
};

constexpr uint64_t SplitMix(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

constexpr Permutations MakePermutations() {
  Permutations p{};
  uint64_t state = 0x4B6F7276616C696Eull;  // fixed: stored signatures stay comparable
  for (int i = 0; i < kSignatureValues; ++i) {
    p.a[i] = SplitMix(&state) | 1;
    p.b[i] = SplitMix(&state);
  }
  return p;
}

constexpr Permutations kPerm = MakePermutations();

uint64_t ShingleHash(const char16_t* p) { return XXH3_64bits(p, kShingleChars * sizeof(char16_t)); }

// The sketch that differs from `mine` in the fewest bits (its index; *differ gets
// the count). The loop is the same twice: once for processors with a population
// count instruction, chosen at run time, and once portable.
template <class Popcount>
inline size_t NearestSketchLoop(const ArchivedSketch& mine, const ArchivedSketch* all, size_t n, int* differ,
                                Popcount popcount) {
  // One more than the largest possible difference, so the first sketch is always taken and an
  // empty list can be told by the count. Ties keep the earliest.
  int best = kSignatureValues + 1;
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    const int d = popcount(mine.bits[0] ^ all[i].bits[0]) + popcount(mine.bits[1] ^ all[i].bits[1]);
    if (d < best) {
      best = d;
      at = i;
    }
  }
  *differ = best;
  return at;
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("popcnt"))) size_t NearestSketchPopcnt(const ArchivedSketch& mine, const ArchivedSketch* all,
                                                             size_t n, int* differ) {
  return NearestSketchLoop(mine, all, n, differ, [](uint64_t x) { return __builtin_popcountll(x); });
}
#endif

size_t NearestSketch(const ArchivedSketch& mine, const ArchivedSketch* all, size_t n, int* differ) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  static const bool hasPopcnt = __builtin_cpu_supports("popcnt");
  if (hasPopcnt) return NearestSketchPopcnt(mine, all, n, differ);
#endif
  return NearestSketchLoop(mine, all, n, differ, [](uint64_t x) { return std::popcount(x); });
}

}  // namespace

bool ComputeSignature(const FoldedText& text, MinHashSignature* out) {
  if (text.size() < static_cast<size_t>(kShingleChars)) return false;
  const size_t shingles = text.size() - kShingleChars + 1;
  if (shingles < static_cast<size_t>(kMinShingles)) return false;
  uint32_t mins[kSignatureValues];
  std::fill(std::begin(mins), std::end(mins), UINT32_MAX);
  for (size_t i = 0; i < shingles; ++i) {
    const uint64_t h = ShingleHash(text.data() + i);
    for (int k = 0; k < kSignatureValues; ++k) {
      const auto v = static_cast<uint32_t>((h * kPerm.a[k] + kPerm.b[k]) >> 32);
      // Repeated 5-grams change nothing, since only the minimum counts. Two texts have the same
      // minimum with a probability of about the share of distinct 5-grams they have in common.
      mins[k] = v < mins[k] ? v : mins[k];
    }
  }
  std::memcpy(out->v, mins, sizeof mins);
  return true;
}

double SignatureSimilarity(const MinHashSignature& a, const MinHashSignature& b) {
  int equal = 0;
  for (int k = 0; k < kSignatureValues; ++k) equal += a.v[k] == b.v[k];
  return static_cast<double>(equal) / kSignatureValues;
}

ArchivedSketch SketchOf(const MinHashSignature& s) {
  ArchivedSketch out{};
  // Equal values give equal bits. Value 70 lands in word 1, bit 6.
  for (int k = 0; k < kSignatureValues; ++k) out.bits[k / 64] |= static_cast<uint64_t>(s.v[k] & 1u) << (k % 64);
  return out;
}

double SketchSimilarity(const ArchivedSketch& a, const ArchivedSketch& b) {
  const int differ = std::popcount(a.bits[0] ^ b.bits[0]) + std::popcount(a.bits[1] ^ b.bits[1]);
  const double agree = static_cast<double>(kSignatureValues - differ) / kSignatureValues;
  // Values that differ still agree in their lowest bit about half the time, so agree is about s +
  // (1 - s) / 2, and solving for s gives this. With a quarter of the bits differing, agree is 0.75
  // and the result 0.5; an agreement below one half would come out negative and becomes 0.
  return std::max(0.0, 2 * agree - 1);
}

double ShingleJaccard(const FoldedText& a, const FoldedText& b) {
  auto set = [](const FoldedText& t) {
    std::unordered_set<uint64_t> s;
    for (size_t i = 0; i + kShingleChars <= t.size(); ++i) s.insert(ShingleHash(t.data() + i));
    return s;
  };
  const auto sa = set(a), sb = set(b);
  if (sa.empty() || sb.empty()) return 0;
  size_t both = 0;
  for (uint64_t h : sa) both += sb.count(h);
  return static_cast<double>(both) / static_cast<double>(sa.size() + sb.size() - both);
}

// [SECTION] index
uint64_t NearCopyIndex::BandKey(const uint32_t* values, int band) {
  return XXH3_64bits_withSeed(values + band * kBandRows, kBandRows * sizeof(uint32_t), static_cast<uint64_t>(band));
}

void NearCopyIndex::Link(uint32_t entry) {
  const uint32_t* v = signatures_[entry].v;
  for (int band = 0; band < kBands; ++band) {
    // The mask picks a bucket only because the bucket count is a power of two; each band has its
    // own stretch of heads_. Links hold entry + 1, so that 0 can end a chain.
    uint32_t& head = heads_[band * (bucketMask_ + 1) + (BandKey(v, band) & bucketMask_)];
    next_[static_cast<size_t>(entry) * kBands + band] = head;
    head = entry + 1;
  }
}

void NearCopyIndex::Rehash(size_t buckets) {
  bucketMask_ = buckets - 1;
  heads_.assign(buckets * kBands, 0);
  for (uint32_t e = 0; e < signatures_.size(); ++e) Link(e);
}

uint32_t NearCopyIndex::AddToday(const MinHashSignature& s) {
  const auto entry = static_cast<uint32_t>(signatures_.size());
  signatures_.push_back(s);
  // Must grow before linking, since Link writes here. The first entry gets 64 buckets, and the
  // 65th brings 256: twice 65, rounded up to a power of two.
  next_.resize(signatures_.size() * kBands);
  seen_.push_back(0);
  // About one entry a bucket: chains stay short whatever the day's size.
  if (signatures_.size() > bucketMask_ + 1 || heads_.empty())
    Rehash(std::bit_ceil(std::max<size_t>(64, signatures_.size() * 2)));
  else
    Link(entry);
  return entry;
}

uint32_t NearCopyIndex::AddArchived(const ArchivedSketch& s) {
  sketches_.push_back(s);
  return static_cast<uint32_t>(sketches_.size() - 1);
}

void NearCopyIndex::TrimArchived() { sketches_.shrink_to_fit(); }

size_t NearCopyIndex::ArchiveToday() {
  const size_t n = signatures_.size();
  // Appended in entry order: with 100 sketches held, today's entry 3 becomes sketch 103, and
  // indices returned earlier by AddToday no longer apply.
  for (const MinHashSignature& s : signatures_) sketches_.push_back(SketchOf(s));
  signatures_.clear();
  signatures_.shrink_to_fit();
  next_.clear();
  next_.shrink_to_fit();
  seen_.clear();
  heads_.clear();
  bucketMask_ = 0;
  return n;
}

void NearCopyIndex::Clear() {
  ArchiveToday();
  sketches_.clear();
  sketches_.shrink_to_fit();
}

bool NearCopyIndex::FindNearest(const MinHashSignature& s, double threshold, NearCopyHit* hit) {
  NearCopyHit best;
  bool found = false;
  if (!signatures_.empty()) {
    if (++query_ == 0) {  // the stamps wrapped: start them again
      std::fill(seen_.begin(), seen_.end(), 0);
      query_ = 1;
    }
    const size_t buckets = bucketMask_ + 1;
    // Only entries equal to s in at least one whole band are compared, so a copy that differs
    // somewhere in each band is not found here.
    for (int band = 0; band < kBands; ++band) {
      const uint32_t* mine = s.v + band * kBandRows;
      for (uint32_t link = heads_[band * buckets + (BandKey(s.v, band) & bucketMask_)]; link != 0;
           link = next_[static_cast<size_t>(link - 1) * kBands + band]) {
        const uint32_t e = link - 1;
        if (seen_[e] == query_) continue;
        // Another band key may share the bucket: only a real band match is a candidate.
        if (std::memcmp(signatures_[e].v + band * kBandRows, mine, kBandRows * sizeof(uint32_t)) != 0) continue;
        // Stamped only after a real band match, so an entry that merely shared a bucket can still
        // qualify in a later band.
        seen_[e] = query_;
        const double sim = SignatureSimilarity(s, signatures_[e]);
        if (sim >= threshold && (!found || sim > best.similarity)) {
          best = NearCopyHit{sim, true, e};
          found = true;
        }
      }
    }
  }
  if (!sketches_.empty()) {
    // Every sketch is looked at: 16 bytes and two population counts each.
    const ArchivedSketch mine = SketchOf(s);
    // The similarity formula turned round: a threshold of 0.5 lets a quarter of the bits differ.
    // The tiny addition keeps a whole number that came out just below itself from being cut to one
    // less.
    const int maxDiffer = static_cast<int>((1.0 - threshold) / 2 * kSignatureValues + 1e-9);
    int bestDiffer = kSignatureValues + 1;
    const size_t bestAt = NearestSketch(mine, sketches_.data(), sketches_.size(), &bestDiffer);
    if (bestDiffer <= maxDiffer) {
      const double sim = SketchSimilarity(mine, sketches_[bestAt]);
      // On a tie today's article stays.
      if (!found || sim > best.similarity) {
        best = NearCopyHit{sim, false, static_cast<uint32_t>(bestAt)};
        found = true;
      }
    }
  }
  if (found) *hit = best;
  return found;
}

}  // namespace kv
