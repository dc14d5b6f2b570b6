// Finding near-copies among the articles: MinHash signatures over character
// 5-grams of the folded text, banded locality-sensitive hashing over the current
// day's full signatures, and one-bit sketches (16 bytes an article) of the earlier
// days scanned whole.
//
// A signature value is the least of one hash function over all the text's 5-grams;
// two texts agree on a value with a chance equal to the Jaccard similarity of their
// 5-gram sets, so the share of equal values estimates it. A sketch keeps the lowest
// bit of each value: two bits agree with a chance of (1 + J) / 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ai/article_text.h"

namespace kv {

inline constexpr int kSignatureValues = 128;
inline constexpr int kShingleChars = 5;
// A text with fewer 5-grams than this has no signature and is compared with nothing.
inline constexpr int kMinShingles = 8;
// Locality-sensitive bands: 32 bands of 4 values. Two articles become candidates
// when they agree on all four values of one band: at a similarity of 0.7 that
// happens with a chance above 0.999, at 0.2 with a chance of about 0.05.
inline constexpr int kBandRows = 4;
inline constexpr int kBands = kSignatureValues / kBandRows;

struct MinHashSignature {
  uint32_t v[kSignatureValues];
};

// The earlier days' form: the lowest bit of every value.
struct ArchivedSketch {
  uint64_t bits[2];
};
static_assert(sizeof(ArchivedSketch) == 16);

// The signature of folded text; false (and *out untouched) when it has fewer than
// kMinShingles 5-grams.
[[nodiscard]] bool ComputeSignature(const FoldedText& text, MinHashSignature* out);

// The share of equal values: the estimated Jaccard similarity.
double SignatureSimilarity(const MinHashSignature& a, const MinHashSignature& b);

ArchivedSketch SketchOf(const MinHashSignature& s);
// The similarity estimated from two sketches (2 x the share of equal bits - 1), at
// least 0.
double SketchSimilarity(const ArchivedSketch& a, const ArchivedSketch& b);

// The exact Jaccard similarity of two texts' 5-gram sets (for measuring the
// estimate; 0 when either has no 5-gram).
double ShingleJaccard(const FoldedText& a, const FoldedText& b);

// Where a match was found.
struct NearCopyHit {
  double similarity = 0;
  bool today = false;
  uint32_t entry = 0;  // today: the entry number; earlier days: the sketch number
};

// Today's signatures (with their bands) and the earlier days' sketches.
class NearCopyIndex {
 public:
  // Today's entries are numbered from 0 in the order they were added.
  uint32_t AddToday(const MinHashSignature& s);
  uint32_t AddArchived(const ArchivedSketch& s);
  // Turns today's entries into sketches (a new day begins); returns how many.
  size_t ArchiveToday();
  void Clear();

  size_t TodayCount() const { return signatures_.size(); }
  size_t ArchivedCount() const { return sketches_.size(); }
  // Memory held for an archived entry: its sketch.
  static constexpr size_t kArchivedEntryBytes = sizeof(ArchivedSketch);
  // Gives back the room the sketches grew into beyond what they hold (after the
  // earlier days are read).
  void TrimArchived();
  // What the earlier days' sketches hold in memory (their vector's whole room).
  size_t ArchivedBytes() const { return sketches_.capacity() * sizeof(ArchivedSketch); }

  // The most similar entry at or above the threshold: today's candidates from the
  // bands, then every earlier sketch. False when there is none.
  [[nodiscard]] bool FindNearest(const MinHashSignature& s, double threshold, NearCopyHit* hit);

 private:
  static uint64_t BandKey(const uint32_t* values, int band);
  void Link(uint32_t entry);
  void Rehash(size_t buckets);

  std::vector<MinHashSignature> signatures_;
  std::vector<uint32_t> heads_;  // kBands x bucket count: first entry + 1, 0 none
  std::vector<uint32_t> next_;   // entries x kBands: the next entry + 1 in the chain
  size_t bucketMask_ = 0;
  std::vector<uint32_t> seen_;  // per entry: the query that last looked at it
  uint32_t query_ = 0;
  std::vector<ArchivedSketch> sketches_;
};

}  // namespace kv
