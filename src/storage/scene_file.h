// The scene file (*.dv4): its header, the opening sequence with the scene-load
// worker, the content of a new scene file, the scene lock and the scene password.
//
// Scene lock: from the first LoadSceneFileHeader until the storage state ends (or
// ReleaseSceneFile), the instance holds its scene file with an exclusive advisory
// lock (flock). IsSceneFileInUse in another process sees that lock. A header save
// replaces the file atomically; the new file is locked before it takes the old
// one's name, so the lock never lapses.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "storage/workspace.h"

namespace kv {

struct StorageState;

#pragma pack(push, 1)
struct SceneFileHeader {
  uint8_t reserved0[13];
  uint8_t viewMode;  // 0 writing-wizard view, 1 board view
  uint8_t reserved1[14];
  uint32_t patch;  // version of the program that last saved the header
  uint32_t major;
  uint32_t minor;
  uint32_t currentFrame;  // always 0
  uint32_t currentScene;  // current scene index
  uint32_t codePage;      // 2052, set again at every opening
  uint8_t theme;          // theme index, 3 at every opening
  int32_t reserved2;      // -1
  uint8_t reserved3[24];
  uint8_t reserved4;
  uint16_t width;  // saved window size, raised to >= 400 x 300 when opened
  uint16_t height;
  uint8_t reserved5;
  uint8_t counterPanel;  // bit 0: daily counter panel shown
  uint8_t enginePanels;  // bit 0: engine panels shown once
  uint8_t reserved6[157];
  char password[48];  // scene password, GBK; byte 0 is 0 when there is none
  int32_t reserved7;  // 99,999
  int32_t reserved8;  // 167
  uint8_t reserved9[8];
  uint32_t reserved10;  // 0x012C00F4
  uint8_t reserved11[13];
  uint8_t reserved12;  // 1
  uint8_t reserved13[8];
  uint32_t reserved14;
  uint8_t reserved15[1728];
};
#pragma pack(pop)
static_assert(sizeof(SceneFileHeader) == 2068);
static_assert(offsetof(SceneFileHeader, viewMode) == 13);
static_assert(offsetof(SceneFileHeader, patch) == 28);
static_assert(offsetof(SceneFileHeader, major) == 32);
static_assert(offsetof(SceneFileHeader, minor) == 36);
static_assert(offsetof(SceneFileHeader, currentFrame) == 40);
static_assert(offsetof(SceneFileHeader, currentScene) == 44);
static_assert(offsetof(SceneFileHeader, codePage) == 48);
static_assert(offsetof(SceneFileHeader, theme) == 52);
static_assert(offsetof(SceneFileHeader, reserved2) == 53);
static_assert(offsetof(SceneFileHeader, reserved4) == 81);
static_assert(offsetof(SceneFileHeader, width) == 82);
static_assert(offsetof(SceneFileHeader, height) == 84);
static_assert(offsetof(SceneFileHeader, counterPanel) == 87);
static_assert(offsetof(SceneFileHeader, enginePanels) == 88);
static_assert(offsetof(SceneFileHeader, password) == 246);
static_assert(offsetof(SceneFileHeader, reserved7) == 294);
static_assert(offsetof(SceneFileHeader, reserved8) == 298);
static_assert(offsetof(SceneFileHeader, reserved10) == 310);
static_assert(offsetof(SceneFileHeader, reserved12) == 327);
static_assert(offsetof(SceneFileHeader, reserved14) == 336);
static_assert(offsetof(SceneFileHeader, reserved15) == 340);

// The forms without a state work on the current one (storage_state.h); the scene-load
// worker passes the state it was started with.
//
// The header of the open scene file (main thread after loading).
SceneFileHeader& SceneHeader();
// New-file values with the program's version.
void ResetSceneFileHeader(SceneFileHeader* header);
void ResetSceneFileHeader(SceneFileHeader* header, const ProgramVersion& version);

// What an operation on the scene file did.
enum class SceneFileResult : int {
  kOk = 0,
  kNoPath,         // no scene path: none set, or an empty one given
  kBadPath,        // the path's file name has no '.', or the path (or its scene folder) is too long
  kCannotCreate,   // a new scene file could not be created
  kCannotOpen,     // the scene file could not be opened
  kCannotWrite,    // the header could not be sealed or written
  kNotAHeader,     // the file is not a valid header container (new-file values in memory)
  kRefused,        // a save refused: the file exists but this instance does not hold it for update
  kHeldElsewhere,  // another instance holds the scene file
  kNoSuchEntry,    // no recent entry at that index, or an empty one
  kBusy,           // a scene-load worker is already running
};
// A short English name of a result, for the log.
const char* SceneFileResultName(SceneFileResult result);
// The scene file was not opened and nothing of it was read.
constexpr bool SceneFileNotOpened(SceneFileResult r) {
  return r == SceneFileResult::kNoPath || r == SceneFileResult::kBadPath || r == SceneFileResult::kCannotCreate ||
         r == SceneFileResult::kCannotOpen || r == SceneFileResult::kHeldElsewhere;
}

// Whether SetSceneFilePath would take the path (nothing is remembered or made).
[[nodiscard]] SceneFileResult CheckSceneFilePath(const char* path);
// Derives the three scene paths (workspace.h CurrentScenePaths), creates the scene
// folder and WorkDir/tmp when missing. kNoPath, kBadPath (the file name has no '.',
// or the scene folder path would pass 214 characters: nothing is cut, nothing is
// remembered), else kOk.
[[nodiscard]] SceneFileResult SetSceneFilePath(const char* path);
[[nodiscard]] SceneFileResult SetSceneFilePath(StorageState& state, const char* path);

// Creates the scene file with new-file values when it does not exist, takes the
// scene lock, reads and opens the header, then applies the opening values (theme 3,
// size >= 400 x 300, code page 2052, frame rates 30, boost countdown 20 when a
// newer version was announced). kOk; kNoPath; kCannotCreate; kCannotOpen;
// kNotAHeader (the header then holds new-file values in memory and the file is left
// untouched); kHeldElsewhere when the lock cannot be had within a short retry
// (nothing is read, nothing held).
// A file that may be read but not written is opened read-only with its real header
// (SceneFileReadOnly), and SaveSceneFileHeader never replaces it.
[[nodiscard]] SceneFileResult LoadSceneFileHeader();
[[nodiscard]] SceneFileResult LoadSceneFileHeader(StorageState& state);
// Seals and replaces the scene file, keeping the lock. kOk; kNoPath; kCannotWrite;
// kRefused: the file exists but is not held for update by this instance
// (read-only, locked elsewhere, or never opened), so it is left as it is.
[[nodiscard]] SceneFileResult SaveSceneFileHeader();
[[nodiscard]] SceneFileResult SaveSceneFileHeader(StorageState& state);
// The held scene file could be opened only for reading.
bool SceneFileReadOnly();
// Drops the scene lock (before the updater starts, and in tests).
void ReleaseSceneFile();
void ReleaseSceneFile(StorageState& state);

bool HasScenePassword(const SceneFileHeader& header);
// Typed text equals the stored password byte for byte (empty matches none).
[[nodiscard]] bool CheckScenePassword(const char* text);
// True while another process (or another open of this process) holds the file.
[[nodiscard]] bool IsSceneFileInUse(const char* path);
// Reads a scene file's header without locking it (start-up's locked flag). 0 or
// negative.
[[nodiscard]] int ReadSceneFileHeader(const char* path, SceneFileHeader* header);

// --- opening ---------------------------------------------------------------------
// Signals the start page watches. loadState: -1 idle, 0 loading. sceneReady: 1
// once the worker has finished.
struct SceneLoadSignals {
  std::atomic<int> loadState{-1};
  std::atomic<int> sceneReady{0};
  std::atomic<int> loadResult{0};  // LoadSceneFile's result
  // LoadSceneFileHeader's result: SceneFileNotOpened means nothing was loaded (the
  // start page says so and stays).
  std::atomic<SceneFileResult> openResult{SceneFileResult::kOk};
};
SceneLoadSignals& LoadSignals();

// SetSceneFilePath with the entry's path, MoveRecentSceneToTop, window title
// "%s - Korvalin" (hooks and Sys().SetCaption), then starts the scene-load worker on
// the current state (it keeps working on that state until it ends).
// kNoSuchEntry, kBadPath (the entry's path is refused), kBusy (a worker is already
// running); else kOk.
[[nodiscard]] SceneFileResult OpenSceneFile(int recentIndex);
// The worker's body (also callable directly): header (refused: nothing more), stale
// temporary files, an interrupted creation discarded, check, load, default content
// for a new scene file (all or nothing), then the ready signal. What was repaired
// is in SceneRepair() (scene_store.h).
void RunSceneLoad();
void RunSceneLoad(StorageState& state);
// Waits for a running worker to end (shutdown, tests).
void JoinSceneLoad();
void JoinSceneLoad(StorageState& state);
// The window caption OpenSceneFile made.
std::string SceneCaption();

}  // namespace kv
