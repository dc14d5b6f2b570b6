// What happens to a finished answer before it is saved. Cut off (the service's
// token limit, a broken stream, the program closing), it is kept whatever its
// length in the day folder's subfolder "未完成". Otherwise too short, and it is no
// article at all; a near-copy of an article of today or the last days, or holding
// an advertising-law term, and it is saved into "重复" or "待审". Set-aside
// articles are not counted; everything else is a finished article in the day folder.
//
// The checks' settings are "article_checks.cfg" in the working folder, lines of
// name=value (see the README), created with the defaults on first start.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ai/article_file.h"
#include "ai/forbidden_terms.h"
#include "ai/near_copy_index.h"
#include "ai/near_copy_store.h"
#include "ai/writing_options.h"

namespace kv {

inline constexpr const char* kArticleChecksFile = "article_checks.cfg";

// The lowest threshold that works: below about 0.55 the 1-bit sketches of earlier
// days match by chance, and at 0.4 a copy is caught only about half the time.
inline constexpr double kMinNearCopyThreshold = 0.6;
// The highest minimum a reply can meet: a reply holds 16 KB, about 8,000 Chinese
// characters.
inline constexpr int kMaxMinChars = 8000;

struct ArticleCheckSettings {
  int lookbackDays = 7;            // earlier days compared besides today (0..365)
  double nearCopyThreshold = 0.7;  // estimated similarity that makes a near-copy (0.6..1)
  int minChars = 100;              // fewer characters: no article (0..8000)
};

// Reads name=value lines over the defaults; unknown names and values out of range
// are skipped. Returns the number of lines skipped.
int ParseArticleCheckSettings(std::string_view text, ArticleCheckSettings* out);
// Reads "<workDir>/article_checks.cfg", creating it with the defaults when missing.
ArticleCheckSettings LoadArticleCheckSettings(const std::string& workDirGbk);

// How an answer was judged.
struct ArticleVerdict {
  bool tooShort = false;  // not an article: no file, shown as a failed request
  size_t chars = 0;       // its length as the minimum counts it
  ArticleShelf shelf = ArticleShelf::Kept;
  bool hasSignature = false;
  MinHashSignature signature{};
  double similarity = 0;           // near-copy: the estimated similarity
  std::string resemblesTitleGbk;   // near-copy: the first line of the article it resembles
  std::vector<std::string> terms;  // advertising-law terms found first (GBK)
};

// The first line of the resembled article, the terms and the like in the engine
// row: "重复 83%：<title>", "未完成：<title>", "待审 最佳、第一：<title>" (GBK).
std::string ShelfRowTitle(const ArticleVerdict& v, const std::string& titleGbk);
// The failed request's title and message for a too-short answer (UTF-8).
std::string TooShortMessageUtf8(const ArticleVerdict& v, int minChars);

// The wizard's own phrases (targets, requirements, focus points) of the writing options.
std::vector<std::string> FixedPhrases(const WritingOptions& options);
std::vector<std::string> FixedPhrases();  // of the current writing state

// The near-copy memory of today and the last days, the word list and the day's
// set-aside counts. The writing state's one guard serves both engines (on the drawing
// thread; its operations also lock it).
class ArticleGuard {
 public:
  void Configure(const ArticleCheckSettings& settings, const std::vector<std::string>& termsGbk);
  const ArticleCheckSettings& Settings() const { return settings_; }

  // Makes `date` (YYYYMMDD) today under the text folder: loads (or rebuilds, with a
  // notice) the index of today and of the days looked back, and counts today's
  // set-aside articles. Nothing happens when that day is open already.
  void OpenDay(const std::string& textPathGbk, int32_t date, const std::vector<std::string>& phrasesGbk);

  // Forgets the open day: the next OpenDay reads it again (after a write failed,
  // the folder may have been gone while it was read).
  void ForgetDay();

  // Judges an answer against the open day. `cut`: the answer did not end properly.
  // Without `checkLength` a short answer is judged as an article (its length was
  // checked when it was handed over).
  ArticleVerdict Judge(std::string_view replyGbk, bool cut, const std::vector<std::string>& phrasesGbk,
                       bool checkLength = true);
  // True when an answer that ended properly is too short to be an article; *chars
  // gets its length as the minimum counts it. Reads no file.
  bool TooShort(std::string_view replyGbk, size_t* chars) const;
  // The kept articles on disk of `date` when it is the open day (its index knows
  // them), else -1.
  int KeptOn(int32_t date) const;

  // After the article was written as `fileNameGbk` into its shelf: remembered for
  // later comparisons (kept and review shelves) and counted (set-aside shelves).
  void Remember(const ArticleVerdict& v, const std::string& fileNameGbk);

  // Today's set-aside articles by shelf (NearCopy, Unfinished, Review).
  int SetAsideCount(ArticleShelf shelf) const;
  const std::string& DayFolder() const { return dayFolder_; }
  // What OpenDay had to repair (GBK lines, "查重索引已损坏，已从文章重建：20250314（12 篇）"),
  // taken once; and the latest of them, kept for the console.
  std::vector<std::string> TakeNotices();
  std::string LastNotice() const;

  size_t TodayEntries() const { return todayNames_.size(); }
  size_t ArchivedEntries() const { return index_.ArchivedCount(); }

 private:
  struct ArchivedDay {
    std::string folder;
    uint32_t first = 0, count = 0;  // its sketches in the index
  };
  std::vector<NearCopyRecord> LoadDay(const std::string& folder, const std::vector<std::string>& phrases);
  std::string TitleOfMatch(const NearCopyHit& hit);

  mutable std::mutex mutex_;
  ArticleCheckSettings settings_;
  TermScanner scanner_;
  std::string textPath_;
  int32_t date_ = 0;
  std::string dayFolder_;
  NearCopyIndex index_;
  std::vector<std::string> todayNames_;  // per today's entry: its path under the day folder
  std::vector<ArchivedDay> archivedDays_;
  std::array<int, kSetAsideShelves> setAside_{};
  int kept_ = 0;  // today's articles in the day folder itself
  std::vector<std::string> notices_;
  std::string lastNotice_;
};

struct WritingState;

// The current writing state's guard (the frame thread).
ArticleGuard& Guard();

// A finished answer saved the checked way on the writing day `date`: judged against
// that day's folder, then (unless too short) written into the day folder or its
// set-aside subfolder and remembered. `cut`: the answer did not end properly (token
// limit, broken stream).
struct SavedArticle {
  ArticleVerdict verdict;
  int written = -1;  // WriteArticle's result; -1 also when nothing was written
  std::string path;  // GBK
};
SavedArticle SaveCheckedArticle(WritingState& w, const std::string& textPathGbk, int32_t date,
                                std::string_view replyGbk, bool cut);

// The date number of a day `back` days before `date` (both YYYYMMDD).
int32_t DateBefore(int32_t date, int back);

}  // namespace kv
