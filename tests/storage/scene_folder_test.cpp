#include <gtest/gtest.h>

#include "platform/encoding.h"
#include "platform/files.h"
#include "storage/stamp.h"
#include "storage_fixture.h"

namespace kv {
namespace {

using kvtest::StorageTest;
namespace fs = std::filesystem;

TEST_F(StorageTest, ANewSceneFileIsFilledWithTheTenDefaultScenes) {
  ASSERT_EQ(OpenScene(), 1);
  const std::string S = CurrentScenePaths().sceneFolder;
  EXPECT_EQ(fs::file_size(dir_ + "plan.dv4"), 2232u);
  EXPECT_EQ(fs::file_size(S + "0/frame/root.frame"), 4804u);
  EXPECT_TRUE(fs::is_directory(S + "1/case"));
  EXPECT_TRUE(fs::is_directory(S + "1/img"));
  EXPECT_EQ(Model().root.count, 1u);
  EXPECT_STREQ(Model().root.names[0], "new");
  EXPECT_EQ(fs::file_size(StampPathString(kKindFrameList, Model().root.stamps[0], 0)), 1604u);

  struct Expected {
    const char* name;
    int category;
  } expected[] = {{"题目命名方式", 0}, {"参考材料", 2}, {"参考材料", 2}, {"表达方式", 1}, {"书写风格", 1},
                  {"正文风格", 1},     {"中心思想", 1}, {"书写人称", 1}, {"书写场景", 1}, {"要求", 1}};
  // What is on disk, read back through a fresh load.
  ASSERT_EQ(Reload(), 0);
  SceneTable* t = SceneTableOf(0);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->count, 10u);
  for (int i = 0; i < 10; ++i) {
    SceneRecord* r = SceneAt(0, i);
    ASSERT_NE(r, nullptr) << i;
    EXPECT_EQ(std::string(r->name), Utf8ToGbk(expected[i].name)) << i;
    EXPECT_EQ(r->category, expected[i].category) << i;
    EXPECT_EQ(r->size, 24864u);
    EXPECT_EQ(r->word280, -1);
    EXPECT_EQ(r->own.kind, kKindScene);
    EXPECT_EQ(std::memcmp(&r->own, &t->stamps[i], sizeof(Stamp)), 0);
    EXPECT_EQ(fs::file_size(ScenePathOf(0, i)), 24864u);
  }
  EXPECT_FLOAT_EQ(LoadPercent(), 100.0f);
}

TEST_F(StorageTest, AMissingRootFrameRecreatesAnEmptyTree) {
  std::string path = dir_ + "plan.dv4";
  ASSERT_EQ(SetSceneFilePath(path.c_str()), SceneFileResult::kOk);
  const std::string S = CurrentScenePaths().sceneFolder;
  fs::create_directories(S + "0/frame/2025");
  kvtest::WriteBytes(S + "0/frame/stray", "x", 1);
  EXPECT_EQ(CheckSceneFile(), -1);
  EXPECT_EQ(LoadSceneFile(), 1);
  EXPECT_EQ(fs::file_size(S + "0/frame/root.frame"), 4804u);
  EXPECT_EQ(Model().root.count, 0u);
  EXPECT_TRUE(fs::is_directory(S + "1/case"));
}

TEST_F(StorageTest, ADamagedRootFrameIsRebuiltFromItsFrameLists) {
  BuildScenes(1);
  const std::string root = RootFramePath();
  kvtest::WriteBytes(root, "short", 5);
  EXPECT_EQ(CheckSceneFile(), 0);
  EXPECT_TRUE(SceneRepair().rootRebuilt);
  EXPECT_EQ(LoadSceneFile(), 0);
  EXPECT_EQ(fs::file_size(root), 4804u);
  EXPECT_EQ(fs::file_size(root + ".damaged"), 5u);  // the damaged file is kept beside
  ASSERT_NE(SceneAt(0, 0), nullptr);
  EXPECT_STREQ(SceneAt(0, 0)->name, "s0");
}

TEST_F(StorageTest, CheckFreesScenesWhoseRecordIsGone) {
  BuildScenes(5);
  fs::remove(ScenePathOf(0, 2));
  ASSERT_EQ(CheckSceneFile(), 0);
  ASSERT_EQ(LoadSceneFile(), 0);
  SceneTable* t = SceneTableOf(0);
  EXPECT_EQ(t->count, 5u);
  EXPECT_EQ(t->stamps[2].kind, kKindFreeSlot);
  EXPECT_EQ(SceneAt(0, 2), nullptr);
  EXPECT_NE(SceneAt(0, 3), nullptr);
  // The freed slot is the first one a new scene takes.
  Stamp st = MakeStamp(kKindScene);
  int slot = -1;
  ASSERT_EQ(CreateScene("again", &st, -1, 0, 0, nullptr, &slot), 0);
  EXPECT_EQ(slot, 2);
  EXPECT_EQ(t->count, 5u);
}

TEST_F(StorageTest, TheOnlySceneOfFrameZeroIsKeptWhenItsRecordIsGone) {
  BuildScenes(1);
  fs::remove(ScenePathOf(0, 0));
  ASSERT_EQ(CheckSceneFile(), 0);
  EXPECT_EQ(LoadSceneFile(), -3);
  EXPECT_EQ(SceneTableOf(0)->stamps[0].kind, kKindScene);
}

TEST_F(StorageTest, MissingFragmentsLeaveTheListAndLegacyOnesAreRenamed) {
  BuildScenes(1);
  for (const char* n : {"a", "b", "c", "d"}) AddFragment(0, n);
  const Stamp keepC = SceneAt(0, 0)->fragments[2];
  fs::remove(FragmentPathOf(0, 1));  // b's record is gone
  std::string cCase = FragmentPathOf(0, 2);
  fs::rename(cCase, cCase.substr(0, cCase.size() - 5) + ".pass");  // c is a legacy file

  ASSERT_EQ(Reload(), 0);
  SceneRecord* r = SceneAt(0, 0);
  ASSERT_EQ(r->fragmentCount, 3u);
  EXPECT_STREQ(FragmentAt(MakeFragmentAddress(0, 0, 0))->name, "a");
  EXPECT_STREQ(FragmentAt(MakeFragmentAddress(0, 0, 1))->name, "c");
  EXPECT_STREQ(FragmentAt(MakeFragmentAddress(0, 0, 2))->name, "d");
  EXPECT_EQ(r->fragments[1].serial, keepC.serial);
  EXPECT_EQ(r->fragments[3].kind, 0);  // freed last slot is zeroed
  EXPECT_TRUE(fs::exists(cCase));
  // The check rewrote the scene record; order numbers 1,3,4 were then renumbered.
  SceneRecord onDisk;
  ASSERT_EQ(ReadFileExact(ScenePathOf(0, 0), &onDisk, sizeof onDisk), 0);
  EXPECT_EQ(onDisk.fragmentCount, 3u);
  EXPECT_EQ(onDisk.fragments[2].order, 3);
  EXPECT_STREQ(FragmentBodyOf(FragmentAt(MakeFragmentAddress(0, 0, 1)))->text, "text");
}

TEST_F(StorageTest, OrderNumbersAreRenumberedOnlyWhenBroken) {
  struct Case {
    uint16_t in[3];
    uint16_t out[3];
    bool rewritten;
  } cases[] = {
      {{1, 1, 0}, {1, 2, 3}, true},
      {{3, 1, 2}, {3, 1, 2}, false},
      {{1, 2, 4}, {1, 2, 3}, true},
      {{2, 3, 1}, {2, 3, 1}, false},
  };
  BuildScenes(1);
  for (const char* n : {"a", "b", "c"}) AddFragment(0, n);
  const std::string path = ScenePathOf(0, 0);
  for (const Case& c : cases) {
    SceneRecord rec;
    ASSERT_EQ(ReadFileExact(path, &rec, sizeof rec), 0);
    for (int i = 0; i < 3; ++i) rec.fragments[i].order = c.in[i];
    rec.saved.second = 1;
    ASSERT_EQ(WriteFileAtomic(path, &rec, sizeof rec), 0);
    ASSERT_EQ(Reload(), 0);
    SceneRecord after;
    ASSERT_EQ(ReadFileExact(path, &after, sizeof after), 0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(SceneAt(0, 0)->fragments[i].order, c.out[i]) << c.in[0] << c.in[1] << c.in[2];
      EXPECT_EQ(after.fragments[i].order, c.out[i]);
    }
    // A rewrite refreshes the saved stamp with the current time (second 7).
    EXPECT_EQ(after.saved.second, c.rewritten ? 7 : 1);
  }
}

TEST_F(StorageTest, DanglingLinksAreRemovedInOnePass) {
  BuildScenes(1);
  AddFragment(0, "a");
  AddFragment(0, "b");
  FragmentRecord* a = FragmentAt(MakeFragmentAddress(0, 0, 0));
  const FragmentRecord* b = FragmentAt(MakeFragmentAddress(0, 0, 1));
  a->linkCount = 6;
  for (int j = 0; j < 6; ++j) {
    a->linkStamps[j] = b->own;
    a->linkAddresses[j] = MakeFragmentAddress(0, 0, 1);
    a->linkData[j][0] = static_cast<uint8_t>(10 + j);
  }
  a->linkAddresses[3].flag = 1;   // no fragment
  a->linkStamps[4].minute ^= 1;   // another fragment's time
  a->linkAddresses[2].index = 1;  // valid
  ASSERT_EQ(SaveFragment(0, MakeFragmentAddress(0, 0, 0)), 0);

  ASSERT_EQ(Reload(), 0);
  a = FragmentAt(MakeFragmentAddress(0, 0, 0));
  ASSERT_EQ(a->linkCount, 4u);
  const uint8_t data[] = {10, 11, 12, 15};
  for (int j = 0; j < 4; ++j) EXPECT_EQ(a->linkData[j][0], data[j]) << j;
  EXPECT_EQ(a->linkData[4][0], 0);
  EXPECT_EQ(a->linkAddresses[5].index, 0);
  FragmentRecord onDisk;
  ASSERT_EQ(ReadFileExact(FragmentPathOf(0, 0), &onDisk, sizeof onDisk), 0);
  EXPECT_EQ(onDisk.linkCount, 4u);

  // Addresses from a damaged file point anywhere; they are dropped, never followed.
  a->linkCount = 3;
  a->linkAddresses[0] = FragmentAddress{0, 99999, -5, 1 << 30};
  a->linkAddresses[1] = FragmentAddress{0, 0, 150, 0};
  a->linkAddresses[2] = FragmentAddress{0, 0, 0, 200};
  ASSERT_EQ(SaveFragment(0, MakeFragmentAddress(0, 0, 0)), 0);
  ASSERT_EQ(Reload(), 0);
  EXPECT_EQ(FragmentAt(MakeFragmentAddress(0, 0, 0))->linkCount, 0u);
}

TEST_F(StorageTest, AutomaticStatusAppliesOnlyOnceItsDueDateHasPassed) {
  struct Case {
    const char* what;
    int32_t due, statusDate, value;
    uint8_t status;
    uint8_t expected;
  } cases[] = {
      {"due today", 20250303, 20250301, 2, 0, 0},        {"due yesterday", 20250302, 20250302, 2, 0, 2},
      {"status set today", 20250302, 20250303, 2, 0, 0}, {"no due date", 0, 20250101, 3, 1, 1},
      {"value above 3", 20250101, 20250101, 7, 0, 3},    {"negative value", 20250101, 20250101, -1, 1, 1},
  };
  BuildScenes(1);
  for (const Case& c : cases) AddFragment(0, c.what);
  for (int i = 0; i < 6; ++i) {
    FragmentRecord* r = FragmentAt(MakeFragmentAddress(0, 0, i));
    r->autoStatusDue = cases[i].due;
    r->statusDate = cases[i].statusDate;
    r->autoStatus = cases[i].value;
    r->status = cases[i].status;
    r->flags = 0xFFFF;
    ASSERT_EQ(SaveFragment(0, MakeFragmentAddress(0, 0, i)), 0);
  }
  ASSERT_EQ(Reload(), 0);
  for (int i = 0; i < 6; ++i) {
    const FragmentRecord* r = FragmentAt(MakeFragmentAddress(0, 0, i));
    EXPECT_EQ(r->status, cases[i].expected) << cases[i].what;
    EXPECT_EQ(r->flags, 3) << "only the two low flag bits survive a load";
    FragmentRecord onDisk;
    ASSERT_EQ(ReadFileExact(FragmentPathOf(0, i), &onDisk, sizeof onDisk), 0);
    EXPECT_EQ(onDisk.status, cases[i].expected) << cases[i].what << ": rewritten when changed";
  }
}

TEST_F(StorageTest, DamagedScenesAndFragmentsGiveClearResults) {
  BuildScenes(2);
  AddFragment(0, "a");
  AddFragment(1, "b");

  // A body shorter than 64 KiB reads as its text, zero-padded.
  kvtest::WriteBytes(FragmentPathOf(0, 0, 1), "hi", 2);
  ASSERT_EQ(Reload(), 0);
  EXPECT_STREQ(FragmentBodyOf(FragmentAt(MakeFragmentAddress(0, 0, 0)))->text, "hi");

  // Counts far past their room are bounded before use.
  SceneRecord rec;
  ASSERT_EQ(ReadFileExact(ScenePathOf(0, 1), &rec, sizeof rec), 0);
  rec.fragmentCount = 0x7FFFFFFF;
  ASSERT_EQ(WriteFileAtomic(ScenePathOf(0, 1), &rec, sizeof rec), 0);
  FragmentRecord fr;
  ASSERT_EQ(ReadFileExact(FragmentPathOf(0, 0), &fr, sizeof fr), 0);
  fr.linkCount = 0xFFFFFFF0;
  ASSERT_EQ(WriteFileAtomic(FragmentPathOf(0, 0), &fr, sizeof fr), 0);
  RootFrame root;
  ASSERT_EQ(ReadFileExact(RootFramePath(), &root, sizeof root), 0);
  root.count = 1u << 31;
  ASSERT_EQ(WriteFileAtomic(RootFramePath(), &root, sizeof root), 0);
  ASSERT_EQ(Reload(), 0);
  EXPECT_EQ(SceneAt(0, 1)->fragmentCount, 1u);  // the zero stamps behind "b" had no files
  EXPECT_EQ(FragmentAt(MakeFragmentAddress(0, 0, 0))->linkCount, 0u);
  EXPECT_EQ(Model().root.count, 100u);

  // A scene record of the wrong length is read as far as it goes; nothing is freed.
  std::string scene1 = ScenePathOf(0, 1);
  std::vector<uint8_t> bytes = kvtest::ReadBytes(scene1);
  bytes.push_back(0);
  kvtest::WriteBytes(scene1, bytes.data(), bytes.size());
  ASSERT_EQ(Reload(), 0);
  EXPECT_EQ(SceneTableOf(0)->stamps[1].kind, kKindScene);
  ASSERT_NE(SceneAt(0, 1), nullptr);
  EXPECT_STREQ(SceneAt(0, 1)->name, "s1");
  EXPECT_EQ(fs::file_size(scene1), 24865u);  // the file itself stays as it was
}

TEST_F(StorageTest, LoadStopsOnlyAtAFileThatCannotBeOpened) {
  BuildScenes(1);
  AddFragment(0, "a");
  const std::string record = FragmentPathOf(0, 0), body = FragmentPathOf(0, 0, 1);
  std::vector<uint8_t> big(65537, 'x');
  big[65535] = 0;

  // Files longer than their record give their first 64 KiB.
  kvtest::WriteBytes(body, big.data(), big.size());
  CloseSceneFile();
  EXPECT_EQ(LoadSceneFile(), 0);
  EXPECT_EQ(strnlen(FragmentBodyOf(FragmentAt(MakeFragmentAddress(0, 0, 0)))->text, 65536), 65535u);
  std::vector<uint8_t> rec = kvtest::ReadBytes(record);
  rec.push_back(7);
  kvtest::WriteBytes(record, rec.data(), rec.size());
  CloseSceneFile();
  EXPECT_EQ(LoadSceneFile(), 0);
  EXPECT_STREQ(FragmentAt(MakeFragmentAddress(0, 0, 0))->name, "a");

  // A record that vanished after the check stops the load with its code.
  fs::remove(record);
  fs::create_directory(record);
  CloseSceneFile();
  EXPECT_EQ(LoadSceneFile(), -4);

  // A frame list that is gone is made again from the scene records on disk; only
  // when there is nothing to make it from does the load stop at it.
  fs::remove(record);
  const std::string list = StampPathString(kKindFrameList, Model().root.stamps[0], 0);
  const std::string scene = ScenePathOf(0, 0);
  fs::remove(list);
  CloseSceneFile();
  EXPECT_EQ(CheckSceneFile(), 0);
  EXPECT_EQ(LoadSceneFile(), 0);
  ASSERT_NE(SceneAt(0, 0), nullptr);
  EXPECT_STREQ(SceneAt(0, 0)->name, "s0");
  fs::remove(StampPathString(kKindFrameList, Model().root.stamps[0], 0));
  fs::remove(scene);
  CloseSceneFile();
  EXPECT_EQ(CheckSceneFile(), -2);
  EXPECT_EQ(LoadSceneFile(), -2);
}

// Something other than a regular file under a record's name is refused at once:
// a FIFO with no writer must not stall the load, a directory must not read.
TEST_F(StorageTest, NonRegularFilesUnderRecordNamesAreRefusedWithoutBlocking) {
  BuildScenes(1);
  AddFragment(0, "a");
  const std::string body = FragmentPathOf(0, 0, 1);
  struct Case {
    const char* what;
    bool fifo;
  } cases[] = {{"fifo", true}, {"directory", false}};
  for (const Case& c : cases) {
    fs::remove_all(body);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(body.c_str(), 0600), 0);
    } else {
      fs::create_directory(body);
    }
    FragmentBody scratch;
    EXPECT_EQ(ReadFileExact(body, &scratch, sizeof scratch), kIoOpenFailed) << c.what;
    EXPECT_EQ(ReadFileUpTo(body, &scratch, sizeof scratch), kIoOpenFailed) << c.what;
    // The fragment keeps its record and place; only its text is empty.
    CloseSceneFile();
    EXPECT_EQ(LoadSceneFile(), 0) << c.what;
    ASSERT_NE(FragmentAt(MakeFragmentAddress(0, 0, 0)), nullptr);
    EXPECT_STREQ(FragmentBodyOf(FragmentAt(MakeFragmentAddress(0, 0, 0)))->text, "") << c.what;
  }
}

// A load over an open scene reuses the fragment memory of the scene it replaces;
// closing gives it all back.
TEST_F(StorageTest, ReloadReusesFragmentMemoryAndCloseReturnsIt) {
  BuildScenes(2);
  AddFragment(0, "a");
  AddFragment(1, "b");
  ASSERT_EQ(Reload(), 0);
  const size_t loaded = FragmentPoolBytes();
  if (loaded == 0) GTEST_SKIP() << "fragments come from the ordinary heap in this build";
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(LoadSceneFile(), 0);
    EXPECT_EQ(FragmentPoolBytes(), loaded);
    EXPECT_STREQ(FragmentAt(MakeFragmentAddress(0, 1, 0))->name, Utf8ToGbk("b").c_str());
  }
  CloseSceneFile();
  EXPECT_EQ(FragmentPoolBytes(), 0u);
}

}  // namespace
}  // namespace kv
