/*
 * Exercises the scene file header, its password, its lock and the load worker against real files
 * in the fixture's directory. A typical test sets a path, saves or loads the header, releases the
 * file, and then compares the header in memory with what a separate read of the disk gives. Calls
 * without a state argument share one current state, so a file has to be released before another
 * process or a later step can take it. Where the lock, a kill or process exit matters, the test
 * forks: the child does the storage work and the parent judges it by pipe bytes, exit status and
 * the files left behind.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "platform/encoding.h"
#include "platform/files.h"
#include "storage/container.h"
#include "storage_fixture.h"

namespace kv {
namespace {

using kvtest::StorageTest;
namespace fs = std::filesystem;

// Saves a header with values below the accepted minimum and loads it again. In memory 300x200
// becomes 400x300, theme 1 becomes 3 and code page 1 becomes 2052, while the file keeps what was
// saved.
TEST_F(StorageTest, OpeningRaisesTheSavedSizeInMemoryOnly) {
  std::string path = dir_ + "small.dv4";
  ASSERT_EQ(SetSceneFilePath(path.c_str()), SceneFileResult::kOk);
  ResetSceneFileHeader(&SceneHeader());
  SceneHeader().width = 300;
  SceneHeader().height = 200;
  SceneHeader().theme = 1;
  SceneHeader().codePage = 1;
  ASSERT_EQ(SaveSceneFileHeader(), SceneFileResult::kOk);
  ReleaseSceneFile();

  int rates = 0, boost = 0;
  bool newer = true;
  StorageHooks hooks;
  // Packs both arguments into one number so that a single comparison covers them: 30 and 30 give
  // 30 * 1000 + 30 = 30030. The hooks capture locals by reference, so they are valid only while
  // this test body runs.
  hooks.setFrameRates = [&](int base, int frame) { rates = base * 1000 + frame; };
  hooks.newerVersionFlag = [&] { return newer; };
  hooks.setBoostCountdown = [&](int s) { boost = s; };
  SetStorageHooks(hooks);
  ASSERT_EQ(LoadSceneFileHeader(), SceneFileResult::kOk);
  EXPECT_EQ(SceneHeader().width, 400);
  EXPECT_EQ(SceneHeader().height, 300);
  EXPECT_EQ(SceneHeader().theme, 3);
  // The unary plus makes a promoted temporary, so EXPECT_EQ binds its reference parameters to that
  // value and not to the header field itself.
  EXPECT_EQ(+SceneHeader().codePage, 2052u);
  EXPECT_EQ(rates, 30030);
  EXPECT_EQ(boost, 20);

  // Read into a separate header, because SceneHeader() already holds the raised values and would
  // hide a change written to disk.
  SceneFileHeader onDisk;
  ASSERT_EQ(ReadSceneFileHeader(path.c_str(), &onDisk), 0);
  EXPECT_EQ(onDisk.width, 300);
  EXPECT_EQ(onDisk.height, 200);
}

TEST_F(StorageTest, ANewSceneFileHeaderHasItsNewFileValues) {
  // Must come before the load: the new header takes its major and patch numbers from the version
  // set here.
  SetProgramVersion({3, 1, 9});
  std::string path = dir_ + "fresh.dv4";
  ASSERT_EQ(SetSceneFilePath(path.c_str()), SceneFileResult::kOk);
  ASSERT_EQ(LoadSceneFileHeader(), SceneFileResult::kOk);
  EXPECT_EQ(fs::file_size(path), 2232u);
  SceneFileHeader h;
  ASSERT_EQ(ReadSceneFileHeader(path.c_str(), &h), 0);
  EXPECT_EQ(h.width, 1800);
  EXPECT_EQ(h.height, 950);
  EXPECT_EQ(+h.codePage, 2052u);
  EXPECT_EQ(h.theme, 3);
  EXPECT_EQ(+h.reserved2, -1);
  EXPECT_EQ(h.counterPanel, 1);
  EXPECT_EQ(+h.reserved7, 99999);
  EXPECT_EQ(+h.reserved8, 167);
  EXPECT_EQ(+h.reserved10, 0x012C00F4u);
  EXPECT_EQ(h.reserved12, 1);
  EXPECT_EQ(+h.major, 3u);
  EXPECT_EQ(+h.patch, 9u);
  EXPECT_FALSE(HasScenePassword(h));
  EXPECT_TRUE(CheckScenePassword(""));  // no password: an empty entry unlocks
  EXPECT_FALSE(CheckScenePassword("x"));
}

TEST_F(StorageTest, APasswordHeaderLocksItsRecentEntry) {
  std::string locked = dir_ + "locked.dv4", open = dir_ + "open.dv4";
  // The password is held as GBK bytes, so entries are converted the same way before they are
  // compared.
  const std::string pw = Utf8ToGbk("密码1");
  for (const std::string& p : {locked, open}) {
    ASSERT_EQ(SetSceneFilePath(p.c_str()), SceneFileResult::kOk);
    ResetSceneFileHeader(&SceneHeader());
    // The extra byte copies the terminating zero. Two Chinese characters of two bytes each and one
    // digit make 5 bytes, so 6 are copied.
    if (p == locked) std::memcpy(SceneHeader().password, pw.c_str(), pw.size() + 1);
    ASSERT_EQ(SaveSceneFileHeader(), SceneFileResult::kOk);
    // Without this release the files could still count as held when the recent list is examined,
    // and inUse is expected to be 0 below.
    ReleaseSceneFile();
  }
  AddRecentScene("locked.dv4", locked.c_str());
  AddRecentScene("open.dv4", open.c_str());
  ExamineRecentScenes();
  EXPECT_EQ(RecentScenes().entries[0].locked, 1);
  EXPECT_EQ(RecentScenes().entries[1].locked, 0);
  EXPECT_EQ(RecentScenes().entries[0].inUse, 0);

  ASSERT_EQ(SetSceneFilePath(locked.c_str()), SceneFileResult::kOk);
  ASSERT_EQ(LoadSceneFileHeader(), SceneFileResult::kOk);
  EXPECT_TRUE(HasScenePassword(SceneHeader()));
  EXPECT_TRUE(CheckScenePassword(pw.c_str()));
  EXPECT_FALSE(CheckScenePassword(""));
  // A shorter entry and, next, a longer one: both share a prefix with the password, so a
  // comparison that stops early would accept one of them.
  EXPECT_FALSE(CheckScenePassword(Utf8ToGbk("密码").c_str()));
  EXPECT_FALSE(CheckScenePassword((pw + "2").c_str()));
}

TEST_F(StorageTest, ADamagedOrOverlongSceneFileIsNotRead) {
  std::string path = dir_ + "bad.dv4";
  ASSERT_EQ(SetSceneFilePath(path.c_str()), SceneFileResult::kOk);
  // Too long, exactly the right length with wrong content, and too short: neither the length nor
  // the content alone is enough to pass.
  for (size_t size : {size_t{5000}, size_t{2232}, size_t{10}}) {
    std::vector<uint8_t> junk(size, 0x41);
    kvtest::WriteBytes(path, junk.data(), junk.size());
    // Fills the header with a pattern first, so a width of 1800 afterwards can only come from the
    // load resetting it.
    std::memset(&SceneHeader(), 0x7E, sizeof(SceneFileHeader));
    EXPECT_EQ(LoadSceneFileHeader(), SceneFileResult::kNotAHeader) << size;
    EXPECT_EQ(SceneHeader().width, 1800) << "new values in memory";
    EXPECT_EQ(fs::file_size(path), size) << "the file is left alone";
    ReleaseSceneFile();
  }
}

// Reads one byte from fd; false on end of file.
bool Await(int fd, char want) {
  // Blocks until a byte arrives. A different byte or a read error also gives false, so a step out
  // of order fails the wait.
  char c = 0;
  return ::read(fd, &c, 1) == 1 && c == want;
}
// The negation uses the result of write, since a plain cast to void does not silence GCC's
// unused-result warning.
void Signal(int fd, char c) { (void)!::write(fd, &c, 1); }

// Parent and child move in step over two pipes: the child sends L once it has loaded, S after its
// save, and quits on Q. The parent tests the lock only between these bytes, when the child's state
// is known.
TEST_F(StorageTest, TheSceneLockHoldsAcrossProcessesAndHeaderSaves) {
  std::string path = dir_ + "shared.dv4";
  AddRecentScene("shared.dv4", path.c_str());
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The first instance: open the scene file and hold it until told to quit.
    int rc =
        SetSceneFilePath(path.c_str()) == SceneFileResult::kOk && LoadSceneFileHeader() == SceneFileResult::kOk ? 0 : 1;
    // Sent even if the load failed, so the parent does not wait forever. The failure travels in
    // the exit status: 1 for the load, 2 for the save, 3 for both.
    Signal(toParent[1], 'L');
    if (Await(toChild[0], 'S')) rc |= SaveSceneFileHeader() != SceneFileResult::kOk ? 2 : 0;
    Signal(toParent[1], 'S');
    Await(toChild[0], 'Q');
    // Leaves without running exit handlers or static destructors, which the child inherited from
    // the parent's test run.
    _exit(rc);
  }
  ASSERT_TRUE(Await(toParent[0], 'L'));
  EXPECT_TRUE(IsSceneFileInUse(path.c_str()));
  ExamineRecentScenes();
  EXPECT_EQ(RecentScenes().entries[0].inUse, 1);
  Signal(toChild[1], 'S');
  ASSERT_TRUE(Await(toParent[0], 'S'));
  EXPECT_TRUE(IsSceneFileInUse(path.c_str())) << "the header save dropped the lock";
  Signal(toChild[1], 'Q');
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child never released the file itself; the end of its process has to be enough to free the
  // lock.
  EXPECT_FALSE(IsSceneFileInUse(path.c_str()));
  ExamineRecentScenes();
  EXPECT_EQ(RecentScenes().entries[0].inUse, 0);
  EXPECT_FALSE(IsSceneFileInUse((dir_ + "missing.dv4").c_str()));
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

// Every save either lands whole or not at all: a child saves in a loop and is
// killed at an arbitrary moment; each file must then open to one whole version.
TEST_F(StorageTest, SavesKilledMidwayLeaveOldOrNewContent) {
  // Each file the child will save is written once before the first kill, so a child killed before
  // its first save still leaves a whole version to check.
  BuildScenes(1);
  AddFragment(0, "f");
  ASSERT_GE(LoadRecentScenes(), 0);
  AddRecentScene("plan.dv4", (dir_ + "plan.dv4").c_str());
  ASSERT_EQ(LoadConfig(), 1);
  ASSERT_EQ(LoadSceneFileHeader(), SceneFileResult::kOk);
  ReleaseSceneFile();
  const FragmentAddress addr = MakeFragmentAddress(0, 0, 0);
  const std::string recordPath = FragmentPathOf(0, 0), bodyPath = FragmentPathOf(0, 0, 1);
  const std::string scenePath = ScenePathOf(0, 0);
  // The checks compare a counter with a filler byte. Starting at 0 keeps the pair matched even if
  // no save from a child lands.
  Config().dailyTarget = 0;
  ASSERT_EQ(SaveConfig(), 0);
  std::memset(FragmentEntryAt(addr)->body.text, 'A', sizeof(FragmentBody) - 1);
  ASSERT_EQ(SaveFragment(1, addr), 0);

  std::mt19937 rng(7);
  for (int round = 0; round < 4; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      (void)LoadSceneFileHeader();
      for (int i = 1;; ++i) {
        // Only the low byte of the counter fits the filler: i = 300 gives 44. A file mixing saves
        // 299 and 300 could pair counter 300 with filler 43, which the parent would notice.
        const uint8_t v = static_cast<uint8_t>(i);
        Config().dailyTarget = i;
        std::memset(Config().reserved3, v, sizeof Config().reserved3);
        (void)SaveConfig();
        std::memset(RecentScenes().entries[1].name, 'a' + i % 26, 100);
        RecentScenes().entries[1].name[100] = 0;
        SaveRecentScenes();
        SceneHeader().currentScene = static_cast<uint32_t>(i);
        std::memset(SceneHeader().reserved15, v, sizeof SceneHeader().reserved15);
        (void)SaveSceneFileHeader();
        SceneAt(0, 0)->viewX = i;
        std::memset(SceneAt(0, 0)->reserved5, v, sizeof SceneAt(0, 0)->reserved5);
        (void)SaveScene(0, 0);
        Fragment* f = FragmentEntryAt(addr);
        f->record.x = i;
        std::memset(f->record.reserved12, v, sizeof f->record.reserved12);
        std::memset(f->body.text, 'A' + i % 26, sizeof f->body.text - 1);
        (void)SaveFragment(2, addr);
      }
    }
    // Waits 2000 to 61999 microseconds. The fixed seed repeats the same delays on each run, though
    // where the kill lands still depends on scheduling.
    usleep(2000 + rng() % 60000);
    kill(pid, SIGKILL);
    int status = 0;
    // Once this returns the child is gone and can write no more, so the files can be read without
    // a race.
    waitpid(pid, &status, 0);

    ConfigRecord c;
    ASSERT_EQ(LoadRecordFile(Workspace().configCfg, &c, sizeof c), 0) << round;
    EXPECT_EQ(c.reserved3[80], static_cast<uint8_t>(c.dailyTarget)) << round;
    RecentSceneTable t;
    ASSERT_EQ(LoadRecordFile(Workspace().tableCfg, &t, sizeof t), 0) << round;
    SceneFileHeader h;
    ASSERT_EQ(ReadSceneFileHeader((dir_ + "plan.dv4").c_str(), &h), 0) << round;
    EXPECT_EQ(h.reserved15[1727], static_cast<uint8_t>(h.currentScene)) << round;
    SceneRecord s;
    ASSERT_EQ(ReadFileExact(scenePath, &s, sizeof s), 0) << round;
    EXPECT_EQ(s.reserved5[22739], static_cast<uint8_t>(s.viewX)) << round;
    EXPECT_EQ(s.fragmentCount, 1u);
    FragmentRecord r;
    ASSERT_EQ(ReadFileExact(recordPath, &r, sizeof r), 0) << round;
    EXPECT_EQ(r.reserved12[3367], static_cast<uint8_t>(r.x)) << round;
    std::vector<uint8_t> body = kvtest::ReadBytes(bodyPath);
    ASSERT_EQ(body.size(), 65536u) << round;
    // The last byte is left out because the child fills only the text before it; the rest must be
    // one repeated letter.
    EXPECT_TRUE(std::all_of(body.begin(), body.end() - 1, [&](uint8_t b) { return b == body[0]; })) << round;
  }
  // The loader is not confused by whatever temporary files the kills left.
  EXPECT_EQ(Reload(), 0);
}

TEST_F(StorageTest, OpenSceneFileRunsTheWorkerAndSignalsReady) {
  std::string path = dir_ + "work.dv4";
  AddRecentScene("other.dv4", (dir_ + "other.dv4").c_str());
  AddRecentScene("work.dv4", path.c_str());
  std::string caption;
  StorageHooks hooks;
  hooks.setCaption = [&](const std::string& c) { caption = c; };
  SetStorageHooks(hooks);
  // Only two entries exist, so index 5 must be refused before any load starts.
  EXPECT_EQ(OpenSceneFile(5), SceneFileResult::kNoSuchEntry);
  ASSERT_EQ(OpenSceneFile(1), SceneFileResult::kOk);
  // The signals and the caption are read only after the worker has ended.
  JoinSceneLoad();
  EXPECT_EQ(LoadSignals().sceneReady.load(), 1);
  EXPECT_EQ(LoadSignals().loadState.load(), -1);
  EXPECT_EQ(LoadSignals().loadResult.load(), 1);
  EXPECT_EQ(caption, "work - Korvalin");
  // Opening entry 1 moved it to the front of the recent list.
  EXPECT_STREQ(RecentScenes().entries[0].name, "work");
  EXPECT_EQ(SceneTableOf(0)->count, 10u);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(CurrentScenePaths().qaaPath, dir_ + "work/qaa.bin");
}

// The load road works on the state it is given, never on the current one: a load of
// another state, on a thread of its own, leaves the current state as it was.
TEST_F(StorageTest, TheLoadRoadWorksOnTheStateItIsGiven) {
  // Has its own paths and serial seed, so anything that strays into the current state shows up in
  // the checks at the end.
  StorageState other;
  other.workspace = MakeWorkspacePaths(dir_, true);
  SeedSerial(other, 777);
  const std::string path = dir_ + "own.dv4";
  ASSERT_EQ(SetSceneFilePath(other, path.c_str()), SceneFileResult::kOk);
  std::thread([&other] { RunSceneLoad(other); }).join();
  EXPECT_EQ(other.signals.sceneReady.load(), 1);
  EXPECT_EQ(other.signals.loadResult.load(), 1);
  ASSERT_NE(SceneTableOf(other, 0), nullptr);
  EXPECT_EQ(SceneTableOf(other, 0)->count, 10u);
  EXPECT_TRUE(IsSceneFileInUse(path.c_str()));

  EXPECT_EQ(SceneTableOf(0), nullptr);
  EXPECT_TRUE(CurrentScenePaths().sceneFile.empty());
  EXPECT_EQ(LoadSignals().sceneReady.load(), 0);
  EXPECT_EQ(SerialState(), 12345) << "the current state's serials were not drawn";
  EXPECT_EQ(SceneHeader().width, 0) << "the current state's header was not read";
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

using kvtest::StorageTest;

// Destroying a std::thread that is still joinable calls std::terminate. The child therefore ends
// through std::exit, which runs static destructors, and the parent requires a normal exit and no
// signal.
TEST_F(StorageTest, AProcessMayExitWithoutJoiningAFinishedWorker) {
  std::string path = dir_ + "exit.dv4";
  AddRecentScene("exit.dv4", path.c_str());
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (OpenSceneFile(0) != SceneFileResult::kOk) _exit(3);
    while (LoadSignals().sceneReady.load() == 0) usleep(1000);
    std::exit(0);  // static objects are torn down here
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kv
