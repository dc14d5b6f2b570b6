/*
 * Takes the two settings files, config.cfg and table.cfg, through load, change, save and reload
 * inside the fixture's workspace. The loaders answer 1 when they made a new file, 0 when they read
 * a good one and a negative number for a file they refuse; a refusal still leaves usable new
 * values in memory. Config() and RecentScenes() are shared records that the calls fill and write
 * in place, so the tests dirty or clear them before a load to prove where the values came from. A
 * rewrite shows as a new inode, a warning as a line in a captured log.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/files.h"
#include "platform/log.h"
#include "storage/config.h"
#include "storage/container.h"
#include "storage_fixture.h"

namespace kv {
namespace {

using kvtest::StorageTest;

// A missing file gives 0, because st starts zeroed and the result of stat is not looked at.
// Comparing two results reveals a rewrite because saving puts a new file under the name instead of
// overwriting the old one in place.
ino_t Inode(const std::string& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_ino;
}

// The warnings logged while it lives, one string per line.
class LogCapture {
 public:
  // The old file goes first, so lines from an earlier case with the same path are not counted.
  // Create the capture before the call whose warnings matter.
  explicit LogCapture(const std::string& path) : path_(path) {
    std::filesystem::remove(path_);
    SetLogFile(path_);
  }
  ~LogCapture() { SetLogFile(""); }
  // Lines that hold `word`.
  int Count(const std::string& word) const {
    std::ifstream in(path_);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(word) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  std::string path_;
};

TEST_F(StorageTest, NewConfigIsCreatedWithNewFileValues) {
  SetProgramVersion({3, 1, 7});
  // 0xAB in the whole record makes a field that LoadConfig forgets to set stand out; with zeros, a
  // forgotten zero field would pass.
  std::memset(&Config(), 0xAB, sizeof(ConfigRecord));
  ASSERT_EQ(LoadConfig(), 1);
  EXPECT_EQ(std::filesystem::file_size(Workspace().configCfg), 4376u);
  const ConfigRecord& c = Config();
  EXPECT_EQ(c.activeProfile, 7);
  EXPECT_EQ(+c.dailyTarget, 20);
  EXPECT_EQ(+c.dailyTargetBound, 200);
  const uint8_t options[9] = {1, 0, 1, 0, 0, 0, 0, 1, 1};
  for (int p = 0; p < 13; ++p) {
    EXPECT_EQ(std::memcmp(c.profiles[p].options, options, 9), 0) << p;
    // Profile 7 is the active one and got version 3.1.7 from the save, so the new-file patch of 1
    // is checked in the twelve others.
    if (p != 7) {
      EXPECT_EQ(+c.profiles[p].patch, 1u) << p;
    }
  }
  // The save wrote this program's version into the active profile only.
  EXPECT_EQ(+c.profiles[7].major, 3u);
  EXPECT_EQ(+c.profiles[7].patch, 7u);
  EXPECT_EQ(c.reservedText0[0], 0);
}

TEST_F(StorageTest, ConfigKeepsWhatWasSavedAndItsReservedBytes) {
  ASSERT_EQ(LoadConfig(), 1);
  Config().dailyTarget = 3927;
  Config().profiles[7].options[kOptionQuickCreate] = 1;
  Config().reserved3[10] = 0x77;
  ASSERT_EQ(SaveConfig(), 0);
  // Without this the saved values would still be in memory, and the checks below would pass even
  // if nothing was read.
  std::memset(&Config(), 0, sizeof(ConfigRecord));
  ASSERT_EQ(LoadConfig(), 0);
  EXPECT_EQ(+Config().dailyTarget, 3927);
  EXPECT_EQ(ActiveProfile().options[kOptionQuickCreate], 1);
  EXPECT_EQ(Config().reserved3[10], 0x77);
}

TEST_F(StorageTest, ShortOrDamagedConfigFallsBackToNewValues) {
  kvtest::WriteBytes(Workspace().configCfg, "short", 5);
  Config().dailyTarget = 99;
  // Five bytes count as no configuration: the answer is 1 and a full-size file is written. Junk of
  // the right size, below, gives a negative answer instead.
  EXPECT_EQ(LoadConfig(), 1);
  EXPECT_EQ(+Config().dailyTarget, 20);
  EXPECT_EQ(std::filesystem::file_size(Workspace().configCfg), 4376u);

  std::vector<uint8_t> junk(4376, 0x33);
  kvtest::WriteBytes(Workspace().configCfg, junk.data(), junk.size());
  Config().dailyTarget = 99;
  EXPECT_LT(LoadConfig(), 0);
  EXPECT_EQ(+Config().dailyTarget, 20);
}

// Empty, cut short, cut near its end or random bytes: each is reported, and the
// configuration runs on new values.
TEST_F(StorageTest, DamagedConfigIsReportedHoweverItIsDamaged) {
  ASSERT_EQ(LoadConfig(), 1);
  Config().dailyTarget = 55;
  ASSERT_EQ(SaveConfig(), 0);
  const std::vector<uint8_t> good = kvtest::ReadBytes(Workspace().configCfg);
  ASSERT_EQ(good.size(), 4376u);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + 2000)},
      {"cut near its end", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"random bytes", std::vector<uint8_t>(4376, 0x33)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kvtest::WriteBytes(Workspace().configCfg, c.bytes.data(), c.bytes.size());
    Config().dailyTarget = 99;
    LogCapture log(dir_ + "log.txt");
    // The sign is left open because the codes differ by damage: the test above gets 1 for a short
    // file and a negative code for junk of full size.
    EXPECT_NE(LoadConfig(), 0);
    EXPECT_EQ(+Config().dailyTarget, 20);
    EXPECT_EQ(log.Count("config.cfg is damaged"), 1);
  }
}

// A folder or a FIFO under the name of config.cfg or table.cfg: start-up goes on at
// once with new values, says so once, and never replaces what is there.
TEST_F(StorageTest, SettingsFilesThatAreNotFilesAreLeftAloneAndReportedOnce) {
  struct Case {
    const char* what;
    bool fifo;
  } cases[] = {{"folder", false}, {"FIFO", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& p : {Workspace().configCfg, Workspace().tableCfg}) {
      // On the second pass the folders of the first are still there, and mkfifo fails on a name
      // that exists.
      std::filesystem::remove_all(p);
      if (c.fifo)
        ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
      else
        ASSERT_TRUE(std::filesystem::create_directory(p));
    }
    auto same = [&](const std::string& p) {
      return c.fifo ? std::filesystem::is_fifo(p) : std::filesystem::is_directory(p);
    };
    LogCapture log(dir_ + "log.txt");

    Config().dailyTarget = 99;
    // A plain blocking open of a FIFO for reading waits for a writer, so a loader that opened the
    // path before looking at its type would hang here.
    EXPECT_LT(LoadConfig(), 0);
    EXPECT_EQ(+Config().dailyTarget, 20);
    Config().dailyTarget = 30;
    EXPECT_NE(SaveConfig(), 0);
    EXPECT_NE(SaveConfig(), 0);
    EXPECT_TRUE(same(Workspace().configCfg));
    // One load and two failed saves share a single line. The FIFO pass expects its own line too,
    // though the folder pass has already reported the same path.
    EXPECT_EQ(log.Count("config.cfg"), 1);
    EXPECT_EQ(log.Count(std::string("config.cfg is ") + (c.fifo ? "not a regular file" : "a folder")), 1);

    EXPECT_LT(LoadRecentScenes(), 0);
    EXPECT_EQ(RecentScenes().count, 0u);
    AddRecentScene("a.dv4", (dir_ + "a.dv4").c_str());
    SaveRecentScenes();
    SaveRecentScenes();
    EXPECT_TRUE(same(Workspace().tableCfg));
    EXPECT_EQ(log.Count("table.cfg"), 1);
  }
}

class RecentTest : public StorageTest {
 protected:
  // One byte is enough where a scene just has to exist, as for pruning. The examination test needs
  // readable headers and so writes sealed records itself.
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
    // The answer is the slot used. None of these scene files exists, so adding does not depend on
    // the disk.
    EXPECT_EQ(AddRecentScene(n.c_str(), (dir_ + n).c_str()), i);
  }
  EXPECT_EQ(AddRecentScene("late.dv4", (dir_ + "late.dv4").c_str()), 19);
  EXPECT_EQ(RecentScenes().count, 20u);
  EXPECT_STREQ(RecentScenes().entries[19].name, "late");
  // Entries are found by path, and slot 19 now holds another one.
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
  // Without ".dv4" the name has 129 bytes; the field takes 127 and a zero, so the two-byte
  // character at offset 127 is dropped whole.
  EXPECT_EQ(std::string(e.name), std::string(127, 'n'));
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
  ASSERT_GE(LoadRecentScenes(), 0);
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
  EXPECT_STREQ(RecentScenes().entries[1].name, "c");
  // When three entries close up to two, the freed slot must be cleared, not left with a second
  // copy of c.
  EXPECT_EQ(RecentScenes().entries[2].path[0], 0);
  std::memset(&RecentScenes(), 0, sizeof(RecentSceneTable));
  EXPECT_EQ(LoadRecentScenes(), 0);
  EXPECT_EQ(RecentScenes().count, 2u);
  EXPECT_STREQ(RecentScenes().entries[1].name, "c");
}

TEST_F(RecentTest, MoveToTopKeepsTheOthersInOrder) {
  ASSERT_GE(LoadRecentScenes(), 0);
  // The strings behind both c_str() calls are temporaries that live until AddRecentScene returns,
  // so it has to copy what it keeps.
  for (const char* n : {"a", "b", "c", "d"}) AddRecentScene((std::string(n) + ".dv4").c_str(), MakeScene(n).c_str());
  SaveRecentScenes();
  ino_t before = Inode(Workspace().tableCfg);
  MoveRecentSceneToTop(0);  // already first: the file is not rewritten
  EXPECT_EQ(Inode(Workspace().tableCfg), before);
  MoveRecentSceneToTop(7);  // out of range: nothing
  EXPECT_EQ(Inode(Workspace().tableCfg), before);

  MoveRecentSceneToTop(2);
  const char* order[] = {"c", "a", "b", "d"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(RecentScenes().entries[i].name, order[i]);
  EXPECT_EQ(RecentScenes().count, 4u);
  EXPECT_NE(Inode(Workspace().tableCfg), before);
}

// The examination stops at the first scene file that does not open for update;
// that entry's locked flag and every flag after it stay as table.cfg stored them.
TEST_F(RecentTest, ExaminationStopsAtAFileThatDoesNotOpenForUpdate) {
  SceneFileHeader locked{};
  std::strcpy(locked.password, "pw");
  const std::string a = dir_ + "a.dv4", b = dir_ + "b.dv4", c = dir_ + "c.dv4";
  ASSERT_EQ(SaveRecordFile(a, &locked, sizeof locked), 0);
  ASSERT_EQ(SaveRecordFile(c, &locked, sizeof locked), 0);
  // A folder opens for reading, but for update not even for root.
  ASSERT_TRUE(std::filesystem::create_directory(b));
  for (const std::string& p : {a, b, c}) {
    const std::string name = p.substr(dir_.size());
    AddRecentScene(name.c_str(), p.c_str());
  }
  RecentScene* e = RecentScenes().entries;
  // e points into the live table. The presets differ from what a full examination would store, so
  // a flag that still has its preset was not reached; e[1].locked starts at 1 to show that a
  // failed open does not clear it.
  e[0].locked = 0;
  e[0].inUse = 1;
  e[1].locked = 1;
  e[1].inUse = 1;
  e[2].locked = 0;
  e[2].inUse = 1;
  ExamineRecentScenes();
  EXPECT_EQ(e[0].locked, 1);
  EXPECT_EQ(e[0].inUse, 0);
  EXPECT_EQ(e[1].inUse, 0) << "in use is asked before the file is opened";
  EXPECT_EQ(e[1].locked, 1);
  EXPECT_EQ(e[2].locked, 0) << "not examined";
  EXPECT_EQ(e[2].inUse, 1) << "not examined";

  // Without the folder in the way every entry is examined.
  std::filesystem::remove(b);
  ASSERT_EQ(SaveRecordFile(b, &locked, sizeof locked), 0);
  ExamineRecentScenes();
  EXPECT_EQ(e[2].locked, 1);
  EXPECT_EQ(e[2].inUse, 0);
}

TEST_F(RecentTest, DamagedTablesAreBoundedOrRefused) {
  // A count past 20 and texts without their zero.
  RecentSceneTable t{};
  t.count = 0xFFFFFFFF;
  std::memset(t.entries[0].name, 'x', sizeof t.entries[0].name);
  std::memset(t.entries[0].path, 'y', sizeof t.entries[0].path);
  // The container itself is good here, so the load answers 0 and has to bound the contents: the
  // count comes down to 20 and both texts get their closing zero.
  ASSERT_EQ(SaveRecordFile(Workspace().tableCfg, &t, sizeof t), 0);
  ASSERT_EQ(LoadRecentScenes(), 0);
  EXPECT_EQ(RecentScenes().count, 20u);
  EXPECT_EQ(std::strlen(RecentScenes().entries[0].name), 127u);
  EXPECT_EQ(std::strlen(RecentScenes().entries[0].path), 2047u);
  EXPECT_EQ(FindRecentScene("nothing"), -1);

  std::vector<uint8_t> junk(46360 + 1, 1);
  kvtest::WriteBytes(Workspace().tableCfg, junk.data(), junk.size());
  EXPECT_LT(LoadRecentScenes(), 0);
  EXPECT_EQ(RecentScenes().count, 0u);
}

}  // namespace
}  // namespace kv
