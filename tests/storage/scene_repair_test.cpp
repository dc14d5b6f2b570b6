// Stored data against damage, interruption and a second instance: records of the
// wrong length, a lost frame table, a creation killed part-way, a held scene file
// and a scene record of random bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "platform/encoding.h"
#include "platform/files.h"
#include "storage/stamp.h"
#include "storage_fixture.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using Names = std::multiset<std::string>;

const char* const kDefaultNames[10] = {"题目命名方式", "参考材料", "参考材料", "表达方式", "书写风格",
                                       "正文风格",     "中心思想", "书写人称", "书写场景", "要求"};

// Every regular file below a folder.
std::set<std::string> FilesUnder(const std::string& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out.insert(it->path().string());
  return out;
}

// Temporary files and creation marks left anywhere below a folder.
std::vector<std::string> LeftoversUnder(const std::string& folder) {
  std::vector<std::string> out;
  for (const std::string& p : FilesUnder(folder)) {
    const std::string name = fs::path(p).filename().string();
    if (IsTempFileName(name, nullptr) || name == "unfinished") out.push_back(p);
  }
  return out;
}

class SceneRepairTest : public kvtest::StorageTest {
 public:
  using StorageTest::FragmentPathOf;
  using StorageTest::ScenePathOf;

 protected:
  // Opens (creating when new) the scene file at any path on this thread.
  int OpenAt(const std::string& path) {
    EXPECT_EQ(SetSceneFilePath(path.c_str()), SceneFileResult::kOk);
    RunSceneLoad();
    return LoadSignals().loadResult.load();
  }
  void CloseScene() {
    ReleaseSceneFile();
    CloseSceneFile();
  }

  // A new scene file (ten default scenes) with two fragments in each of the first
  // three scenes; closed again.
  void BuildFilledScene(const std::string& name) {
    ASSERT_EQ(OpenScene(name), 1);
    for (int s = 0; s < 3; ++s)
      for (int i = 0; i < 2; ++i) AddFragment(s, "f" + std::to_string(s) + std::to_string(i));
    CloseScene();
  }

  // "scene" and "scene/fragment" for everything loaded in frame 0.
  Names Loaded() {
    Names out;
    SceneTable* t = SceneTableOf(0);
    if (!t) return out;
    for (uint32_t s = 0; s < t->count; ++s) {
      const SceneRecord* r = SceneAt(0, static_cast<int>(s));
      if (!r) continue;
      const std::string scene = GbkToUtf8(r->name);
      out.insert(scene);
      for (uint32_t i = 0; i < r->fragmentCount; ++i) {
        const FragmentRecord* f = FragmentAt(MakeFragmentAddress(0, static_cast<int>(s), static_cast<int>(i)));
        out.insert(scene + "/" + (f ? std::string(f->name) : "?"));
      }
    }
    return out;
  }

  // Scene and fragment record files on disk that no loaded list names.
  std::vector<std::string> Orphans() {
    std::set<std::string> listed;
    SceneTable* t = SceneTableOf(0);
    for (uint32_t s = 0; t && s < t->count; ++s) {
      const SceneRecord* r = SceneAt(0, static_cast<int>(s));
      if (!r) continue;
      listed.insert(HostPath(ScenePathOf(0, static_cast<int>(s))));
      for (uint32_t i = 0; i < r->fragmentCount; ++i) {
        listed.insert(HostPath(FragmentPathOf(static_cast<int>(s), static_cast<int>(i))));
        listed.insert(HostPath(FragmentPathOf(static_cast<int>(s), static_cast<int>(i), 1)));
      }
    }
    std::vector<std::string> out;
    for (const std::string& p : FilesUnder(HostPath(CurrentScenePaths().sceneFolder))) {
      const bool record = p.size() > 6 && (p.ends_with(".frame") || p.ends_with(".case"));
      if (record && !p.ends_with("root.frame") && !listed.count(p)) out.push_back(p);
    }
    return out;
  }
};

// One damaged file costs nothing else: every other scene and fragment still loads,
// no file is deleted, no record is left without a list naming it, and the default
// scenes are not made a second time.
TEST_F(SceneRepairTest, OneDamagedFileCostsNoOtherSceneOrFragment) {
  struct Case {
    const char* what;
    std::function<void(SceneRepairTest&)> damage;
  } cases[] = {
      {"scene record one byte too long",
       [](SceneRepairTest& t) {
         std::vector<uint8_t> b = kvtest::ReadBytes(t.ScenePathOf(0, 1));
         b.push_back(0x5A);
         kvtest::WriteBytes(t.ScenePathOf(0, 1), b.data(), b.size());
       }},
      {"scene record cut to 10,000 bytes", [](SceneRepairTest& t) { fs::resize_file(t.ScenePathOf(0, 4), 10000); }},
      {"fragment record of 65,535 bytes", [](SceneRepairTest& t) { fs::resize_file(t.FragmentPathOf(1, 0), 65535); }},
      {"fragment body missing", [](SceneRepairTest& t) { fs::remove(t.FragmentPathOf(2, 1, 1)); }},
      {"root.frame missing", [](SceneRepairTest&) { fs::remove(RootFramePath()); }},
      {"root.frame of 5 bytes", [](SceneRepairTest&) { kvtest::WriteBytes(RootFramePath(), "short", 5); }},
      {"root.frame and the frame list missing",
       [](SceneRepairTest&) {
         fs::remove(StampPathString(kKindFrameList, Model().root.stamps[0], 0));
         fs::remove(RootFramePath());
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "case" + std::to_string(n++);
    BuildFilledScene(name);
    ASSERT_EQ(OpenScene(name), 0);
    const Names before = Loaded();
    ASSERT_EQ(before.size(), 16u);
    c.damage(*this);  // while the model still names the files
    CloseScene();
    const std::set<std::string> filesBefore = FilesUnder(HostPath(CurrentScenePaths().sceneFolder));

    ResetSceneRepair();
    EXPECT_EQ(OpenScene(name), 0);
    EXPECT_EQ(Loaded(), before);
    EXPECT_TRUE(Orphans().empty()) << Orphans().front();
    const std::set<std::string> filesAfter = FilesUnder(HostPath(CurrentScenePaths().sceneFolder));
    for (const std::string& f : filesBefore) EXPECT_TRUE(filesAfter.count(f)) << "deleted: " << f;
    EXPECT_TRUE(SceneRepair().Any());
    // What was repaired holds: the next opening has nothing more to repair.
    CloseScene();
    ResetSceneRepair();
    EXPECT_EQ(OpenScene(name), 0);
    EXPECT_EQ(Loaded(), before);
    EXPECT_EQ(SceneRepair().scenesFreed + SceneRepair().fragmentsDropped, 0);
    EXPECT_FALSE(SceneRepair().rootRebuilt);
    CloseScene();
  }
}

// A creation killed at any point is completed by the next opening: always the whole
// ten-scene tree, and no temporary file or creation mark is left behind.
TEST_F(SceneRepairTest, CreationKilledAtRandomPointsIsCompletedOnTheNextOpen) {
  // A memory-backed folder when there is one: every record write syncs its file.
  std::string base = dir_ + "kill";
  char tmpl[] = "/dev/shm/kv_kill_XXXXXX";
  if (fs::is_directory("/dev/shm") && mkdtemp(tmpl)) base = tmpl;
  fs::create_directories(base);
  auto createInChild = [](const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (SetSceneFilePath(path.c_str()) == SceneFileResult::kOk) RunSceneLoad();
      _exit(0);
    }
    return pid;
  };
  // How long one whole creation takes here, from the fork to the child's end.
  auto start = std::chrono::steady_clock::now();
  pid_t probe = createInChild(base + "/probe.dv4");
  ASSERT_GT(probe, 0);
  ASSERT_EQ(waitpid(probe, nullptr, 0), probe);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

  std::mt19937 rng(20261215);
  std::uniform_int_distribution<long> delay(0, whole.count() * 6 / 5);
  int redone = 0;
  for (int trial = 0; trial < 50; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const std::string path = base + "/t" + std::to_string(trial) + ".dv4";
    const pid_t pid = createInChild(path);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);

    ResetSceneRepair();
    const int opened = OpenAt(path);
    EXPECT_TRUE(opened == 0 || opened == 1) << opened;
    redone += SceneRepair().creationRedone ? 1 : 0;
    ASSERT_EQ(Reload(), 0);
    SceneTable* t = SceneTableOf(0);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->count, 10u);
    for (int s = 0; s < 10; ++s) {
      ASSERT_NE(SceneAt(0, s), nullptr) << s;
      EXPECT_EQ(GbkToUtf8(SceneAt(0, s)->name), kDefaultNames[s]);
    }
    EXPECT_EQ(FilesUnder(HostPath(CurrentScenePaths().sceneFolder + "0/frame/")).size(), 12u);
    const std::vector<std::string> left = LeftoversUnder(base);
    EXPECT_TRUE(left.empty()) << left.front();
    CloseScene();
  }
  RecordProperty("interrupted_creations_redone", redone);
  std::error_code ec;
  fs::remove_all(base, ec);
}

// The scene lock: a probe that holds it for a moment is waited for; an instance that
// keeps it makes the opening refuse, read nothing and save nothing over the file.
TEST_F(SceneRepairTest, AHeldSceneFileIsRefusedAndLeftAlone) {
  ASSERT_EQ(OpenScene("held"), 1);
  CloseScene();
  const std::string path = dir_ + "held.dv4";
  const std::vector<uint8_t> bytes = kvtest::ReadBytes(path);
  struct Case {
    const char* what;
    int holdMs;  // -1: for the whole test
    SceneFileResult expected;
  } cases[] = {{"an in-use probe holds it for a moment", 80, SceneFileResult::kOk},
               {"another instance holds it", -1, SceneFileResult::kHeldElsewhere}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A separate open of the file locks it as another process would.
    const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    std::thread release;
    if (c.holdMs >= 0)
      release = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMs));
        ::close(holder);
      });
    ResetSceneRepair();
    OpenAt(path);
    EXPECT_EQ(LoadSignals().openResult.load(), c.expected);
    if (c.expected == SceneFileResult::kOk) {
      ASSERT_NE(SceneTableOf(0), nullptr);
      EXPECT_EQ(SceneTableOf(0)->count, 10u);
    } else {
      EXPECT_EQ(SceneTableOf(0), nullptr);  // nothing was loaded
      EXPECT_EQ(SaveSceneFileHeader(), SceneFileResult::kRefused);
      EXPECT_EQ(kvtest::ReadBytes(path), bytes);
      ::close(holder);
    }
    if (release.joinable()) release.join();
    CloseScene();
  }
}

// A scene record of random bytes of the right size loads as a scene, with every field
// the program reads inside its range; the other scenes are untouched.
TEST_F(SceneRepairTest, SceneRecordsOfRandomBytesLoadWithinBounds) {
  BuildFilledScene("noise");
  ASSERT_EQ(OpenScene("noise"), 0);
  const std::string target = ScenePathOf(0, 5);
  Names others = Loaded();
  others.erase(others.find(kDefaultNames[5]));
  CloseScene();
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::vector<uint8_t> noise(sizeof(SceneRecord));
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    kvtest::WriteBytes(target, noise.data(), noise.size());
    EXPECT_EQ(OpenScene("noise"), 0);
    const SceneRecord* r = SceneAt(0, 5);
    ASSERT_NE(r, nullptr);
    EXPECT_LT(strnlen(r->name, sizeof r->name), sizeof r->name);
    EXPECT_LE(r->category, 2);
    EXPECT_EQ(r->fragmentCount, 0u);  // its random fragment stamps name no files
    Names now = Loaded();
    now.erase(now.find(GbkToUtf8(r->name)));
    EXPECT_EQ(now, others);
    CloseScene();
  }
}

}  // namespace
}  // namespace kv
