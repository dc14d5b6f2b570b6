#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace kv {
namespace {

// The no-replace rename moves a file to a free name and never over an existing one.
TEST(FilesTest, RenameNoReplaceNeverOverwrites) {
  kvtest::TempDir dir("kv_files");
  ASSERT_TRUE(dir.Ok());
  ASSERT_TRUE(kvtest::WriteText(dir / "a", "old a"));
  ASSERT_TRUE(kvtest::WriteText(dir / "b", "old b"));
  EXPECT_FALSE(RenameNoReplace(dir / "a", dir / "b"));
  EXPECT_EQ(kvtest::ReadText(dir / "a"), "old a");
  EXPECT_EQ(kvtest::ReadText(dir / "b"), "old b");
  EXPECT_TRUE(RenameNoReplace(dir / "a", dir / "c"));
  EXPECT_FALSE(PathExists(dir / "a"));
  EXPECT_EQ(kvtest::ReadText(dir / "c"), "old a");
  EXPECT_FALSE(RenameNoReplace(dir / "missing", dir / "d"));
}

// A private file is created for its owner alone and an existing one is left alone;
// the mode check tells files other users can open.
TEST(FilesTest, PrivateFileIsOwnerOnlyAndNeverReplaced) {
  kvtest::TempDir dir("kv_files");
  ASSERT_TRUE(dir.Ok());
  EXPECT_TRUE(CreatePrivateFile(dir / "keys", "secret"));
  std::vector<uint8_t> bytes;
  uint32_t mode = 0;
  ASSERT_EQ(ReadSettingsFile(dir / "keys", 100, &bytes, &mode), SettingsFileRead::kOk);
  EXPECT_EQ(mode & 0777, 0600u);
  EXPECT_FALSE(SharedWithOthers(mode));
  EXPECT_TRUE(SharedWithOthers(0640));
  EXPECT_TRUE(SharedWithOthers(0604));
  EXPECT_FALSE(CreatePrivateFile(dir / "keys", "other"));
  EXPECT_EQ(kvtest::ReadText(dir / "keys"), "secret");
  ASSERT_TRUE(std::filesystem::create_directory(dir / "folder"));
  EXPECT_EQ(ReadSettingsFile(dir / "folder", 100, &bytes), SettingsFileRead::kFolder);
  EXPECT_EQ(ReadSettingsFile(dir / "keys", 3, &bytes), SettingsFileRead::kTooLong);
  EXPECT_TRUE(bytes.empty());
}

// The date folder is "<parent>/<YYYYMMDD>" with one separator, made once and
// found again; a parent that cannot hold it is reported.
TEST(FilesTest, DateFolderIsMadeUnderItsParent) {
  kvtest::TempDir dir("kv_files");
  ASSERT_TRUE(dir.Ok());
  for (const std::string& parent : {dir.Path(), dir.Path() + "/"}) {
    bool made = false;
    EXPECT_EQ(MakeDateFolder(parent, kvtest::kTestMonday, &made), dir / "20240304");
    EXPECT_TRUE(made);
    EXPECT_TRUE(FolderExists(dir / "20240304"));
  }
  bool made = true;
  MakeDateFolder(dir / "missing/deeper", kvtest::kTestMonday, &made);
  EXPECT_FALSE(made);
}

// A held file refuses a second holder until it is closed, and the in-use probe
// sees it held without taking it.
TEST(FilesTest, HeldFileHasOneHolderAtATime) {
  kvtest::TempDir dir("kv_files");
  ASSERT_TRUE(dir.Ok());
  const std::string path = dir / "scene.dv4";
  int fd = -1;
  bool readOnly = true;
  EXPECT_EQ(OpenHeldFile(path, &fd, &readOnly), kHoldOpenFailed);  // nothing there yet
  ASSERT_TRUE(kvtest::WriteText(path, "header"));
  EXPECT_FALSE(IsFileHeld(path));
  ASSERT_EQ(OpenHeldFile(path, &fd, &readOnly), kHoldOk);
  EXPECT_FALSE(readOnly);
  char buf[16] = {};
  EXPECT_EQ(ReadHeldFile(fd, buf, sizeof buf), 6u);
  EXPECT_EQ(std::string(buf), "header");
  EXPECT_TRUE(IsFileHeld(path));
  int second = -1;
  EXPECT_EQ(OpenHeldFile(path, &second, &readOnly), kHoldBusy);
  CloseHeldFile(fd);
  EXPECT_FALSE(IsFileHeld(path));
  ASSERT_EQ(OpenHeldFile(path, &second, &readOnly), kHoldOk);
  CloseHeldFile(second);
}

// The program's GBK names reach the disk as the Chinese names they spell, on every
// system: a folder and files named in Chinese are made, appended to, listed,
// renamed over and removed through the GBK paths, and the host sees them under
// their Unicode names.
TEST(FilesTest, ChineseNamesAppendListRenameAndRemove) {
  kvtest::TempDir dir("kv_files");
  ASSERT_TRUE(dir.Ok());
  const std::string folder = dir / Utf8ToGbk("文章 资料");
  ASSERT_TRUE(MakeFolder(folder));
  EXPECT_TRUE(FolderExists(folder));
  const std::string article = folder + "/" + Utf8ToGbk("第一篇.txt");
  const std::string ledger = folder + "/" + Utf8ToGbk("用量.csv");

  // Each append lands after the last, creating the file at first.
  ASSERT_EQ(AppendToFile(article, "ab", 2), kIoOk);
  ASSERT_EQ(AppendToFile(article, "\xd6\xd0\r\n", 4), kIoOk);  // GBK bytes stay bytes
  std::vector<uint8_t> bytes;
  ASSERT_EQ(ReadFileBounded(article, 100, &bytes), kIoOk);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "ab\xd6\xd0\r\n");
  EXPECT_EQ(FileSize(article), 6);
  EXPECT_EQ(AppendToFile(folder, "x", 1), kIoWriteFailed) << "a folder is no file to append to";

  // A record line: the header first in a new file, a line end before a record that
  // follows a cut line.
  ASSERT_TRUE(AppendRecordLine(ledger, "when,tokens\n", "1,10\n"));
  ASSERT_EQ(AppendToFile(ledger, "2,2", 3), kIoOk);  // cut short by a crash
  ASSERT_TRUE(AppendRecordLine(ledger, "when,tokens\n", "3,30\n"));
  ASSERT_EQ(ReadFileBounded(ledger, 100, &bytes), kIoOk);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "when,tokens\n1,10\n2,2\n3,30\n");

  ASSERT_TRUE(MakeFolder(folder + "/" + Utf8ToGbk("重复")));
  std::vector<std::string> files = ListFolderFiles(folder, 10);
  std::sort(files.begin(), files.end());
  std::vector<std::string> expected{Utf8ToGbk("用量.csv"), Utf8ToGbk("第一篇.txt")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  EXPECT_EQ(ListFolderFolders(folder, 10), std::vector<std::string>{Utf8ToGbk("重复")});
  EXPECT_EQ(ListFolderFiles(folder, 1).size(), 1u) << "the count is bounded";
  EXPECT_TRUE(ListFolderFiles(folder + "/missing", 10).empty());

  // What the host sees: the Unicode names, not the GBK bytes read as something else.
  namespace fs = std::filesystem;
  const fs::path host = fs::path(dir.Path()) / fs::path(u8"文章 资料");
  EXPECT_TRUE(fs::is_regular_file(host / fs::path(u8"第一篇.txt")));
  EXPECT_TRUE(fs::is_directory(host / fs::path(u8"重复")));

  // A stream for the log, a rename over a taken name, removal (twice is fine).
  std::FILE* log = OpenAppendStream(folder + "/" + Utf8ToGbk("日志.log"));
  ASSERT_NE(log, nullptr);
  std::fputs("line", log);
  std::fclose(log);
  EXPECT_TRUE(fs::is_regular_file(host / fs::path(u8"日志.log")));
  EXPECT_TRUE(RenameReplacing(ledger, article));
  ASSERT_EQ(ReadFileBounded(article, 100, &bytes), kIoOk);
  EXPECT_EQ(bytes.size(), 26u);
  EXPECT_FALSE(FileExists(ledger));
  EXPECT_FALSE(RenameReplacing(ledger, article)) << "nothing left to rename";
  EXPECT_TRUE(RemoveFile(article));
  EXPECT_FALSE(FileExists(article));
  EXPECT_TRUE(RemoveFile(article));
}

}  // namespace
}  // namespace kv
