/*
 * Tests the settings record and the recent-scene list by changing the in-memory copy, saving it,
 * wiping it and loading it back. Both loaders answer 1 when they start a new file, 0 when they
 * read a good one and a negative number when they refuse the content. Config() and RecentScenes()
 * are shared state that the loads fill and the saves write out, so a test has to overwrite them
 * before reloading to prove that the values came from disk. The list tests also compare inode
 * numbers to tell a rewritten file from an untouched one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "storage/config.h"
#include "storage/container.h"
#include "storage/file_io.h"
#include "storage_fixture.h"

namespace kv {
namespace {

using kvtest::StorageTest;

// Relies on a save putting a new file in place of the old one, so a changed number means a
// rewrite. Take the first number before the step under test.
ino_t Inode(const std::string& p) {
  struct stat st{};
  stat(p.c_str(), &st);
  return st.st_ino;
}

TEST_F(StorageTest, NewConfigIsCreatedWithNewFileValues) {
  SetProgramVersion({3, 1, 7});
  // Fills the record with a non-zero pattern, so each default checked below must have been written
  // by LoadConfig.
  std::memset(&Config(), 0xAB, sizeof(ConfigRecord));
  ASSERT_EQ(LoadConfig(), 1);
  EXPECT_EQ(std::filesystem::file_size(Workspace().configCfg), 4376u);
  const ConfigRecord& c = Config();
  EXPECT_EQ(c.activeProfile, 7);
  // The unary plus yields a temporary value, so EXPECT_EQ binds its reference to that and not to
  // the field itself.
  EXPECT_EQ(+c.dailyTarget, 20);
  EXPECT_EQ(+c.dailyTargetBound, 200);
  const uint8_t options[9] = {1, 0, 1, 0, 0, 0, 0, 1, 1};
  for (int p = 0; p < 13; ++p) {
    EXPECT_EQ(std::memcmp(c.profiles[p].options, options, 9), 0) << p;
    // Profile 7 is the active one and gets patch 7 from version 3.1.7; the other twelve keep patch
    // 1.
    if (p != 7) {
      EXPECT_EQ(+c.profiles[p].patch, 1u) << p;
    }
  }
  // The save wrote this program's version into the active profile only.
  EXPECT_EQ(+c.profiles[7].major, 3u);
  EXPECT_EQ(+c.profiles[7].patch, 7u);
  EXPECT_EQ(c.reservedText0[0], 0);
  // The fixture does not reset the program version, so it is put back here for the tests that run
  // later in this process.
  SetProgramVersion({});
}

TEST_F(StorageTest, ConfigKeepsWhatWasSavedAndItsReservedBytes) {
  ASSERT_EQ(LoadConfig(), 1);
  Config().dailyTarget = 3927;
  Config().profiles[7].options[kOptionQuickCreate] = 1;
  Config().reserved3[10] = 0x77;
  ASSERT_EQ(SaveConfig(), 0);
  std::memset(&Config(), 0, sizeof(ConfigRecord));
  ASSERT_EQ(LoadConfig(), 0);
  EXPECT_EQ(+Config().dailyTarget, 3927);
  EXPECT_EQ(ActiveProfile().options[kOptionQuickCreate], 1);
  EXPECT_EQ(Config().reserved3[10], 0x77);
}

TEST_F(StorageTest, ShortOrDamagedConfigFallsBackToNewValues) {
  kvtest::WriteBytes(Workspace().configCfg, "short", 5);
  Config().dailyTarget = 99;
  // A five-byte file is treated like a missing one: defaults are loaded, a full-size file is
  // written and the result is 1.
  EXPECT_EQ(LoadConfig(), 1);
  EXPECT_EQ(+Config().dailyTarget, 20);
  EXPECT_EQ(std::filesystem::file_size(Workspace().configCfg), 4376u);

  // Here the size is right and only the content is wrong, which gives a negative result but still
  // the defaults.
  std::vector<uint8_t> junk(4376, 0x33);
  kvtest::WriteBytes(Workspace().configCfg, junk.data(), junk.size());
  Config().dailyTarget = 99;
  EXPECT_LT(LoadConfig(), 0);
  EXPECT_EQ(+Config().dailyTarget, 20);
}

class RecentTest : public StorageTest {
 protected:
  // One byte is enough, because the list tests need the file to exist and never open it as a
  // scene.
  std::string MakeScene(const std::string& name) {
    std::string p = dir_ + name + ".dv4";
    kvtest::WriteBytes(p, "x", 1);
    return p;
  }
};

TEST_F(RecentTest, TheTwentyFirstEntryOverwritesTheLast) {
  ASSERT_EQ(LoadRecentScenes(), 1);
  EXPECT_EQ(std::filesystem::file_size(Workspace().tableCfg), 46360u);
  for (int i = 0; i < 20; ++i) {
    std::string n = "s" + std::to_string(i) + ".dv4";
    // Adding does not require the file to exist; none of these paths is created.
    EXPECT_EQ(AddRecentScene(n.c_str(), (dir_ + n).c_str()), i);
  }
  // With slots 0 to 19 taken, the new entry replaces s19 in slot 19 and the count stays 20.
  EXPECT_EQ(AddRecentScene("late.dv4", (dir_ + "late.dv4").c_str()), 19);
  EXPECT_EQ(RecentScenes().count, 20u);
  EXPECT_STREQ(RecentScenes().entries[19].name, "late");
  EXPECT_EQ(FindRecentScene((dir_ + "s19.dv4").c_str()), -1);
  EXPECT_EQ(FindRecentScene((dir_ + "late.dv4").c_str()), 19);
  EXPECT_EQ(FindRecentScene((dir_ + "LATE.dv4").c_str()), -1);  // case-sensitive

  SaveRecentScenes();
  std::memset(&RecentScenes(), 0, sizeof(RecentSceneTable));
  ASSERT_EQ(LoadRecentScenes(), 0);
  EXPECT_EQ(RecentScenes().count, 20u);
  EXPECT_STREQ(RecentScenes().entries[3].name, "s3");
}

TEST_F(RecentTest, LongNamesAreCutInsideTheirFieldOnACharacterBoundary) {
  // 127 ASCII bytes then a two-byte character: the character does not fit and
  // must not be split; ".dv4" comes off first.
  std::string name = std::string(127, 'n') + "\xD6\xD0" + ".dv4";
  int i = AddRecentScene(name.c_str(), "/p.dv4");
  const RecentScene& e = RecentScenes().entries[i];
  EXPECT_EQ(std::string(e.name), std::string(127, 'n'));
  // Index 127 is the last byte of the name field, where the first half of the split character
  // would have landed.
  EXPECT_EQ(e.name[127], 0);
  EXPECT_STREQ(e.path, "/p.dv4");

  std::string gbk = "\xB9\xA4\xD7\xF7.dv4";  // two characters, then ".dv4"
  i = AddRecentScene(gbk.c_str(), "/q.dv4");
  EXPECT_STREQ(RecentScenes().entries[i].name, "\xB9\xA4\xD7\xF7");
  // A path that does not fit its field is refused, not cut.
  std::string huge(3000, 'p');
  EXPECT_EQ(AddRecentScene("x.dv4", huge.c_str()), -1);
}

TEST_F(RecentTest, PruningDropsVanishedFilesAndRewritesTheList) {
  LoadRecentScenes();
  std::string a = MakeScene("a"), b = MakeScene("b"), c = MakeScene("c");
  AddRecentScene("a.dv4", a.c_str());
  AddRecentScene("b.dv4", b.c_str());
  AddRecentScene("c.dv4", c.c_str());
  SaveRecentScenes();
  ino_t before = Inode(Workspace().tableCfg);
  EXPECT_EQ(PruneRecentScenes(), 0);
  EXPECT_EQ(Inode(Workspace().tableCfg), before);  // nothing to do: not rewritten

  std::filesystem::remove(b);
  EXPECT_EQ(PruneRecentScenes(), 1);
  EXPECT_EQ(RecentScenes().count, 2u);
  EXPECT_STREQ(RecentScenes().entries[0].name, "a");
  // Entry c moves from slot 2 to slot 1, and the slot it leaves is cleared.
  EXPECT_STREQ(RecentScenes().entries[1].name, "c");
  EXPECT_EQ(RecentScenes().entries[2].path[0], 0);
  std::memset(&RecentScenes(), 0, sizeof(RecentSceneTable));
  LoadRecentScenes();
  EXPECT_EQ(RecentScenes().count, 2u);
  EXPECT_STREQ(RecentScenes().entries[1].name, "c");
}

TEST_F(RecentTest, MoveToTopKeepsTheOthersInOrder) {
  LoadRecentScenes();
  for (const char* n : {"a", "b", "c", "d"}) AddRecentScene((std::string(n) + ".dv4").c_str(), MakeScene(n).c_str());
  SaveRecentScenes();
  ino_t before = Inode(Workspace().tableCfg);
  MoveRecentSceneToTop(0);  // already first: the file is not rewritten
  EXPECT_EQ(Inode(Workspace().tableCfg), before);
  MoveRecentSceneToTop(7);  // out of range: nothing
  EXPECT_EQ(Inode(Workspace().tableCfg), before);

  // Moving index 2 to the front shifts a and b down by one; d, behind it, stays at 3.
  MoveRecentSceneToTop(2);
  const char* order[] = {"c", "a", "b", "d"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(RecentScenes().entries[i].name, order[i]);
  EXPECT_EQ(RecentScenes().count, 4u);
  EXPECT_NE(Inode(Workspace().tableCfg), before);
}

TEST_F(RecentTest, DamagedTablesAreBoundedOrRefused) {
  // A count past 20 and texts without their zero.
  RecentSceneTable t{};
  t.count = 0xFFFFFFFF;
  std::memset(t.entries[0].name, 'x', sizeof t.entries[0].name);
  std::memset(t.entries[0].path, 'y', sizeof t.entries[0].path);
  // Saved through the record writer so that the load accepts the file and has to bound the values
  // itself.
  ASSERT_EQ(SaveRecordFile(Workspace().tableCfg, &t, sizeof t), 0);
  ASSERT_EQ(LoadRecentScenes(), 0);
  // The count drops from 4294967295 to 20, and each text loses its last byte to a zero: 127 of 128
  // and 2047 of 2048 remain.
  EXPECT_EQ(RecentScenes().count, 20u);
  EXPECT_EQ(std::strlen(RecentScenes().entries[0].name), 127u);
  EXPECT_EQ(std::strlen(RecentScenes().entries[0].path), 2047u);
  EXPECT_EQ(FindRecentScene("nothing"), -1);

  std::vector<uint8_t> junk(46360 + 1, 1);
  kvtest::WriteBytes(Workspace().tableCfg, junk.data(), junk.size());
  EXPECT_LT(LoadRecentScenes(), 0);
  // A refused file leaves an empty list, not the 20 entries loaded just before.
  EXPECT_EQ(RecentScenes().count, 0u);
}

}  // namespace
}  // namespace kv
