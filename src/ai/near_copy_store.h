// The per-day file of article signatures, "查重索引.dat" in the day folder: one
// fixed-size record per article that later articles are compared with, appended
// as each article is saved. Each record carries a check value over its bytes, so a
// record cut short by a kill or damaged on disk is seen as such; an index that is
// damaged, missing or out of step with the day's articles is rebuilt from the
// article files themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ai/near_copy_index.h"

namespace kv {

inline constexpr const char* kDayIndexFileUtf8 = "查重索引.dat";
inline constexpr uint32_t kDayIndexMagic = 0x434E564Bu;  // "KVNC"
inline constexpr uint16_t kDayIndexVersion = 1;
inline constexpr size_t kDayIndexNameSize = 48;
// At most this many records are read from one day's index (or articles from one
// day's folders when it is rebuilt).
inline constexpr size_t kMaxDayIndexRecords = 100000;
// An article file larger than this is not read back when an index is rebuilt.
inline constexpr size_t kMaxArticleFileBytes = 1u << 20;

// Where an indexed article lies in its day folder.
enum class IndexedShelf : uint16_t { Kept = 0, Review = 1 };

#pragma pack(push, 1)
struct NearCopyRecord {
  uint32_t magic;                // kDayIndexMagic
  uint16_t version;              // kDayIndexVersion
  uint16_t shelf;                // IndexedShelf
  char name[kDayIndexNameSize];  // the article's file name (GBK), zero-terminated
  uint32_t values[kSignatureValues];
  uint64_t check;  // XXH64 of all the bytes before it
};
#pragma pack(pop)
static_assert(sizeof(NearCopyRecord) == 576);
static_assert(offsetof(NearCopyRecord, shelf) == 6);
static_assert(offsetof(NearCopyRecord, name) == 8);
static_assert(offsetof(NearCopyRecord, values) == 56);
static_assert(offsetof(NearCopyRecord, check) == 568);

NearCopyRecord MakeNearCopyRecord(const MinHashSignature& s, IndexedShelf shelf, const std::string& nameGbk);
// The record's magic, version, shelf, name and check value are all sound.
bool NearCopyRecordValid(const NearCopyRecord& r);
MinHashSignature RecordSignature(const NearCopyRecord& r);

enum class DayIndexState {
  Ok,
  Missing,  // no index file
  Damaged,  // a record failed its check, or the file is cut inside a record
  Stale,    // sound, but not the day's articles (some written after it, or removed)
};

// The articles an index covers: the .txt files of the day folder and of its "待审"
// subfolder (GBK names, the latter with its subfolder).
size_t CountIndexedArticles(const std::string& dayFolderGbk);

// Reads the day's index (records bounded by kMaxDayIndexRecords) and says whether
// it can be used as it is.
DayIndexState ReadDayIndex(const std::string& dayFolderGbk, std::vector<NearCopyRecord>* out);

// Appends one record (the article was saved before).
[[nodiscard]] int AppendDayIndex(const std::string& dayFolderGbk, const NearCopyRecord& r);

// Reads the day's articles again, computes their signatures without the phrases,
// and replaces the index whole (temporary file, rename). Returns the records.
std::vector<NearCopyRecord> RebuildDayIndex(const std::string& dayFolderGbk,
                                            const std::vector<std::string>& phrasesGbk);

// Record `n` of a day's index, read alone (for a match among earlier days).
[[nodiscard]] bool ReadDayIndexRecord(const std::string& dayFolderGbk, size_t n, NearCopyRecord* out);

}  // namespace kv
