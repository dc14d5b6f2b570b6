// Paths and shell hooks of the storage layer, kept in the current StorageState
// (storage_state.h).
//
// Start-up fills the working-directory paths once (SetWorkspacePaths); opening a
// scene file fills the scene paths (SetSceneFilePath, scene_file.h). Every path is
// GBK; file-system calls take it through the platform's file functions (platform/files.h).
//
// Storage sits below the application shell, so the few shell values that storage
// operations change (frame rates, boost countdown, window caption) reach the shell
// through StorageHooks, which start-up wires once. Unset hooks are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kv {

struct StorageState;

// Every path buffer of the program holds this many characters including the zero.
inline constexpr size_t kPathSize = 260;
// The longest name inside a scene folder (a fragment body) adds 45 characters to
// the scene folder path, so a scene folder path must stay within 214 characters.
inline constexpr size_t kMaxSceneFolderPath = 214;

struct WorkspacePaths {
  std::string workDir;    // the current directory at start-up, ends in '/'
  std::string tmpPath;    // WorkDir/tmp; empty when the program got arguments
  std::string workspace;  // WorkDir/workspace
  std::string text;       // WorkDir/text
  std::string tableCfg;   // WorkDir/table.cfg (recent scene files)
  std::string configCfg;  // WorkDir/config.cfg
};

// Builds the six paths from a working directory ("" or a folder; a missing
// trailing '/' is added). withTmp = false leaves tmpPath empty.
WorkspacePaths MakeWorkspacePaths(const std::string& workDir, bool withTmp);
void SetWorkspacePaths(const WorkspacePaths& paths);
const WorkspacePaths& Workspace();

// The three paths of the open scene file (SetSceneFilePath).
struct ScenePaths {
  std::string sceneFile;    // ".../b.dv4"
  std::string sceneFolder;  // ".../b/"  (the scene file path cut at its last '.', '/' appended)
  std::string qaaPath;      // ".../b/qaa.bin" (writing options)
};
const ScenePaths& CurrentScenePaths();
// Sets the scene paths directly (tests, tools). SetSceneFilePath is the normal road.
void SetScenePathsForFolder(const std::string& sceneFile, const std::string& sceneFolder);
void SetScenePathsForFolder(StorageState& state, const std::string& sceneFile, const std::string& sceneFolder);

// The program version written into config.cfg and the scene file header.
struct ProgramVersion {
  uint32_t major = 3, minor = 1, patch = 0;
};
void SetProgramVersion(const ProgramVersion& v);
ProgramVersion CurrentProgramVersion();

struct StorageHooks {
  // LoadSceneFileHeader sets the base rate and the frame rate to 30.
  std::function<void(int baseRate, int frameRate)> setFrameRates;
  // LoadSceneFileHeader asks whether a newer program version was announced...
  std::function<bool()> newerVersionFlag;
  // ...and if so sets the frame-rate boost countdown to 20.
  std::function<void(int seconds)> setBoostCountdown;
  // OpenSceneFile's window title "%s - Korvalin" (GBK), for the shell to keep. The
  // caption itself is also set through Sys().SetCaption when a platform is set.
  std::function<void(const std::string& caption)> setCaption;
};
void SetStorageHooks(const StorageHooks& hooks);
const StorageHooks& Hooks();

}  // namespace kv
