// The checks a finished answer goes through before it is saved: folding, MinHash
// signatures and the near-copy index, the per-day index file and its repair, the
// advertising-law scan, and the guard that decides the shelf.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "ai/article_checks.h"
#include "ai/article_text.h"
#include "ai/forbidden_terms.h"
#include "ai/near_copy_index.h"
#include "ai/near_copy_store.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "support/chinese_corpus.h"
#include "support/test_support.h"

namespace {

using kv::Utf8ToGbk;

kv::FoldedText Fold(const std::string& utf8) { return kv::FoldArticleText(Utf8ToGbk(utf8)); }

kv::MinHashSignature SignatureOf(const std::string& gbk) {
  kv::MinHashSignature s{};
  EXPECT_TRUE(kv::ComputeSignature(kv::FoldArticleText(gbk), &s));
  return s;
}

// [SECTION] folding
TEST(ArticleText, FoldsWidthCaseBlanksAndPunctuation) {
  struct Case {
    const char* a;
    const char* b;
  } same[] = {
      {"最佳！", "最 佳"},
      {"ＮＯ．１ 产品", "no1产品"},
      {"　全角空格，逗号。顿号、", "全角空格逗号顿号"},
      {"Korvalin-墨隼 (2025)", "korvalin墨隼2025"},
      {"《书名》“引号”【括号】", "书名引号括号"},
  };
  for (const Case& c : same) EXPECT_EQ(Fold(c.a), Fold(c.b)) << c.a;
  EXPECT_EQ(Fold("〇").size(), 1u);  // the numeral zero is a character, not a symbol
  // A lead byte without a second byte is no character; the byte after it is read alone.
  std::string broken = Utf8ToGbk("好") + "\x81" + "1";
  EXPECT_EQ(kv::FoldArticleText(broken), Fold("好1"));
  EXPECT_EQ(kv::FoldArticleText(Utf8ToGbk("好") + "\x81"), Fold("好"));
  EXPECT_EQ(kv::ArticleCharCount(Utf8ToGbk("墨隼， AI 写作！")), 6u);
}

TEST(ArticleText, RemovesPhrasesLongestFirst) {
  kv::FoldedText t = Fold("墨隼咖啡机很好，墨隼咖啡机真的好。墨隼");
  kv::RemovePhrases(&t, {Utf8ToGbk("墨隼"), Utf8ToGbk("墨隼咖啡机"), Utf8ToGbk("好")});
  EXPECT_EQ(t, Fold("很好真的好"));  // one-character phrases stay
}

// [SECTION] signatures and the index
TEST(NearCopyIndex, SignatureTracksExactSimilarity) {
  std::mt19937 rng(7);
  const auto base = kvtest::CorpusArticle(rng, 1500);
  const std::string a = kvtest::CorpusGbk(base);
  EXPECT_DOUBLE_EQ(kv::SignatureSimilarity(SignatureOf(a), SignatureOf(a)), 1.0);
  for (size_t edits : {1, 5, 20, 60}) {
    const std::string b = kvtest::CorpusGbk(kvtest::CorpusEdit(rng, base, edits));
    const double exact = kv::ShingleJaccard(kv::FoldArticleText(a), kv::FoldArticleText(b));
    EXPECT_NEAR(kv::SignatureSimilarity(SignatureOf(a), SignatureOf(b)), exact, 0.15) << edits;
  }
  const std::string other = kvtest::CorpusGbk(kvtest::CorpusArticle(rng, 1500));
  EXPECT_LT(kv::SignatureSimilarity(SignatureOf(a), SignatureOf(other)), 0.15);
  kv::MinHashSignature s;
  EXPECT_FALSE(kv::ComputeSignature(Fold("太短的文字"), &s));
}

TEST(NearCopyIndex, FindsTodaysCandidateAndEarlierSketches) {
  std::mt19937 rng(11);
  kv::NearCopyIndex index;
  std::vector<std::vector<std::string>> articles;
  for (int i = 0; i < 300; ++i) {
    articles.push_back(kvtest::CorpusArticle(rng, 600));
    index.AddToday(SignatureOf(kvtest::CorpusGbk(articles.back())));
  }
  const auto probe = SignatureOf(kvtest::CorpusGbk(kvtest::CorpusEdit(rng, articles[123], 1)));
  kv::NearCopyHit hit;
  ASSERT_TRUE(index.FindNearest(probe, 0.7, &hit));
  EXPECT_TRUE(hit.today);
  EXPECT_EQ(hit.entry, 123u);
  EXPECT_GT(hit.similarity, 0.7);
  EXPECT_FALSE(index.FindNearest(SignatureOf(kvtest::CorpusGbk(kvtest::CorpusArticle(rng, 600))), 0.7, &hit));

  // A new day: yesterday's articles are sketches, still found.
  EXPECT_EQ(index.ArchiveToday(), 300u);
  EXPECT_EQ(index.TodayCount(), 0u);
  ASSERT_TRUE(index.FindNearest(probe, 0.7, &hit));
  EXPECT_FALSE(hit.today);
  EXPECT_EQ(hit.entry, 123u);
  EXPECT_FALSE(index.FindNearest(SignatureOf(kvtest::CorpusGbk(kvtest::CorpusArticle(rng, 600))), 0.7, &hit));
}

// [SECTION] the word list
TEST(ForbiddenTerms, FindsTermsOnWholeCharactersOnly) {
  kv::TermScanner scanner;
  scanner.Build({Utf8ToGbk("最佳"), Utf8ToGbk("国家级"), Utf8ToGbk("佳品"), Utf8ToGbk("NO.1"), Utf8ToGbk("第一")});
  struct Case {
    const char* text;
    std::vector<const char*> found;
  } cases[] = {
      {"最佳的咖啡，每天一杯。", {"最佳"}},                        // start
      {"这是一款国家级的好茶。", {"国家级"}},                      // middle
      {"我们的服务一直是最佳", {"最佳"}},                          // end
      {"最 佳！，还有全网ｎｏ．１", {"最佳", "NO.1"}},             // folded blanks and width
      {"最佳品质", {"最佳", "佳品"}},                              // overlapping, in order of their ends
      {"第一第一第一国家级最佳佳品", {"第一", "国家级", "最佳"}},  // each once, at most three
      {"普通的一句话。", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> want;
    for (const char* f : c.found) want.push_back(Utf8ToGbk(f));
    EXPECT_EQ(scanner.Scan(Fold(c.text), 3), want) << c.text;
  }
  // Across a character boundary: the bytes of "佳" (BC D1) stand as the second byte
  // of one character and the first byte of the next; no term may match there.
  const std::string jia = Utf8ToGbk("佳");
  ASSERT_EQ(jia.size(), 2u);
  kv::TermScanner single;
  single.Build({jia});
  std::string straddle = std::string("\xB0") + jia[0] + jia[1] + "\xA1";  // 氨 then 选
  ASSERT_EQ(kv::FoldArticleText(straddle).size(), 2u);
  EXPECT_TRUE(single.Scan(kv::FoldArticleText(straddle), 3).empty());
  EXPECT_EQ(single.Scan(kv::FoldArticleText(straddle + jia), 3).size(), 1u);
}

TEST(ForbiddenTerms, ListFileCommentsDefaultsAndEmpty) {
  auto terms = kv::ParseTermList(Utf8ToGbk("# 注释\n  最佳 \r\n\n第一\n最佳\n#第二\n"));
  EXPECT_EQ(terms, (std::vector<std::string>{Utf8ToGbk("最佳"), Utf8ToGbk("第一")}));
  kvtest::TempDir dir;
  const std::string path = dir.Path() + "/" + Utf8ToGbk(kv::kForbiddenTermsFileUtf8);
  EXPECT_FALSE(kv::LoadTermList(dir.Path()).empty());  // created with the defaults
  ASSERT_TRUE(kv::FileExists(path));
  kvtest::WriteText(kv::HostPath(path), Utf8ToGbk("# 用户清空了列表\n"));
  EXPECT_TRUE(kv::LoadTermList(dir.Path()).empty());  // never overwritten; the check is off
  kv::TermScanner scanner;
  scanner.Build({});
  EXPECT_TRUE(scanner.Empty());
  EXPECT_TRUE(scanner.Scan(Fold("最佳"), 3).empty());
}

// [SECTION] the guard and its per-day index
class GuardTest : public ::testing::Test {
 protected:
  static constexpr int32_t kToday = 20250314;

  void SetUp() override {
    text_ = dir_.Path() + "/text";
    kv::MakeFolder(text_);
    Restart();
  }

  void Restart(kv::ArticleCheckSettings s = {}) {
    guard_ = std::make_unique<kv::ArticleGuard>();
    guard_->Configure(s, {Utf8ToGbk("国家级"), Utf8ToGbk("最佳")});
    guard_->OpenDay(text_, kToday, {});
  }

  std::string Day(int32_t date) const { return text_ + "/" + std::to_string(date); }

  // Judges, writes the file as the save step does, and remembers it.
  kv::ArticleVerdict Save(const std::string& gbk, bool cut = false, int32_t date = kToday) {
    kv::ArticleVerdict v = guard_->Judge(gbk, cut, {});
    if (v.tooShort) return v;
    std::string folder = Day(date);
    kv::MakeFolder(folder);
    if (v.shelf != kv::ArticleShelf::Kept) {
      folder += "/" + Utf8ToGbk(kv::ShelfFolderUtf8(v.shelf));
      kv::MakeFolder(folder);
    }
    std::string name = std::to_string(1000 + serial_++) + "_0001.txt";
    kvtest::WriteText(kv::HostPath(folder + "/" + name), gbk);
    guard_->Remember(v, name);
    return v;
  }

  std::string Article(const std::string& titleUtf8) {
    return kvtest::CorpusGbk(kvtest::CorpusArticle(rng_, 400), titleUtf8);
  }

  kvtest::TempDir dir_;
  std::string text_;
  std::unique_ptr<kv::ArticleGuard> guard_;
  std::mt19937 rng_{3};
  int serial_ = 0;
};

TEST_F(GuardTest, SetsAsideCopiesCutAnswersAndTerms) {
  const std::string a = Article("第一篇");
  EXPECT_EQ(Save(a).shelf, kv::ArticleShelf::Kept);
  kv::ArticleVerdict copy = Save(a);
  EXPECT_EQ(copy.shelf, kv::ArticleShelf::NearCopy);
  EXPECT_DOUBLE_EQ(copy.similarity, 1.0);
  EXPECT_EQ(kv::GbkToUtf8(kv::ShelfRowTitle(copy, Utf8ToGbk("x"))), "重复 100%：第一篇");
  EXPECT_EQ(Save(Article("第二篇")).shelf, kv::ArticleShelf::Kept);  // distinct

  kv::ArticleVerdict cut = Save(Article("半篇"), true);
  EXPECT_EQ(cut.shelf, kv::ArticleShelf::Unfinished);
  EXPECT_EQ(kv::GbkToUtf8(kv::ShelfRowTitle(cut, Utf8ToGbk("半篇"))), "未完成：半篇");
  EXPECT_EQ(Save(Utf8ToGbk("《半》\n只有一句"), true).shelf, kv::ArticleShelf::Unfinished) << "cut, not short";

  kv::ArticleVerdict review = Save(Article("好茶") + Utf8ToGbk("这是国家级的最佳好茶。"));
  EXPECT_EQ(review.shelf, kv::ArticleShelf::Review);
  EXPECT_EQ(kv::GbkToUtf8(kv::ShelfRowTitle(review, Utf8ToGbk("好茶"))), "待审 国家级、最佳：好茶");

  kv::ArticleVerdict shortOne = Save(Utf8ToGbk("好的，这是一篇文章。"));
  EXPECT_TRUE(shortOne.tooShort);
  EXPECT_EQ(shortOne.chars, 8u);

  EXPECT_EQ(guard_->SetAsideCount(kv::ArticleShelf::NearCopy), 1);
  EXPECT_EQ(guard_->SetAsideCount(kv::ArticleShelf::Unfinished), 2);
  EXPECT_EQ(guard_->SetAsideCount(kv::ArticleShelf::Review), 1);

  // A restart keeps the memory and the counts, with no repair to report.
  Restart();
  EXPECT_TRUE(guard_->TakeNotices().empty());
  EXPECT_EQ(guard_->TodayEntries(), 3u);  // the kept articles and the one to review
  EXPECT_EQ(guard_->SetAsideCount(kv::ArticleShelf::Unfinished), 2);
  EXPECT_EQ(Save(a).shelf, kv::ArticleShelf::NearCopy);
}

TEST_F(GuardTest, DamagedCutOrStaleIndexIsRebuiltWithANotice) {
  const std::string a = Article("原文");
  const std::string b = Article("另一篇");
  ASSERT_EQ(Save(a).shelf, kv::ArticleShelf::Kept);
  ASSERT_EQ(Save(b).shelf, kv::ArticleShelf::Kept);
  const std::string index = Day(kToday) + "/" + Utf8ToGbk(kv::kDayIndexFileUtf8);
  const std::string good = kvtest::ReadText(kv::HostPath(index));
  ASSERT_EQ(good.size(), 2 * sizeof(kv::NearCopyRecord));

  struct Damage {
    const char* what;
    std::string bytes;
  } damages[] = {
      {"cut inside a record (kill during an append)", good.substr(0, good.size() - 100)},
      {"a flipped byte",
       [&] {
         std::string s = good;
         s[700] ^= 0x40;
         return s;
       }()},
      {"garbage", std::string(3 * sizeof(kv::NearCopyRecord), '\xAB')},
      {"a record missing (kill between the article and its record)", good.substr(0, sizeof(kv::NearCopyRecord))},
  };
  for (const Damage& d : damages) {
    kvtest::WriteText(kv::HostPath(index), d.bytes);
    Restart();
    EXPECT_EQ(guard_->TakeNotices().size(), 1u) << d.what;
    EXPECT_EQ(guard_->TodayEntries(), 2u) << d.what;
    EXPECT_EQ(kvtest::ReadText(kv::HostPath(index)).size(), good.size()) << d.what;
    EXPECT_EQ(guard_->Judge(a, false, {}).shelf, kv::ArticleShelf::NearCopy) << d.what;
    EXPECT_EQ(guard_->Judge(b, false, {}).shelf, kv::ArticleShelf::NearCopy) << d.what;
  }
  std::filesystem::remove(kv::HostPath(index));
  Restart();
  EXPECT_EQ(guard_->TakeNotices().size(), 1u);
  EXPECT_EQ(guard_->Judge(a, false, {}).shelf, kv::ArticleShelf::NearCopy);
}

TEST_F(GuardTest, LooksBackTheSetNumberOfDays) {
  const std::string old3 = Article("三天前");
  const std::string old9 = Article("九天前");
  guard_->OpenDay(text_, kv::DateBefore(kToday, 3), {});
  ASSERT_EQ(Save(old3, false, kv::DateBefore(kToday, 3)).shelf, kv::ArticleShelf::Kept);
  guard_->OpenDay(text_, kv::DateBefore(kToday, 9), {});
  ASSERT_EQ(Save(old9, false, kv::DateBefore(kToday, 9)).shelf, kv::ArticleShelf::Kept);
  Restart();
  EXPECT_EQ(guard_->ArchivedEntries(), 1u);
  kv::ArticleVerdict v = guard_->Judge(old3, false, {});
  EXPECT_EQ(v.shelf, kv::ArticleShelf::NearCopy);
  EXPECT_EQ(kv::GbkToUtf8(v.resemblesTitleGbk), "三天前");
  EXPECT_EQ(guard_->Judge(old9, false, {}).shelf, kv::ArticleShelf::Kept);
  EXPECT_EQ(kv::DateBefore(20250301, 1), 20250228);
  EXPECT_EQ(kv::DateBefore(20240101, 1), 20231231);
}

TEST_F(GuardTest, FixedPhrasesAloneDoNotMakeACopy) {
  // Two articles made mostly of the wizard's phrases, each with its own sentence:
  // alike with the phrases, distinct without them.
  std::vector<std::string> phrases;
  std::string head, tail;
  for (int i = 0; i < 10; ++i) {
    std::string p;
    while (p.size() < 60) p += kvtest::CorpusWords()[(i * 37 + p.size() * 7) % kvtest::CorpusWords().size()];
    phrases.push_back(Utf8ToGbk(p));
    (i < 5 ? head : tail) += p + "，";
  }
  const std::string a = Utf8ToGbk(head + "早晨一杯咖啡，开始美好而安静的一天。" + tail);
  const std::string b = Utf8ToGbk(head + "周末约上三五好友，分享手冲咖啡时光。" + tail);
  ASSERT_EQ(Save(a).shelf, kv::ArticleShelf::Kept);
  EXPECT_EQ(guard_->Judge(b, false, {}).shelf, kv::ArticleShelf::NearCopy);
  kv::ArticleVerdict v = guard_->Judge(b, false, phrases);
  EXPECT_TRUE(v.hasSignature);
  EXPECT_EQ(v.shelf, kv::ArticleShelf::Kept);
}

// Files in a day folder that the rebuild cannot read as articles (a foreign long
// name, one over the size read back, one that cannot be opened) are either counted
// and indexed alike or neither: the day's index is sound after one rebuild.
TEST_F(GuardTest, OddFilesInADayFolderDoNotMakeItsIndexRebuiltAtEveryStart) {
  ASSERT_EQ(Save(Article("原文")).shelf, kv::ArticleShelf::Kept);
  const std::string day = Day(kToday);
  struct Odd {
    const char* what;
    std::string name;
    std::string bytes;
  } odds[] = {
      {"a long name", std::string(60, 'n') + ".txt", "x"},
      {"over 1 MB", "1999_0001.txt", std::string(kv::kMaxArticleFileBytes + 10, 'a')},
      {"a folder named like an article", "1998_0001.txt", ""},
  };
  for (const Odd& o : odds) {
    SCOPED_TRACE(o.what);
    if (o.bytes.empty())
      kv::MakeFolder(day + "/" + o.name);
    else
      kvtest::WriteText(kv::HostPath(day + "/" + o.name), o.bytes);
    Restart();
    (void)guard_->TakeNotices();  // the first start may rebuild once
    Restart();
    EXPECT_TRUE(guard_->TakeNotices().empty()) << "rebuilt again at the next start";
    std::vector<kv::NearCopyRecord> records;
    EXPECT_EQ(kv::ReadDayIndex(day, &records), kv::DayIndexState::Ok);
  }
}

// The day's kept articles on disk, as the count after a restart reads them: the
// set-aside ones are not among them.
TEST_F(GuardTest, KnowsTheDaysKeptArticlesAfterARestart) {
  EXPECT_EQ(guard_->KeptOn(kToday), 0);
  EXPECT_EQ(guard_->KeptOn(kToday + 1), -1) << "not the open day";
  const std::string a = Article("一");
  ASSERT_EQ(Save(a).shelf, kv::ArticleShelf::Kept);
  ASSERT_EQ(Save(Article("二")).shelf, kv::ArticleShelf::Kept);
  ASSERT_EQ(Save(a).shelf, kv::ArticleShelf::NearCopy);
  ASSERT_EQ(Save(Article("三"), true).shelf, kv::ArticleShelf::Unfinished);
  ASSERT_EQ(Save(Article("四") + Utf8ToGbk("最佳")).shelf, kv::ArticleShelf::Review);
  EXPECT_EQ(guard_->KeptOn(kToday), 2);
  Restart();
  EXPECT_EQ(guard_->KeptOn(kToday), 2);
  // The index lost (a kill between an article and its record): the files say it.
  std::filesystem::remove(kv::HostPath(Day(kToday) + "/" + Utf8ToGbk(kv::kDayIndexFileUtf8)));
  Restart();
  EXPECT_EQ(guard_->KeptOn(kToday), 2);
}

TEST(ArticleCheckSettings, ValuesNoAnswerCanMeetAreRefused) {
  struct Case {
    const char* line;
    bool taken;
  } cases[] = {
      {"near_copy_threshold=0.3", false}, {"near_copy_threshold=0.55", false}, {"near_copy_threshold=0.6", true},
      {"near_copy_threshold=1", true},    {"near_copy_threshold=1.01", false}, {"min_chars=8000", true},
      {"min_chars=8001", false},          {"min_chars=10000", false},          {"min_chars=0", true},
  };
  for (const Case& c : cases) {
    kv::ArticleCheckSettings s;
    EXPECT_EQ(kv::ParseArticleCheckSettings(c.line, &s), c.taken ? 0 : 1) << c.line;
  }
}

TEST(ArticleCheckSettings, ParsesWithinBounds) {
  kv::ArticleCheckSettings s;
  EXPECT_EQ(kv::ParseArticleCheckSettings("# c\nlookback_days=3\nnear_copy_threshold = 0.8\nmin_chars=50\n", &s), 0);
  EXPECT_EQ(s.lookbackDays, 3);
  EXPECT_DOUBLE_EQ(s.nearCopyThreshold, 0.8);
  EXPECT_EQ(s.minChars, 50);
  EXPECT_EQ(kv::ParseArticleCheckSettings("lookback_days=999\nnear_copy_threshold=0.1\nmin_chars=x\nfoo=1\n", &s), 4);
  EXPECT_EQ(s.lookbackDays, 3);
  kvtest::TempDir dir;
  EXPECT_EQ(kv::LoadArticleCheckSettings(dir.Path()).minChars, 100);  // created with the defaults
  EXPECT_TRUE(kv::FileExists(dir.Path() + "/" + kv::kArticleChecksFile));
}

}  // namespace
