// Article files: day folders, names and bytes on disk.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "ai/article_file.h"
#include "platform/encoding.h"
#include "storage/serial.h"
#include "storage/storage_state.h"
#include "support/test_support.h"
#include "support/writing_fixture.h"

namespace {

namespace fs = std::filesystem;
using kvtest::W;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ArticleFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.Ok());
    dir_ = temp_.Path();
  }
  void TearDown() override { fs::remove_all(dir_); }
  kvtest::FreshWriting writing_;
  kvtest::TempDir temp_{"kv_text"};
  fs::path dir_;
  int32_t day_ = 20260309;    // the writing day the articles are written on
  kv::StorageState storage_;  // the serial generator the names draw from
  kv::CurrentStorage currentStorage_{storage_};
};

TEST_F(ArticleFiles, NamesFollowTheSequenceAndTheSharedGenerator) {
  kv::SeedSerial(777);
  int32_t r1 = kv::ParkMillerStep(777), r2 = kv::ParkMillerStep(r1);
  std::string p1, p2;
  ASSERT_EQ(kv::WriteArticle(W(), dir_.string(), day_, "a", &p1), 0);
  ASSERT_EQ(kv::WriteArticle(W(), dir_.string(), day_, "b", &p2), 0);
  char n1[32], n2[32];
  std::snprintf(n1, sizeof n1, "/20260309/1000_%04d.txt", r1 % 10000);
  std::snprintf(n2, sizeof n2, "/20260309/1001_%04d.txt", r2 % 10000);
  EXPECT_EQ(p1, dir_.string() + n1);
  EXPECT_EQ(p2, dir_.string() + n2);
  EXPECT_TRUE(std::regex_match(fs::path(p1).filename().string(), std::regex("1000_[0-9]{4}\\.txt")));
  EXPECT_EQ(kv::PeekArticleSequence(W()), 1002);
}

TEST_F(ArticleFiles, BytesAreGbkWithCrLfAndThreeClosingLineEnds) {
  struct Case {
    std::string reply;     // UTF-8
    std::string expected;  // UTF-8 of the file's bytes
  } cases[] = {
      {"《标题》\n第一段\n第二段", "《标题》\r\n第一段\r\n第二段\r\n\r\n\r\n"},
      {"already\r\ncrlf", "already\r\ncrlf\r\n\r\n\r\n"},
      {"\nleading", "\r\nleading\r\n\r\n\r\n"},
      {"", "\r\n\r\n\r\n"},
      // Only the missing closing line ends are added.
      {"ends\n", "ends\r\n\r\n\r\n"},
      {"ends\r\n\n", "ends\r\n\r\n\r\n"},
      {"\n", "\r\n\r\n\r\n"},
      {"ends\n\n\n", "ends\r\n\r\n\r\n"},
      {"ends\n\n\n\n\n", "ends\r\n\r\n\r\n\r\n\r\n"},  // more than three stay as written
      {"ends\n\n \n", "ends\r\n\r\n \r\n\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    std::string path;
    ASSERT_EQ(kv::WriteArticle(W(), dir_.string(), day_, kv::Utf8ToGbk(c.reply), &path), 0);
    std::string bytes = ReadAll(kv::HostPath(path));
    EXPECT_EQ(bytes, kv::Utf8ToGbk(c.expected));
  }
}

// The sequence restarts at 1000 every run: a name an earlier run used is never
// written over, the next serial gives another.
TEST_F(ArticleFiles, AClashOfNamesKeepsBothArticles) {
  std::string first, second;
  kv::SeedSerial(4242);
  ASSERT_EQ(kv::WriteArticle(W(), dir_.string(), day_, "earlier run", &first), 0);
  kvtest::FreshWriting nextRun;  // a new run of the program...
  kv::SeedSerial(4242);          // ...that happens to draw the same serial
  ASSERT_EQ(kv::WriteArticle(W(), dir_.string(), day_, "this run", &second), 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(ReadAll(kv::HostPath(first)), "earlier run\r\n\r\n\r\n");
  EXPECT_EQ(ReadAll(kv::HostPath(second)), "this run\r\n\r\n\r\n");
  EXPECT_EQ(fs::path(second).filename().string().substr(0, 5), "1000_");
  EXPECT_EQ(kv::PeekArticleSequence(W()), 1001);
}

TEST_F(ArticleFiles, ArticleAfterMidnightGoesToTheNewDay) {
  std::string before, after;
  ASSERT_EQ(kv::WriteArticle(W(), dir_.string(), day_, "late", &before), 0);
  day_ = 20260310;
  ASSERT_EQ(kv::WriteArticle(W(), dir_.string(), day_, "early", &after), 0);
  EXPECT_EQ(fs::path(before).parent_path().filename(), "20260309");
  EXPECT_EQ(fs::path(after).parent_path().filename(), "20260310");
  EXPECT_TRUE(fs::exists(after));
}

TEST_F(ArticleFiles, UnwritableFolderIsReportedNotCrashed) {
  std::string path;
  EXPECT_EQ(kv::WriteArticle(W(), (dir_ / "missing" / "deeper").string(), day_, "x", &path), -1);
}

// A write that fails half way (the file size limit here, as a full disk would) leaves
// no cut article under its name and nothing else behind.
TEST_F(ArticleFiles, AWriteCutShortLeavesNoArticleUnderItsName) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string path;
  const int rc = kv::WriteArticle(W(), dir_.string(), day_, std::string(200, 'a'), &path);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  EXPECT_EQ(rc, -1);
  EXPECT_FALSE(fs::exists(kv::HostPath(path)));
  EXPECT_TRUE(fs::is_empty(dir_ / "20260309"));
  // The next article is written whole.
  ASSERT_EQ(kv::WriteArticle(W(), dir_.string(), day_, "next", &path), 0);
  EXPECT_EQ(ReadAll(kv::HostPath(path)), "next\r\n\r\n\r\n");
}

// A run killed between writing an article's temporary file and naming it leaves the
// temporary file; the next run's first article in that folder removes it.
TEST_F(ArticleFiles, TheTemporaryFileOfAKilledRunIsRemoved) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  fs::create_directories(dir_ / "20260309");
  const fs::path left = dir_ / "20260309" / ("1000_0042.txt.~" + std::to_string(gone) + "_0");
  std::ofstream(left) << "cut";
  ASSERT_EQ(kv::WriteArticle(W(), dir_.string(), day_, "a"), 0);
  EXPECT_FALSE(fs::exists(left));
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_ / "20260309")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

}  // namespace
