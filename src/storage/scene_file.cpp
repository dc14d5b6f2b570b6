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
#include "storage/clock.h"
#include "storage/config.h"
#include "storage/container.h"
#include "storage/scene_store.h"
#include "storage/stamp.h"
#include "storage/storage_state.h"

namespace kv {
namespace {
void ReleaseHeldLocked(StorageState& state) {
  if (state.heldFd >= 0) {
    CloseHeldFile(state.heldFd);  // closing the last descriptor drops the lock
    state.heldFd = -1;
  }
  state.heldPath.clear();
  state.readOnly = false;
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

SceneFileHeader& SceneHeader() { return Storage().header; }

void ResetSceneFileHeader(SceneFileHeader* h) { ResetSceneFileHeader(h, CurrentProgramVersion()); }

void ResetSceneFileHeader(SceneFileHeader* h, const ProgramVersion& v) {
  std::memset(h, 0, sizeof *h);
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

SceneFileResult SetSceneFilePath(const char* path) { return SetSceneFilePath(Storage(), path); }

SceneFileResult SetSceneFilePath(StorageState& state, const char* path) {
  std::string folder;
  const SceneFileResult r = SceneFolderOf(path, &folder);
  if (r != SceneFileResult::kOk) return r;
  SetScenePathsForFolder(state, path, folder);
  MakeFolder(folder);
  if (!state.workspace.tmpPath.empty()) MakeFolder(state.workspace.tmpPath);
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

SceneFileResult SaveSceneFileHeader() { return SaveSceneFileHeader(Storage()); }

SceneFileResult SaveSceneFileHeader(StorageState& state) {
  const std::string& path = state.scene.sceneFile;
  if (path.empty()) return SceneFileResult::kNoPath;
  std::vector<uint8_t> bytes = SealRecordWithSeed(&state.header, sizeof state.header, FreshSeed(state));
  if (bytes.empty()) return SceneFileResult::kCannotWrite;
  std::lock_guard<std::mutex> lock(state.heldMutex);
  // Only a file this instance holds for update, or none at all, is (re)written:
  // a file it could not open for writing, or whose lock another instance has, is
  // never replaced.
  const bool held = state.heldFd >= 0 && state.heldPath == path && !state.readOnly;
  if (!held && FileExists(path)) {
    KV_LOG_WARN("scene file header not saved: the file is not held for update");
    return SceneFileResult::kRefused;
  }
  // The write hands the hold over from the old file to the new one (and closes the
  // old descriptor), or says what holds the old file after a failure.
  int fd = held ? state.heldFd : -1;
  const int rc = WriteFileAtomicLocked(path, bytes.data(), bytes.size(), &fd);
  if (held) {
    state.heldFd = fd;
    if (fd < 0) state.heldPath.clear();
  }
  if (rc != kIoOk) return SceneFileResult::kCannotWrite;
  if (!held) ReleaseHeldLocked(state);  // another scene file, or none, was held
  state.heldFd = fd;
  state.heldPath = path;
  return SceneFileResult::kOk;
}

SceneFileResult LoadSceneFileHeader() { return LoadSceneFileHeader(Storage()); }

SceneFileResult LoadSceneFileHeader(StorageState& state) {
  const std::string& path = state.scene.sceneFile;
  if (path.empty()) return SceneFileResult::kNoPath;
  SceneFileHeader& header = state.header;
  if (!FileExists(path)) {
    ResetSceneFileHeader(&header, state.version);
    if (SaveSceneFileHeader(state) != SceneFileResult::kOk) return SceneFileResult::kCannotCreate;
  }
  SceneFileResult result = SceneFileResult::kOk;
  {
    std::lock_guard<std::mutex> lock(state.heldMutex);
    if (state.heldFd >= 0 && state.heldPath != path) ReleaseHeldLocked(state);  // another scene file was held
    if (state.heldFd < 0) {
      // Write-protected, it opens to read its header; nothing is saved over it.
      bool readOnly = false;
      int fd = -1;
      const int held = OpenHeldFile(path, &fd, &readOnly);
      if (held == kHoldOpenFailed) return SceneFileResult::kCannotOpen;
      if (held != kHoldOk) {
        KV_LOG_WARN("scene file is held by another instance; not opened");
        return SceneFileResult::kHeldElsewhere;
      }
      state.heldFd = fd;
      state.heldPath = path;
      state.readOnly = readOnly;
      if (readOnly) KV_LOG_WARN("scene file is read-only; its header will not be saved");
    }
    // Read at most one byte past a valid container so longer files are refused.
    std::vector<uint8_t> bytes(SealedSize(sizeof(SceneFileHeader)) + 1);
    const size_t done = ReadHeldFile(state.heldFd, bytes.data(), bytes.size());
    SceneFileHeader h;
    if (OpenRecord(bytes.data(), done, &h, sizeof h) == kContainerOk) {
      header = h;
    } else {
      KV_LOG_WARN("scene file header cannot be opened; using new values");
      ResetSceneFileHeader(&header, state.version);
      result = SceneFileResult::kNotAHeader;
    }
  }
  // Values set at every opening (memory only; the file keeps its values until the
  // next header save).
  header.theme = 3;
  if (header.width < 400) header.width = 400;
  if (header.height < 300) header.height = 300;
  header.codePage = 2052;
  const StorageHooks& hooks = state.hooks;
  if (hooks.setFrameRates) hooks.setFrameRates(30, 30);
  if (hooks.newerVersionFlag && hooks.newerVersionFlag() && hooks.setBoostCountdown) hooks.setBoostCountdown(20);
  return result;
}

bool SceneFileReadOnly() {
  StorageState& state = Storage();
  std::lock_guard<std::mutex> lock(state.heldMutex);
  return state.heldFd >= 0 && state.readOnly;
}

void ReleaseSceneFile() { ReleaseSceneFile(Storage()); }

void ReleaseSceneFile(StorageState& state) {
  std::lock_guard<std::mutex> lock(state.heldMutex);
  ReleaseHeldLocked(state);
}

bool HasScenePassword(const SceneFileHeader& header) { return header.password[0] != 0; }

bool CheckScenePassword(const char* text) {
  const SceneFileHeader& header = Storage().header;
  const char* pw = header.password;
  size_t pwLen = strnlen(pw, sizeof header.password);
  size_t len = text ? std::strlen(text) : 0;
  return len == pwLen && (len == 0 || std::memcmp(text, pw, len) == 0);
}

bool IsSceneFileInUse(const char* path) { return path && path[0] && IsFileHeld(path); }

SceneLoadSignals& LoadSignals() { return Storage().signals; }

std::string SceneCaption() { return Storage().caption; }

void RunSceneLoad() { RunSceneLoad(Storage()); }

void RunSceneLoad(StorageState& state) {
  SceneLoadSignals& signals = state.signals;
  signals.sceneReady.store(0);
  signals.loadState.store(0);
  ResetLoadProgress(state);
  ResetSceneRepair(state);
  const SceneFileResult header = LoadSceneFileHeader(state);
  signals.openResult.store(header);
  if (SceneFileNotOpened(header)) {
    // Not ours to load: nothing in the scene folder is read or written.
    signals.loadResult.store(0);
  } else {
    RemoveStaleSceneTempFiles(state);
    DiscardUnfinishedCreation(state);
    // A new tree is created all or nothing: the mark goes down before the first
    // record and comes off after the last, and an opening that finds it starts over.
    const bool creating = SceneTreeMissing(state) && BeginSceneCreation(state) == 0;
    (void)CheckSceneFile(state);
    int rc = LoadSceneFile(state);
    signals.loadResult.store(rc);
    if (rc == 1) {
      bool complete = CreateFrame(state) == 0;
      for (const DefaultScene& d : kDefaultScenes) {
        if (!complete) break;
        Stamp st = MakeStamp(state, kKindScene);
        std::string name = Utf8ToGbk(d.nameUtf8);
        complete = CreateScene(state, name.c_str(), &st, -1, d.category, 0, nullptr, nullptr) == 0;
      }
      if (complete && creating) FinishSceneCreation(state);
    }
  }
  ReleaseThreadCryptoState();
  signals.loadState.store(-1);
  signals.sceneReady.store(1);
}

SceneFileResult OpenSceneFile(int recentIndex) {
  StorageState& state = Storage();
  RecentSceneTable& list = state.recent;
  if (recentIndex < 0 || recentIndex >= kMaxRecentScenes || static_cast<uint32_t>(recentIndex) >= list.count)
    return SceneFileResult::kNoSuchEntry;
  const RecentScene& e = list.entries[recentIndex];
  if (e.path[0] == 0) return SceneFileResult::kNoSuchEntry;
  std::lock_guard<std::mutex> lock(state.workerMutex);
  if (state.signals.loadState.load() == 0) return SceneFileResult::kBusy;
  std::string path(e.path, strnlen(e.path, sizeof e.path));
  std::string name(e.name, strnlen(e.name, sizeof e.name));
  if (const SceneFileResult r = SetSceneFilePath(state, path.c_str()); r != SceneFileResult::kOk) return r;
  MoveRecentSceneToTop(recentIndex);
  state.caption = name + " - Korvalin";
  if (state.hooks.setCaption) state.hooks.setCaption(state.caption);
  if (HasPlatform()) Sys().SetCaption(state.caption);
  if (state.worker.joinable()) state.worker.join();
  state.signals.loadState.store(0);  // loading from now on, before the thread is even scheduled
  state.signals.sceneReady.store(0);
  // The worker works on this state until it ends, whatever is current meanwhile.
  state.worker = std::thread([&state] { RunSceneLoad(state); });
  return SceneFileResult::kOk;
}

void JoinSceneLoad() { JoinSceneLoad(Storage()); }

void JoinSceneLoad(StorageState& state) {
  std::lock_guard<std::mutex> lock(state.workerMutex);
  if (state.worker.joinable()) state.worker.join();
}

}  // namespace kv
