#include "ai/near_copy_store.h"

#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "ai/article_file.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/log.h"

namespace kv {
namespace {

std::string IndexPath(const std::string& dayFolderGbk) { return dayFolderGbk + "/" + Utf8ToGbk(kDayIndexFileUtf8); }
std::string ReviewFolder(const std::string& dayFolderGbk) {
  return dayFolderGbk + "/" + Utf8ToGbk(ShelfFolderUtf8(ArticleShelf::Review));
}

uint64_t CheckOf(const NearCopyRecord& r) { return XXH64(&r, offsetof(NearCopyRecord, check), 0); }

// An article file the index can hold: a ".txt" whose name fits a record. A longer
// name is none of the program's and is neither indexed nor counted, so one such
// file never makes the day look damaged.
bool IsArticleName(const std::string& name) {
  return name.size() > 4 && name.size() < kDayIndexNameSize && name.compare(name.size() - 4, 4, ".txt") == 0;
}

// The article files of one folder, bounded.
std::vector<std::string> ArticleNames(const std::string& folderGbk) {
  std::vector<std::string> names;
  for (std::string& n : ListFolderFiles(folderGbk, kMaxDayIndexRecords))
    if (IsArticleName(n)) names.push_back(std::move(n));
  return names;
}

}  // namespace

NearCopyRecord MakeNearCopyRecord(const MinHashSignature& s, IndexedShelf shelf, const std::string& nameGbk) {
  NearCopyRecord r;
  std::memset(&r, 0, sizeof r);
  r.magic = kDayIndexMagic;
  r.version = kDayIndexVersion;
  r.shelf = static_cast<uint16_t>(shelf);
  CopyGbkField(r.name, sizeof r.name, nameGbk.data(), nameGbk.size());
  std::memcpy(r.values, s.v, sizeof r.values);
  r.check = CheckOf(r);
  return r;
}

bool NearCopyRecordValid(const NearCopyRecord& r) {
  if (r.magic != kDayIndexMagic || r.version != kDayIndexVersion) return false;
  if (r.shelf > static_cast<uint16_t>(IndexedShelf::Review)) return false;
  const size_t len = strnlen(r.name, sizeof r.name);
  if (len == 0 || len == sizeof r.name) return false;
  if (std::memchr(r.name, '/', len) || std::memchr(r.name, '\\', len)) return false;
  return r.check == CheckOf(r);
}

MinHashSignature RecordSignature(const NearCopyRecord& r) {
  MinHashSignature s;
  std::memcpy(s.v, r.values, sizeof s.v);
  return s;
}

size_t CountIndexedArticles(const std::string& dayFolderGbk) {
  return ArticleNames(dayFolderGbk).size() + ArticleNames(ReviewFolder(dayFolderGbk)).size();
}

DayIndexState ReadDayIndex(const std::string& dayFolderGbk, std::vector<NearCopyRecord>* out) {
  out->clear();
  const std::string path = IndexPath(dayFolderGbk);
  if (!FileExists(path)) return DayIndexState::Missing;
  std::vector<uint8_t> bytes;
  int rc = ReadFileBounded(path, kMaxDayIndexRecords * sizeof(NearCopyRecord), &bytes);
  if (rc != kIoOk || bytes.size() % sizeof(NearCopyRecord) != 0) return DayIndexState::Damaged;
  const size_t n = bytes.size() / sizeof(NearCopyRecord);
  out->resize(n);
  if (n) std::memcpy(out->data(), bytes.data(), bytes.size());
  for (const NearCopyRecord& r : *out) {
    if (!NearCopyRecordValid(r)) {
      out->clear();
      return DayIndexState::Damaged;
    }
  }
  // An article saved just before a kill, before its record: the files say so.
  if (CountIndexedArticles(dayFolderGbk) != n) return DayIndexState::Stale;
  return DayIndexState::Ok;
}

int AppendDayIndex(const std::string& dayFolderGbk, const NearCopyRecord& r) {
  return AppendToFile(IndexPath(dayFolderGbk), &r, sizeof r);
}

std::vector<NearCopyRecord> RebuildDayIndex(const std::string& dayFolderGbk,
                                            const std::vector<std::string>& phrasesGbk) {
  std::vector<NearCopyRecord> records;
  auto add = [&](const std::string& folder, IndexedShelf shelf) {
    for (const std::string& name : ArticleNames(folder)) {
      if (records.size() >= kMaxDayIndexRecords) break;
      // An article that cannot be read, is over the size read back, or too short
      // for a signature is in the index all the same (with an empty signature that
      // matches nothing), so that the index and the day's files agree.
      MinHashSignature s;
      std::memset(&s, 0, sizeof s);
      std::vector<uint8_t> bytes;
      if (ReadFileBounded(folder + "/" + name, kMaxArticleFileBytes, &bytes) == kIoOk) {
        FoldedText text = FoldArticleText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        RemovePhrases(&text, phrasesGbk);
        if (!ComputeSignature(text, &s)) std::memset(&s, 0, sizeof s);
      }
      records.push_back(MakeNearCopyRecord(s, shelf, name));
    }
  };
  add(dayFolderGbk, IndexedShelf::Kept);
  add(ReviewFolder(dayFolderGbk), IndexedShelf::Review);
  if (WriteFileAtomic(IndexPath(dayFolderGbk), records.data(), records.size() * sizeof(NearCopyRecord)) != kIoOk)
    KV_LOG_WARN("near copies: could not write the rebuilt index (%zu articles)", records.size());
  return records;
}

bool ReadDayIndexRecord(const std::string& dayFolderGbk, size_t n, NearCopyRecord* out) {
  std::vector<uint8_t> bytes;
  if (ReadFileBounded(IndexPath(dayFolderGbk), kMaxDayIndexRecords * sizeof(NearCopyRecord), &bytes) != kIoOk)
    return false;
  if ((n + 1) * sizeof(NearCopyRecord) > bytes.size()) return false;
  std::memcpy(out, bytes.data() + n * sizeof(NearCopyRecord), sizeof *out);
  return NearCopyRecordValid(*out);
}

}  // namespace kv
