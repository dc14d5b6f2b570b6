#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace kv
