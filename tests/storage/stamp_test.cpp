#include <gtest/gtest.h>

#include "platform/files.h"
#include "storage/serial.h"
#include "storage/stamp.h"
#include "storage_fixture.h"

namespace kv {
namespace {

using kvtest::StorageTest;

TEST(SerialGenerator, FollowsTheMinimalStandardSequence) {
  // 16807^k mod (2^31 - 1), computed outside this program.
  const int32_t expected[] = {16807,     282475249, 1622650073, 984943658,  1144108930,
                              470211272, 101027544, 1457850878, 1458777923, 2007237709};
  StorageState storage;
  SeedSerial(storage, 1);
  for (int32_t v : expected) EXPECT_EQ(NextSerial(storage), v);
  SeedSerial(storage, 1);
  int32_t v = 0;
  for (int i = 0; i < 10000; ++i) v = NextSerial(storage);
  EXPECT_EQ(v, 1043618065);
  // The largest state wraps through the "<= 0" correction.
  EXPECT_EQ(ParkMillerStep(2147483646), 2147466840);
  EXPECT_EQ(ParkMillerStep(123456789), 469049721);
}

// Seeds that are fixed points of the step would give every stamp the same serial
// (a tick count of 0 is one); they start the sequence from 1 instead.
TEST(SerialGenerator, FixedPointSeedsStillGiveDistinctSerials) {
  StorageState storage;
  for (int32_t seed : {0, 2147483647, -2147483647}) {
    SCOPED_TRACE(seed);
    SeedSerial(storage, seed);
    const int32_t a = NextSerial(storage), b = NextSerial(storage);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, 16807);
  }
  SeedSerial(storage, -5);  // other negative seeds leave the fixed points at once
  EXPECT_NE(NextSerial(storage), NextSerial(storage));
}

TEST_F(StorageTest, StampPathsFollowTheNamingTable) {
  SetScenePathsForFolder("/s.dv4", dir_ + "S/");
  Stamp st{};
  st.year = 2025;
  st.month = 3;
  st.day = 3;
  st.hour = 9;
  st.minute = 5;
  st.second = 7;
  st.serial = 0x1A2B;
  const std::string S = dir_ + "S/";
  for (const char* sub : {"0/frame", "1/case", "1/img"}) std::filesystem::create_directories(S + sub);
  struct Case {
    int kind, body;
    std::string path;
  } cases[] = {
      {kKindScene, 0, S + "0/frame/2025/03/03/09_05_07_00001A2B.frame"},
      {kKindFrameList, 0, S + "0/frame/2025_03_03_090507_00001A2B"},
      {101, 0, S + "1/case/2025/03/03/09_05_07_00001A2B.case"},
      {110, 1, S + "1/case/2025/03/03/09_05_07_00001A2B_BODY.case"},
      {kKindImage, 1, S + "1/img/2025/03/03/09_05_07_00001A2B.jpg"},  // body ignored
      {kKindScene, 1, S + "0/frame/2025/03/03/09_05_07_00001A2B.frame"},
  };
  for (const Case& c : cases) {
    char out[kPathSize];
    EXPECT_EQ(StampPath(c.kind, &st, c.body, out, sizeof out), 0) << c.kind;
    EXPECT_EQ(std::string(out), c.path) << c.kind;
  }
  // Fragment and image kinds create their dated folders.
  EXPECT_TRUE(std::filesystem::is_directory(S + "1/case/2025/03/03"));
  EXPECT_TRUE(std::filesystem::is_directory(S + "1/img/2025/03/03"));

  char out[kPathSize] = "x";
  EXPECT_EQ(StampPath(0x1234, &st, 0, out, sizeof out), 0);  // unknown kind: no path
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(StampPath(kKindScene, nullptr, 0, out, sizeof out), kPathNoStamp);
  EXPECT_EQ(StampPath(kKindScene, &st, 0, nullptr, 0), kPathNoBuffer);
  EXPECT_EQ(StampPathMigrating(0x1234, &st, 0, out, sizeof out), kPathUnknownKind);
  // A buffer that cannot hold the path gets nothing rather than a cut path.
  char small[20];
  EXPECT_EQ(StampPath(kKindScene, &st, 0, small, sizeof small), kPathTooLong);
  EXPECT_EQ(small[0], 0);
}

TEST_F(StorageTest, MakeStampTakesLocalTimeAndOneSerial) {
  SeedSerial(1);
  Stamp st = MakeStamp(kKindScene);
  EXPECT_EQ(st.kind, kKindScene);
  EXPECT_EQ(st.serial, 16807 & 0xFFFF);
  EXPECT_EQ(SerialState(), 16807);
  EXPECT_EQ(st.year, 2025);
  EXPECT_EQ(st.month, 3);
  EXPECT_EQ(st.day, 3);
  EXPECT_EQ(st.hour, 9);
  EXPECT_EQ(st.minute, 5);
  EXPECT_EQ(st.second, 7);
  EXPECT_EQ(st.zero, 0);
}

TEST_F(StorageTest, LegacyPassFilesAreRenamedWithoutReplacingCaseFiles) {
  SetScenePathsForFolder("/s.dv4", dir_ + "S/");
  std::filesystem::create_directories(dir_ + "S/1/case");
  Stamp st = MakeStamp(103);
  std::string casePath = StampPathString(103, st, 0);
  std::string passPath = casePath.substr(0, casePath.size() - 5) + ".pass";
  char out[kPathSize];

  // Neither file: the ".case" path, code 0.
  EXPECT_EQ(StampPathMigrating(103, &st, 0, out, sizeof out), 0);
  EXPECT_EQ(std::string(out), casePath);

  // Only ".pass": renamed, code 1.
  kvtest::WriteBytes(passPath, "old", 3);
  EXPECT_EQ(StampPathMigrating(103, &st, 0, out, sizeof out), 1);
  EXPECT_FALSE(std::filesystem::exists(passPath));
  EXPECT_EQ(kvtest::ReadBytes(casePath), std::vector<uint8_t>({'o', 'l', 'd'}));

  // Both: the ".case" file stays as it is, code 1 all the same.
  kvtest::WriteBytes(passPath, "legacy", 6);
  kvtest::WriteBytes(casePath, "new", 3);
  EXPECT_EQ(StampPathMigrating(103, &st, 0, out, sizeof out), 1);
  EXPECT_EQ(kvtest::ReadBytes(casePath), std::vector<uint8_t>({'n', 'e', 'w'}));
}

TEST_F(StorageTest, SceneFolderIsThePathCutAtItsLastDot) {
  MakeFolder(dir_ + "notes.old");
  std::string p = dir_ + "notes.old/plan.dv4";
  ASSERT_EQ(SetSceneFilePath(p.c_str()), SceneFileResult::kOk);
  EXPECT_EQ(CurrentScenePaths().sceneFolder, dir_ + "notes.old/plan/");
  EXPECT_EQ(CurrentScenePaths().qaaPath, dir_ + "notes.old/plan/qaa.bin");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "notes.old/plan"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "tmp"));

  EXPECT_EQ(SetSceneFilePath(nullptr), SceneFileResult::kNoPath);
  EXPECT_EQ(SetSceneFilePath(""), SceneFileResult::kNoPath);
  std::string noDot = dir_ + "notes.old/plan";
  EXPECT_EQ(SetSceneFilePath(noDot.c_str()), SceneFileResult::kBadPath);
}

TEST_F(StorageTest, OverlongSceneFolderPathsAreRefusedNotCut) {
  // The folder path (up to and with its '/') may have at most 214 characters.
  std::string base = "/tmp/";
  std::string ok = base + std::string(214 - base.size() - 1, 'a') + ".dv4";
  std::string tooLong = base + std::string(214 - base.size(), 'a') + ".dv4";
  EXPECT_EQ(SetSceneFilePath(tooLong.c_str()), SceneFileResult::kBadPath);
  EXPECT_TRUE(CurrentScenePaths().sceneFolder.empty());
  ASSERT_EQ(SetSceneFilePath(ok.c_str()), SceneFileResult::kOk);
  EXPECT_EQ(CurrentScenePaths().sceneFolder.size(), 214u);
  std::filesystem::remove(CurrentScenePaths().sceneFolder);
  // The longest name inside such a folder still fits a 260-character buffer.
  Stamp st = MakeStamp(101);
  char out[kPathSize];
  SetScenePathsForFolder(ok, dir_ + std::string(214 - dir_.size() - 1, 'b') + "/");
  EXPECT_EQ(StampPath(101, &st, 1, out, sizeof out), 0);
  EXPECT_LE(std::strlen(out), kPathSize - 1);
  std::string path260(300, 'c');
  EXPECT_EQ(SetSceneFilePath(path260.c_str()), SceneFileResult::kBadPath);
}

}  // namespace
}  // namespace kv
