// The save queue: articles written by one writer, held (in memory and in a pending
// store) while the text folder cannot be written, saved again by themselves, never
// twice, and the day's kept count from disk.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "ai/article_file.h"
#include "ai/save_queue.h"
#include "ai/writing_state.h"
#include "ai/writing_step.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "storage/storage_state.h"
#include "support/chinese_corpus.h"
#include "support/test_support.h"
#include "support/writing_fixture.h"

namespace {

namespace fs = std::filesystem;
using kv::SaveOutcome;
using kvtest::W;

constexpr int32_t kDay = 20261216;

class SaveQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    text_ = dir_.Path() + "/text";
    scene_ = dir_.Path() + "/scene";
    fs::create_directories(scene_);
    Block();
    W().saves.SetPendingRoots({scene_});
    W().saves.SetBackOff(1, 1);
  }

  // The text folder cannot be made: a file stands in its place.
  void Block() {
    fs::remove_all(text_);
    std::ofstream(text_) << "x";
  }
  void Unblock() {
    fs::remove(text_);
    fs::create_directories(text_);
  }

  kv::SaveJob Job(const std::string& titleUtf8, bool cut = false) {
    kv::SaveJob j;
    j.engine = 1;
    j.slotId = ++id_;
    j.day = kDay;
    j.cut = cut;
    j.reply = kvtest::CorpusGbk(kvtest::CorpusArticle(rng_, 300), titleUtf8);
    j.textPath = text_;
    return j;
  }

  std::vector<fs::path> Files(const std::string& under, const std::string& ext) const {
    std::vector<fs::path> out;
    if (!fs::is_directory(under)) return out;
    for (auto& f : fs::recursive_directory_iterator(under))
      if (f.is_regular_file() && f.path().extension() == ext) out.push_back(f.path());
    return out;
  }

  // Takes outcomes until one of `kind` comes (the writer may be a thread).
  std::vector<SaveOutcome> WaitFor(SaveOutcome::Kind kind, int ms = 5000) {
    std::vector<SaveOutcome> all;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      W().saves.Pump(W());
      for (SaveOutcome& o : W().saves.TakeOutcomes()) all.push_back(std::move(o));
      for (const SaveOutcome& o : all)
        if (o.kind == kind) return all;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return all;
  }

  static int Count(const std::vector<SaveOutcome>& v, SaveOutcome::Kind kind) {
    int n = 0;
    for (const SaveOutcome& o : v) n += o.kind == kind;
    return n;
  }

  kv::StorageState storage_;
  kv::CurrentStorage currentStorage_{storage_};
  kvtest::FreshWriting writing_;
  kvtest::TempDir dir_;
  std::string text_, scene_;
  std::mt19937 rng_{7};
  int32_t id_ = 100;
};

TEST(PendingArticle, RecordsReadBackOnlyWhenWhole) {
  const std::string reply = kv::Utf8ToGbk("《题》\n正文");
  const std::string good = kv::PendingArticleBytes(2, kDay, true, reply);
  auto parse = [](const std::string& b) {
    int e = -1;
    int32_t d = 0;
    bool cut = false;
    std::string r;
    return kv::ParsePendingArticle(std::vector<uint8_t>(b.begin(), b.end()), &e, &d, &cut, &r);
  };
  {
    int e = 0;
    int32_t d = 0;
    bool cut = false;
    std::string r;
    ASSERT_TRUE(kv::ParsePendingArticle(std::vector<uint8_t>(good.begin(), good.end()), &e, &d, &cut, &r));
    EXPECT_EQ(e, 2);
    EXPECT_EQ(d, kDay);
    EXPECT_TRUE(cut);
    EXPECT_EQ(r, reply);
  }
  struct Case {
    const char* what;
    std::string bytes;
  } bad[] = {
      {"empty", ""},
      {"cut inside the head", good.substr(0, 10)},
      {"cut inside the text", good.substr(0, good.size() - 1)},
      {"a byte more", good + "x"},
      {"a flipped text byte",
       [&] {
         std::string s = good;
         s[s.size() - 1] ^= 1;
         return s;
       }()},
      {"a count past the bound",
       [&] {
         std::string s = good;
         const uint32_t huge = 0x7FFFFFFF;
         std::memcpy(&s[12], &huge, 4);
         return s;
       }()},
  };
  for (const Case& c : bad) EXPECT_FALSE(parse(c.bytes)) << c.what;
}

// Inline (no writer thread): the same steps the writer takes.
TEST_F(SaveQueueTest, AnUnsavableArticleIsHeldThenSavedOnceWhenTheFolderComesBack) {
  kv::SaveJob job = Job("等一等");
  const std::string bytes = kv::ArticleFileBytes(job.reply);
  W().saves.Submit(W(), job);
  std::vector<SaveOutcome> out = W().saves.TakeOutcomes();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, SaveOutcome::Kind::Waiting);
  EXPECT_EQ(kv::GbkToUtf8(out[0].rowTitle), "待保存：等一等");
  EXPECT_EQ(W().saves.Waiting(), 1);
  EXPECT_EQ(Files(scene_, ".kvp").size(), 1u);

  // Still blocked: tried again, no second report, no second copy.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  W().saves.Pump(W());
  EXPECT_TRUE(W().saves.TakeOutcomes().empty());
  EXPECT_EQ(Files(scene_, ".kvp").size(), 1u);

  Unblock();
  out = WaitFor(SaveOutcome::Kind::Saved);
  ASSERT_EQ(Count(out, SaveOutcome::Kind::Saved), 1);
  EXPECT_EQ(out.back().keptOnDay, 1);
  EXPECT_EQ(W().saves.Waiting(), 0);
  EXPECT_EQ(W().saves.InFlight(), 0);
  const auto txt = Files(text_, ".txt");
  ASSERT_EQ(txt.size(), 1u);
  EXPECT_EQ(kvtest::ReadText(txt[0].string()), bytes);
  EXPECT_TRUE(Files(scene_, ".kvp").empty());
}

TEST_F(SaveQueueTest, TheWriterThreadSavesAndHoldsTheSameWay) {
  W().saves.StartWriter(W());
  ASSERT_TRUE(W().saves.Threaded());
  W().saves.Submit(W(), Job("一"));
  W().saves.Submit(W(), Job("二", true));
  std::vector<SaveOutcome> out = WaitFor(SaveOutcome::Kind::Waiting);
  while (Count(out, SaveOutcome::Kind::Waiting) < 2) {
    auto more = WaitFor(SaveOutcome::Kind::Waiting, 2000);
    if (more.empty()) break;
    out.insert(out.end(), more.begin(), more.end());
  }
  EXPECT_EQ(Count(out, SaveOutcome::Kind::Waiting), 2);
  EXPECT_EQ(W().saves.Waiting(), 2);
  Unblock();
  out.clear();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Count(out, SaveOutcome::Kind::Saved) < 2 && std::chrono::steady_clock::now() < end) {
    for (SaveOutcome& o : W().saves.TakeOutcomes()) out.push_back(std::move(o));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(Count(out, SaveOutcome::Kind::Saved), 2);
  EXPECT_EQ(Files(text_ + "/" + std::to_string(kDay) + "/未完成", ".txt").size(), 1u);
  EXPECT_EQ(Files(text_, ".txt").size(), 2u);
  EXPECT_EQ(W().saves.Waiting(), 0);
  W().saves.StopWriter(W());
  EXPECT_FALSE(W().saves.Threaded());
}

// Closing while the folder is still blocked keeps the article in the pending store;
// the next start saves it, and a copy that was written before a kill is not
// written again.
TEST_F(SaveQueueTest, APendingStoreOutlivesTheRunAndIsSavedOnceAtTheNextStart) {
  kv::SaveJob a = Job("甲");
  kv::SaveJob b = Job("乙");
  W().saves.StartWriter(W());
  W().saves.Submit(W(), a);
  W().saves.Submit(W(), b);
  W().saves.StopWriter(W());  // the close: one more try, still blocked
  EXPECT_EQ(W().saves.Waiting(), 2);
  ASSERT_EQ(Files(scene_, ".kvp").size(), 2u);

  // "甲" reached disk just before the kill, its pending copy still there.
  Unblock();
  const std::string dayFolder = text_ + "/" + std::to_string(kDay);
  fs::create_directories(dayFolder);
  kvtest::WriteText(dayFolder + "/1000_0001.txt", kv::ArticleFileBytes(a.reply));

  kvtest::FreshWriting next;  // a new process
  W().saves.SetPendingRoots({scene_});
  EXPECT_EQ(W().saves.RestorePending(W(), text_, {}), 2);
  std::vector<SaveOutcome> out = W().saves.TakeOutcomes();
  EXPECT_EQ(Count(out, SaveOutcome::Kind::Saved), 2);
  EXPECT_EQ(Files(text_, ".txt").size(), 2u) << "each article once";
  EXPECT_TRUE(Files(scene_, ".kvp").empty());
  for (const SaveOutcome& o : out) EXPECT_TRUE(o.restored);
  EXPECT_EQ(out.back().keptOnDay, 2);
}

// A damaged pending file is left where it is and does not stop the others.
TEST_F(SaveQueueTest, ADamagedPendingFileIsLeftAlone) {
  Unblock();
  const std::string held = scene_ + "/" + kv::kPendingFolderUtf8;  // on the host's side
  fs::create_directories(held);
  kvtest::WriteText(held + "/bad.kvp", "KVPAxxxx");
  kv::SaveJob j = Job("好");
  kvtest::WriteText(held + "/good.kvp", kv::PendingArticleBytes(1, kDay, false, j.reply));
  EXPECT_EQ(W().saves.RestorePending(W(), text_, {}), 1);
  EXPECT_EQ(Count(W().saves.TakeOutcomes(), SaveOutcome::Kind::Saved), 1);
  EXPECT_TRUE(fs::exists(held + "/bad.kvp"));
  EXPECT_EQ(Files(text_, ".txt").size(), 1u);
}

// The count the target checks is the day's kept articles on disk: a new process
// opening the day reads it from the day's index.
TEST_F(SaveQueueTest, OpeningADayReportsItsKeptArticles) {
  Unblock();
  for (const char* t : {"一", "二", "三"}) W().saves.Submit(W(), Job(t));
  W().saves.Submit(W(), Job("断", true));
  (void)W().saves.TakeOutcomes();
  kvtest::FreshWriting next;
  W().saves.OpenDay(W(), text_, kDay, {});
  std::vector<SaveOutcome> out = W().saves.TakeOutcomes();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, SaveOutcome::Kind::DayOpened);
  EXPECT_EQ(out[0].keptOnDay, 3);
}

// The count after a restart is the day's kept articles (it started at 0 at every
// start, so a restart let the day run past its target); a new day starts at its own.
TEST_F(SaveQueueTest, TheCountAfterARestartIsTheDaysKeptArticles) {
  Unblock();
  for (const char* t : {"一", "二", "三"}) W().saves.Submit(W(), Job(t));
  kvtest::FreshWriting next;
  kv::SetTextPath(W(), text_);
  kv::WritingInputs in;
  in.nowMs = 1000;
  in.date = kDay;
  in.dailyTarget = 3;
  kv::SetBatchWriting(W(), true);
  kv::WritingReport r = kv::RunWritingStep(W(), in);
  EXPECT_EQ(W().dailyCount, 3);
  EXPECT_TRUE(W().dayCounted);
  r = kv::RunWritingStep(W(), in);
  EXPECT_EQ(r.limit, kv::LimitEvent::Stopped) << "the target is met already";
  EXPECT_FALSE(kv::BatchState(W()));
  in.date = kDay + 1;
  r = kv::RunWritingStep(W(), in);
  EXPECT_TRUE(r.newDay);
  EXPECT_EQ(W().dailyCount, 0);
  EXPECT_TRUE(kv::BatchState(W())) << "the next day starts again";
}

}  // namespace
