// The scene file: header, scene lock, password and the scene-load worker.
#include "storage/scene_file.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "storage/config.h"
#include "storage/container.h"
#include "storage/scene_store.h"
#include "storage/stamp.h"
#include "storage/workspace.h"

namespace kv {
namespace {
SceneFileHeader g_header{};
// The held scene file: open for update with an exclusive flock for as long as the
// process runs. -1 when nothing is held.
int g_heldFd = -1;
std::string g_heldPath;  // the scene file g_heldFd belongs to
// The held scene file could only be opened for reading: its header is shown as read
// and never saved over it.
bool g_readOnly = false;
std::mutex g_heldMutex;
SceneLoadSignals g_signals;
// Never destroyed: a finished worker that nobody joined must not end the process
// with std::terminate when static objects are torn down at exit.
std::thread& Worker() {
  static std::thread* worker = new std::thread();
  return *worker;
}
std::mutex g_workerMutex;
std::string g_caption;

void ReleaseHeldLocked() {
  if (g_heldFd >= 0) {
    CloseHeldFile(g_heldFd);  // closing the last descriptor drops the lock
    g_heldFd = -1;
  }
  g_heldPath.clear();
  g_readOnly = false;
}

// The ten scenes of a new scene file (names are UTF-8 here, stored as GBK).
struct DefaultScene {
  const char* nameUtf8;
  int category;
};
constexpr DefaultScene kDefaultScenes[10] = {
    {"题目命名方式", 0}, {"参考材料", 2}, {"参考材料", 2}, {"表达方式", 1}, {"书写风格", 1},
    {"正文风格", 1},     {"中心思想", 1}, {"书写人称", 1}, {"书写场景", 1}, {"要求", 1},
};
}  // namespace

SceneFileHeader& SceneHeader() { return g_header; }

void ResetSceneFileHeader(SceneFileHeader* h) {
  std::memset(h, 0, sizeof *h);
  ProgramVersion v = CurrentProgramVersion();
  h->patch = v.patch;
  h->major = v.major;
  h->minor = v.minor;
  h->codePage = 2052;
  h->theme = 3;
  h->reserved2 = -1;
  h->width = 1800;
  h->height = 950;
  h->counterPanel = 1;
  h->reserved7 = 99999;
  h->reserved8 = 167;
  h->reserved10 = 0x012C00F4;
  h->reserved12 = 1;
}

const char* SceneFileResultName(SceneFileResult result) {
  switch (result) {
    case SceneFileResult::kOk: return "done";
    case SceneFileResult::kNoPath: return "no scene path";
    case SceneFileResult::kBadPath: return "path refused";
    case SceneFileResult::kCannotCreate: return "cannot create";
    case SceneFileResult::kCannotOpen: return "cannot open";
    case SceneFileResult::kCannotWrite: return "cannot write";
    case SceneFileResult::kNotAHeader: return "not a scene file header";
    case SceneFileResult::kRefused: return "not held for update";
    case SceneFileResult::kHeldElsewhere: return "held by another instance";
    case SceneFileResult::kNoSuchEntry: return "no such recent entry";
    case SceneFileResult::kBusy: return "a scene is loading";
  }
  return "?";
}

namespace {
// The scene folder of a scene file path (the path cut at the '.' of its file name,
// with a '/'), or empty with the reason the path is refused.
SceneFileResult SceneFolderOf(const char* path, std::string* folder) {
  if (!path || !path[0]) return SceneFileResult::kNoPath;
  const size_t len = std::strlen(path);
  if (len >= kPathSize) return SceneFileResult::kBadPath;
  const char* dot = std::strrchr(path, '.');
  const char* slash = std::strrchr(path, '/');
  // The scene folder is the path cut at its last '.'; a path without a '.' in its
  // file name has no scene folder of its own.
  if (!dot || (slash && dot < slash)) return SceneFileResult::kBadPath;
  folder->assign(path, static_cast<size_t>(dot - path));
  *folder += '/';
  if (folder->size() > kMaxSceneFolderPath) return SceneFileResult::kBadPath;
  return SceneFileResult::kOk;
}
}  // namespace

SceneFileResult CheckSceneFilePath(const char* path) {
  std::string folder;
  return SceneFolderOf(path, &folder);
}

SceneFileResult SetSceneFilePath(const char* path) {
  std::string folder;
  const SceneFileResult r = SceneFolderOf(path, &folder);
  if (r != SceneFileResult::kOk) return r;
  SetScenePathsForFolder(path, folder);
  MakeFolder(folder);
  if (!Workspace().tmpPath.empty()) MakeFolder(Workspace().tmpPath);
  return SceneFileResult::kOk;
}

int ReadSceneFileHeader(const char* path, SceneFileHeader* header) {
  if (!path || !header) return -1;
  SceneFileHeader h;
  int rc = LoadRecordFile(path, &h, sizeof h);
  if (rc != kContainerOk) return rc;
  *header = h;
  return 0;
}

SceneFileResult SaveSceneFileHeader() {
  const std::string& path = CurrentScenePaths().sceneFile;
  if (path.empty()) return SceneFileResult::kNoPath;
  std::vector<uint8_t> bytes = SealRecord(&g_header, sizeof g_header);
  if (bytes.empty()) return SceneFileResult::kCannotWrite;
  std::lock_guard<std::mutex> lock(g_heldMutex);
  // Only a file this instance holds for update, or none at all, is (re)written:
  // a file it could not open for writing, or whose lock another instance has, is
  // never replaced.
  const bool held = g_heldFd >= 0 && g_heldPath == path && !g_readOnly;
  if (!held && FileExists(path)) {
    KV_LOG_WARN("scene file header not saved: the file is not held for update");
    return SceneFileResult::kRefused;
  }
  // The write hands the hold over from the old file to the new one (and closes the
  // old descriptor), or says what holds the old file after a failure.
  int fd = held ? g_heldFd : -1;
  const int rc = WriteFileAtomicLocked(path, bytes.data(), bytes.size(), &fd);
  if (held) {
    g_heldFd = fd;
    if (fd < 0) g_heldPath.clear();
  }
  if (rc != kIoOk) return SceneFileResult::kCannotWrite;
  if (!held) ReleaseHeldLocked();  // another scene file, or none, was held
  g_heldFd = fd;
  g_heldPath = path;
  return SceneFileResult::kOk;
}

SceneFileResult LoadSceneFileHeader() {
  const std::string& path = CurrentScenePaths().sceneFile;
  if (path.empty()) return SceneFileResult::kNoPath;
  if (!FileExists(path)) {
    ResetSceneFileHeader(&g_header);
    if (SaveSceneFileHeader() != SceneFileResult::kOk) return SceneFileResult::kCannotCreate;
  }
  SceneFileResult result = SceneFileResult::kOk;
  {
    std::lock_guard<std::mutex> lock(g_heldMutex);
    if (g_heldFd >= 0 && g_heldPath != path) ReleaseHeldLocked();  // another scene file was held
    if (g_heldFd < 0) {
      // Write-protected, it opens to read its header; nothing is saved over it.
      bool readOnly = false;
      int fd = -1;
      const int held = OpenHeldFile(path, &fd, &readOnly);
      if (held == kHoldOpenFailed) return SceneFileResult::kCannotOpen;
      if (held != kHoldOk) {
        KV_LOG_WARN("scene file is held by another instance; not opened");
        return SceneFileResult::kHeldElsewhere;
      }
      g_heldFd = fd;
      g_heldPath = path;
      g_readOnly = readOnly;
      if (readOnly) KV_LOG_WARN("scene file is read-only; its header will not be saved");
    }
    // Read at most one byte past a valid container so longer files are refused.
    std::vector<uint8_t> bytes(SealedSize(sizeof(SceneFileHeader)) + 1);
    const size_t done = ReadHeldFile(g_heldFd, bytes.data(), bytes.size());
    SceneFileHeader h;
    if (OpenRecord(bytes.data(), done, &h, sizeof h) == kContainerOk) {
      g_header = h;
    } else {
      KV_LOG_WARN("scene file header cannot be opened; using new values");
      ResetSceneFileHeader(&g_header);
      result = SceneFileResult::kNotAHeader;
    }
  }
  // Values set at every opening (memory only; the file keeps its values until the
  // next header save).
  g_header.theme = 3;
  if (g_header.width < 400) g_header.width = 400;
  if (g_header.height < 300) g_header.height = 300;
  g_header.codePage = 2052;
  const StorageHooks& hooks = Hooks();
  if (hooks.setFrameRates) hooks.setFrameRates(30, 30);
  if (hooks.newerVersionFlag && hooks.newerVersionFlag() && hooks.setBoostCountdown) hooks.setBoostCountdown(20);
  return result;
}

bool SceneFileReadOnly() {
  std::lock_guard<std::mutex> lock(g_heldMutex);
  return g_heldFd >= 0 && g_readOnly;
}

void ReleaseSceneFile() {
  std::lock_guard<std::mutex> lock(g_heldMutex);
  ReleaseHeldLocked();
}

bool HasScenePassword(const SceneFileHeader& header) { return header.password[0] != 0; }

bool CheckScenePassword(const char* text) {
  const char* pw = g_header.password;
  size_t pwLen = strnlen(pw, sizeof g_header.password);
  size_t len = text ? std::strlen(text) : 0;
  return len == pwLen && (len == 0 || std::memcmp(text, pw, len) == 0);
}

bool IsSceneFileInUse(const char* path) { return path && path[0] && IsFileHeld(path); }

SceneLoadSignals& LoadSignals() { return g_signals; }

std::string SceneCaption() { return g_caption; }

void RunSceneLoad() {
  g_signals.sceneReady.store(0);
  g_signals.loadState.store(0);
  ResetLoadProgress();
  ResetSceneRepair();
  const SceneFileResult header = LoadSceneFileHeader();
  g_signals.openResult.store(header);
  if (SceneFileNotOpened(header)) {
    // Not ours to load: nothing in the scene folder is read or written.
    g_signals.loadResult.store(0);
  } else {
    RemoveStaleSceneTempFiles();
    DiscardUnfinishedCreation();
    // A new tree is created all or nothing: the mark goes down before the first
    // record and comes off after the last, and an opening that finds it starts over.
    const bool creating = SceneTreeMissing() && BeginSceneCreation() == 0;
    (void)CheckSceneFile();
    int rc = LoadSceneFile();
    g_signals.loadResult.store(rc);
    if (rc == 1) {
      bool complete = CreateFrame() == 0;
      for (const DefaultScene& d : kDefaultScenes) {
        if (!complete) break;
        Stamp st = MakeStamp(kKindScene);
        std::string name = Utf8ToGbk(d.nameUtf8);
        complete = CreateScene(name.c_str(), &st, -1, d.category, 0, nullptr, nullptr) == 0;
      }
      if (complete && creating) FinishSceneCreation();
    }
  }
  ReleaseThreadCryptoState();
  g_signals.loadState.store(-1);
  g_signals.sceneReady.store(1);
}

SceneFileResult OpenSceneFile(int recentIndex) {
  RecentSceneTable& list = RecentScenes();
  if (recentIndex < 0 || recentIndex >= kMaxRecentScenes || static_cast<uint32_t>(recentIndex) >= list.count)
    return SceneFileResult::kNoSuchEntry;
  const RecentScene& e = list.entries[recentIndex];
  if (e.path[0] == 0) return SceneFileResult::kNoSuchEntry;
  std::lock_guard<std::mutex> lock(g_workerMutex);
  if (g_signals.loadState.load() == 0) return SceneFileResult::kBusy;
  std::string path(e.path, strnlen(e.path, sizeof e.path));
  std::string name(e.name, strnlen(e.name, sizeof e.name));
  if (const SceneFileResult r = SetSceneFilePath(path.c_str()); r != SceneFileResult::kOk) return r;
  MoveRecentSceneToTop(recentIndex);
  g_caption = name + " - Korvalin";
  if (Hooks().setCaption) Hooks().setCaption(g_caption);
  if (HasPlatform()) Sys().SetCaption(g_caption);
  if (Worker().joinable()) Worker().join();
  g_signals.loadState.store(0);  // loading from now on, before the thread is even scheduled
  g_signals.sceneReady.store(0);
  Worker() = std::thread(RunSceneLoad);
  return SceneFileResult::kOk;
}

void JoinSceneLoad() {
  std::lock_guard<std::mutex> lock(g_workerMutex);
  if (Worker().joinable()) Worker().join();
}

}  // namespace kv
