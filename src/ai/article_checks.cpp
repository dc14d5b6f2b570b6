/*
 * Sorts a model's reply onto a shelf before it is saved: unfinished, near copy of a recent
 * article, held for review because of listed terms, or kept; a reply that is too short is not
 * saved. SaveCheckedArticle is the path through the code: OpenDay loads the day's index and the
 * days before it, Judge decides without changing any state, WriteArticle stores the file, and
 * Remember adds it to the index and the counts. The guard's state sits behind one mutex, which the
 * public methods take and the private helpers LoadDay and TitleOfMatch expect to be held already.
 */
#include "ai/article_checks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ai/writing_options.h"
#include "ai/writing_state.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/log.h"

namespace kv {
namespace {

constexpr size_t kMaxSettingsBytes = 64 * 1024;
constexpr size_t kRowTermCount = 3;  // terms named in a row
// In bytes, not characters: a Chinese character takes two in GBK, so this is about 100 of them.
constexpr size_t kResembledTitleMax = 200;

std::string Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

std::string Join(const std::string& folder, const std::string& name) {
  return (!folder.empty() && folder.back() == '/') ? folder + name : folder + "/" + name;
}

std::string DayFolderOf(const std::string& textPath, int32_t date) { return Join(textPath, std::to_string(date)); }

// The first line of a file (GBK), bounded; empty when it cannot be read.
std::string FirstLineOf(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (ReadFileBounded(path, kMaxArticleFileBytes, &bytes) != kIoOk) return std::string();
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t end = text.find('\n');
  if (end == std::string_view::npos) end = text.size();
  // Drops the CR of a CRLF ending; the test for end > 0 covers an empty first line.
  if (end > 0 && text[end - 1] == '\r') --end;
  char buf[kResembledTitleMax + 1];
  size_t n = CopyGbkField(buf, sizeof buf, text.data(), end);
  return std::string(buf, n);
}

// A record's article under its day folder: "name" or "待审/name".
std::string IndexedPath(const NearCopyRecord& r) {
  // strnlen stops at the field's end should a record carry no terminator.
  std::string name(r.name, strnlen(r.name, sizeof r.name));
  if (r.shelf == static_cast<uint16_t>(IndexedShelf::Review))
    return Utf8ToGbk(ShelfFolderUtf8(ArticleShelf::Review)) + "/" + name;
  return name;
}

}  // namespace

// [SECTION] settings
int ParseArticleCheckSettings(std::string_view text, ArticleCheckSettings* out) {
  // Counts the lines that were not applied. A bad line leaves its setting as the caller passed it
  // in, and a name given twice takes the last valid value. For example "lookback_days=400" is out
  // of range, so lookbackDays stays and the result is 1.
  int skipped = 0;
  int lineNo = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line = Trimmed(text.substr(pos, end - pos));
    // For a last line without a newline, end is the text's size, so pos passes it and the loop
    // ends.
    pos = end + 1;
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    // A line without '=' gets an empty value, which makes ok false below, so it counts as skipped.
    std::string name = eq == std::string::npos ? line : Trimmed(std::string_view(line).substr(0, eq));
    std::string value = eq == std::string::npos ? std::string() : Trimmed(std::string_view(line).substr(eq + 1));
    char* rest = nullptr;
    bool ok = !value.empty();
    if (ok && name == "lookback_days") {
      long v = std::strtol(value.c_str(), &rest, 10);
      // The test on rest refuses trailing text such as "7 days"; a number too large for long comes
      // back as the type's limit and fails the range.
      ok = *rest == '\0' && v >= 0 && v <= 365;
      if (ok) out->lookbackDays = static_cast<int>(v);
    } else if (ok && name == "near_copy_threshold") {
      double v = std::strtod(value.c_str(), &rest);
      // Both comparisons are false for "nan", so it is refused along with values out of range.
      ok = *rest == '\0' && v >= kMinNearCopyThreshold && v <= 1.0;
      if (ok) out->nearCopyThreshold = v;
    } else if (ok && name == "min_chars") {
      long v = std::strtol(value.c_str(), &rest, 10);
      ok = *rest == '\0' && v >= 0 && v <= kMaxMinChars;
      if (ok) out->minChars = static_cast<int>(v);
    } else {
      ok = false;
    }
    if (!ok) {
      ++skipped;
      KV_LOG_WARN("article checks: line %d of %s skipped", lineNo, kArticleChecksFile);
    }
  }
  return skipped;
}

ArticleCheckSettings LoadArticleCheckSettings(const std::string& workDirGbk) {
  ArticleCheckSettings s;
  const std::string path = Join(workDirGbk, kArticleChecksFile);
  if (SettingsFileKind(path) == SettingsFileRead::kMissing) {
    // This text is written but not parsed: the run that creates the file uses the defaults of
    // ArticleCheckSettings, and the values here count from the next start. Change the two
    // together.
    const std::string text = Utf8ToGbk(
        "# 文章检查（每行 名称=值，改后重新启动生效）\n"
        "# 与今天及此前多少天的文章比较是否重复（0..365）\n"
        "lookback_days=7\n"
        "# 估计相似度达到多少算重复（0.6..1；更低时往日文章会偶然相似，且重复只能发现约一半）\n"
        "near_copy_threshold=0.7\n"
        "# 少于多少字的回复不算文章（0..8000；一篇回复最多约 8000 个汉字）\n"
        "min_chars=100\n");
    int rc = WriteFileNew(path, text.data(), text.size());
    // kIoExists is no failure: the file appeared after the check above.
    if (rc != kIoOk && rc != kIoExists) KV_LOG_WARN("article checks: could not create %s", kArticleChecksFile);
    return s;
  }
  std::vector<uint8_t> bytes;
  if (ReadSettingsFile(path, kMaxSettingsBytes, &bytes) != SettingsFileRead::kOk) {
    KV_LOG_WARN("article checks: %s cannot be read: the defaults apply", kArticleChecksFile);
    return s;
  }
  // The count of skipped lines is not needed here, since the parser has logged them one by one.
  ParseArticleCheckSettings(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &s);
  return s;
}

// [SECTION] texts
std::string ShelfRowTitle(const ArticleVerdict& v, const std::string& titleGbk) {
  std::string head;
  switch (v.shelf) {
    case ArticleShelf::NearCopy: {
      // Names the article that was resembled, not the new one; the reply's own title stands in
      // when that file could not be read. A similarity of 0.734 shows as 73%.
      char pct[32];
      std::snprintf(pct, sizeof pct, "重复 %d%%：", static_cast<int>(std::lround(v.similarity * 100)));
      return Utf8ToGbk(pct) + (v.resemblesTitleGbk.empty() ? titleGbk : v.resemblesTitleGbk);
    }
    case ArticleShelf::Unfinished: return Utf8ToGbk("未完成：") + titleGbk;
    case ArticleShelf::Review: {
      head = Utf8ToGbk("待审 ");
      for (size_t i = 0; i < v.terms.size(); ++i) head += (i ? Utf8ToGbk("、") : std::string()) + v.terms[i];
      return head + Utf8ToGbk("：") + titleGbk;
    }
    case ArticleShelf::Kept: break;
  }
  return titleGbk;
}

std::string TooShortMessageUtf8(const ArticleVerdict& v, int minChars) {
  char text[160];
  std::snprintf(text, sizeof text, "回复只有 %zu 字，不足 %d 字，不算一篇文章：未保存，不计数。", v.chars, minChars);
  return text;
}

std::vector<std::string> FixedPhrases() { return FixedPhrases(Options()); }

// These are the texts the user put into the request, which replies tend to repeat. Judge removes
// them before computing a signature, so that two articles do not look alike just for sharing them.
// The clamp and strnlen keep the reads inside the arrays whatever the stored count or entry holds.
std::vector<std::string> FixedPhrases(const WritingOptions& o) {
  std::vector<std::string> phrases;
  for (const OptionList* list : {&o.targets, &o.requirements, &o.focusPoints}) {
    const int n = std::clamp(list->count, 0, kOptionListEntries);
    for (int i = 0; i < n; ++i) {
      const char* e = list->entries[i];
      size_t len = strnlen(e, kOptionEntrySize);
      if (len) phrases.emplace_back(e, len);
    }
  }
  return phrases;
}

// Dates are decimal yyyymmdd. The step back goes through a count of days, so month ends and leap
// years come out right: 20240301 with back = 1 splits into 2024, 3 and 1 and gives 20240229.
int32_t DateBefore(int32_t date, int back) {
  using namespace std::chrono;
  const year_month_day d{year{date / 10000}, month{static_cast<unsigned>(date / 100 % 100)},
                         day{static_cast<unsigned>(date % 100)}};
  const year_month_day e{sys_days{d} - days{back}};
  return static_cast<int32_t>(int(e.year()) * 10000 + unsigned(e.month()) * 100 + unsigned(e.day()));
}

// [SECTION] guard
ArticleGuard& Guard() { return Writing().guard; }

void ArticleGuard::Configure(const ArticleCheckSettings& settings, const std::vector<std::string>& termsGbk) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
  scanner_.Build(termsGbk);
  // Zero marks that no day is loaded, so the next OpenDay cannot return early.
  date_ = 0;  // the days are read again with the new look-back
}

// Call with mutex_ held: it writes the notices, and locking again here would deadlock. phrases
// matter only for a rebuild, where signatures must be computed without them, as Judge does.
std::vector<NearCopyRecord> ArticleGuard::LoadDay(const std::string& folder, const std::vector<std::string>& phrases) {
  std::vector<NearCopyRecord> records;
  const DayIndexState state = ReadDayIndex(folder, &records);
  if (state == DayIndexState::Ok) return records;
  // A folder with neither index nor articles is just an empty day, so nothing is rebuilt or
  // reported.
  if (state == DayIndexState::Missing && CountIndexedArticles(folder) == 0) return records;
  // Indexed by the numeric value of DayIndexState, so the order and length must follow that enum.
  static const char* const kWhy[] = {"", "缺失", "已损坏", "与文章不符"};
  records = RebuildDayIndex(folder, phrases);
  const size_t slash = folder.find_last_of('/');
  std::string notice = Utf8ToGbk(std::string("查重索引") + kWhy[static_cast<int>(state)] + "，已从文章重建：") +
                       folder.substr(slash == std::string::npos ? 0 : slash + 1) +
                       Utf8ToGbk("（" + std::to_string(records.size()) + " 篇）");
  KV_LOG_WARN("near copies: an index was rebuilt (%zu articles, state %d)", records.size(), static_cast<int>(state));
  // The last notice stays readable through LastNotice, while the queued copy goes once to
  // TakeNotices.
  lastNotice_ = notice;
  notices_.push_back(std::move(notice));
  return records;
}

void ArticleGuard::OpenDay(const std::string& textPathGbk, int32_t date, const std::vector<std::string>& phrases) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Saving again on the same day costs no disk reads; Configure and ForgetDay defeat this test by
  // zeroing date_.
  if (date == date_ && textPathGbk == textPath_) return;
  textPath_ = textPathGbk;
  date_ = date;
  dayFolder_ = DayFolderOf(textPathGbk, date);
  index_.Clear();
  todayNames_.clear();
  archivedDays_.clear();
  // Runs from the oldest day to yesterday; a look-back of 0 skips it and leaves only today to
  // compare with.
  for (int back = settings_.lookbackDays; back >= 1; --back) {
    const std::string folder = DayFolderOf(textPathGbk, DateBefore(date, back));
    if (!FolderExists(folder)) continue;
    // Notes which run of archived entries belongs to this folder, so that TitleOfMatch can get
    // back to the record. Days with 5 and 3 articles give first 0, count 5 and first 5, count 3;
    // entry 6 is then record 1 of the second day. Adding the records in file order, without
    // leaving one out, is what keeps this true.
    ArchivedDay day{folder, static_cast<uint32_t>(index_.ArchivedCount()), 0};
    for (const NearCopyRecord& r : LoadDay(folder, phrases)) index_.AddArchived(SketchOf(RecordSignature(r)));
    day.count = static_cast<uint32_t>(index_.ArchivedCount()) - day.first;
    if (day.count) archivedDays_.push_back(std::move(day));
  }
  index_.TrimArchived();  // 16 bytes an earlier article, no more
  kept_ = 0;
  for (const NearCopyRecord& r : LoadDay(dayFolder_, phrases)) {
    kept_ += r.shelf == static_cast<uint16_t>(IndexedShelf::Kept);
    // Entries of today's index and todayNames_ share their positions, so the two must grow
    // together.
    index_.AddToday(RecordSignature(r));
    todayNames_.push_back(IndexedPath(r));
  }
  for (int i = 0; i < kSetAsideShelves; ++i) {
    // setAside_[i] counts the shelf whose enum value is i + 1. The numbers come from the .txt
    // files in the folders, because near copies and unfinished articles are not in the day's
    // index.
    const auto shelf = static_cast<ArticleShelf>(i + 1);
    size_t n = 0;
    const std::string folder = Join(dayFolder_, Utf8ToGbk(ShelfFolderUtf8(shelf)));
    for (const std::string& f : ListFolderFiles(folder, kMaxDayIndexRecords))
      n += f.size() > 4 && f.compare(f.size() - 4, 4, ".txt") == 0;
    setAside_[i] = static_cast<int>(n);
  }
}

// Call with mutex_ held. Gives an empty string when the record or file cannot be read, for which
// ShelfRowTitle has a fallback.
std::string ArticleGuard::TitleOfMatch(const NearCopyHit& hit) {
  if (hit.today) {
    if (hit.entry >= todayNames_.size()) return std::string();
    return FirstLineOf(Join(dayFolder_, todayNames_[hit.entry]));
  }
  for (const ArchivedDay& d : archivedDays_) {
    if (hit.entry < d.first || hit.entry >= d.first + d.count) continue;
    NearCopyRecord r;
    // Only sketches of earlier days stay in memory, so the name is fetched from that day's index
    // file when a match needs it.
    if (!ReadDayIndexRecord(d.folder, hit.entry - d.first, &r)) return std::string();
    return FirstLineOf(Join(d.folder, IndexedPath(r)));
  }
  return std::string();
}

void ArticleGuard::ForgetDay() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The loaded index and counts stay in place until the next OpenDay reads the day again; KeptOn
  // answers -1 meanwhile.
  date_ = 0;
}

bool ArticleGuard::TooShort(std::string_view replyGbk, size_t* chars) const {
  // Counts characters of the folded text, the same measure Judge uses, and does that work before
  // taking the lock. With a minimum of 100, a reply of exactly 100 passes; a minimum of 0 turns
  // the check off.
  const size_t n = FoldArticleText(replyGbk).size();
  if (chars) *chars = n;
  std::lock_guard<std::mutex> lock(mutex_);
  return n < static_cast<size_t>(settings_.minChars);
}

int ArticleGuard::KeptOn(int32_t date) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // -1 means that this date is not loaded, as distinct from 0 articles kept. Testing date_ against
  // 0 stops a query for date 0 from matching the unloaded state.
  return date_ != 0 && date == date_ ? kept_ : -1;
}

// The first test that applies wins: cut, too short, near copy, then terms. OpenDay must have
// loaded the day first, or the comparison runs against whatever was loaded before.
ArticleVerdict ArticleGuard::Judge(std::string_view replyGbk, bool cut, const std::vector<std::string>& phrases,
                                   bool checkLength) {
  std::lock_guard<std::mutex> lock(mutex_);
  ArticleVerdict v;
  const FoldedText folded = FoldArticleText(replyGbk);
  v.chars = folded.size();
  // A cut answer is kept whatever its length (it was cut, not written short): what
  // arrived before a broken stream or the close of the program is never lost.
  if (cut) {
    v.shelf = ArticleShelf::Unfinished;
    return v;
  }
  if (checkLength && v.chars < static_cast<size_t>(settings_.minChars)) {
    v.tooShort = true;
    return v;
  }
  // Only the signature is computed without the fixed phrases; the length above and the term scan
  // below use the whole folded reply, so a listed term inside a fixed phrase is still found.
  FoldedText own = folded;
  RemovePhrases(&own, phrases);
  v.hasSignature = ComputeSignature(own, &v.signature);
  NearCopyHit hit;
  if (v.hasSignature && index_.FindNearest(v.signature, settings_.nearCopyThreshold, &hit)) {
    v.shelf = ArticleShelf::NearCopy;
    v.similarity = hit.similarity;
    v.resemblesTitleGbk = TitleOfMatch(hit);
    return v;
  }
  v.terms = scanner_.Scan(folded, kRowTermCount);
  if (!v.terms.empty()) v.shelf = ArticleShelf::Review;
  return v;
}

// Call once the file is written, since it adds to the day's index on disk and to the counts.
void ArticleGuard::Remember(const ArticleVerdict& v, const std::string& fileNameGbk) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (v.tooShort) return;
  if (v.shelf != ArticleShelf::Kept) setAside_[static_cast<int>(v.shelf) - 1] += 1;
  if (v.shelf == ArticleShelf::Kept) kept_ += 1;
  // Near copies and unfinished articles are counted but not indexed, so later replies are compared
  // only with kept articles and those held for review.
  if (v.shelf != ArticleShelf::Kept && v.shelf != ArticleShelf::Review) return;
  if (dayFolder_.empty() || fileNameGbk.empty() || fileNameGbk.size() >= kDayIndexNameSize) return;
  // An article without a signature is recorded all the same (its values match
  // nothing), so that the index keeps in step with the day's files.
  MinHashSignature s{};
  if (v.hasSignature) s = v.signature;
  const auto shelf = v.shelf == ArticleShelf::Review ? IndexedShelf::Review : IndexedShelf::Kept;
  const NearCopyRecord record = MakeNearCopyRecord(s, shelf, fileNameGbk);
  // A failed append is only logged; the article still joins the index in memory, so further
  // replies today are compared with it.
  if (AppendDayIndex(dayFolder_, record) != kIoOk)
    KV_LOG_WARN("near copies: could not add an article to the day's index");
  index_.AddToday(s);
  todayNames_.push_back(IndexedPath(record));
}

int ArticleGuard::SetAsideCount(ArticleShelf shelf) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Kept has no slot in setAside_: its index would be -1.
  if (shelf == ArticleShelf::Kept) return 0;
  return setAside_[static_cast<int>(shelf) - 1];
}

std::string ArticleGuard::LastNotice() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastNotice_;
}

std::vector<std::string> ArticleGuard::TakeNotices() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  // The swap empties the queue, so a notice is handed out once.
  out.swap(notices_);
  return out;
}

// [SECTION] saving
SavedArticle SaveCheckedArticle(WritingState& w, const std::string& textPathGbk, int32_t date,
                                std::string_view replyGbk, bool cut) {
  SavedArticle out;
  const std::vector<std::string> phrases = FixedPhrases(w.options);
  ArticleGuard& guard = w.guard;
  guard.OpenDay(textPathGbk, date, phrases);
  out.verdict = guard.Judge(replyGbk, cut, phrases);
  // Nothing is written, indexed or counted for a reply that is too short; the caller learns why
  // from the verdict.
  if (out.verdict.tooShort) return out;
  out.written = WriteArticle(w, textPathGbk, date, replyGbk, &out.path, out.verdict.shelf);
  if (out.written == 0) {
    const size_t slash = out.path.find_last_of('/');
    // Remember wants the bare file name, because IndexedPath adds the review folder from the
    // record's shelf. A failed write skips this step, so the index does not name a file that was
    // not saved.
    guard.Remember(out.verdict, slash == std::string::npos ? out.path : out.path.substr(slash + 1));
  }
  return out;
}

}  // namespace kv
