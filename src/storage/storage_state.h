// Every piece of mutable state of the storage layer, in one object.
//
// Start-up builds one StorageState and makes it current (CurrentStorage) for as long
// as the program runs; a test builds a fresh one the same way. A fresh StorageState
// is the storage layer of a process that has just started: every member's initial
// value is the one the program starts with.
//
// The functions of the storage layer that take no state work on the current one
// (Storage()). Those that a worker thread runs take the state it was started with.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "storage/config.h"
#include "storage/scene_file.h"
#include "storage/scene_store.h"
#include "storage/workspace.h"

namespace kv {

struct StorageState {
  StorageState() = default;
  // Waits for a running scene-load worker, then lets the held scene file go.
  ~StorageState();
  StorageState(const StorageState&) = delete;
  StorageState& operator=(const StorageState&) = delete;

  // --- workspace.cpp: paths, program version, the shell's hooks -------------------
  WorkspacePaths workspace;
  ScenePaths scene;  // the open scene file's paths
  ProgramVersion version;
  StorageHooks hooks;

  // --- config.cpp: config.cfg and table.cfg ---------------------------------------
  ConfigRecord config{};
  RecentSceneTable recent{};
  // A failure to save was reported; cleared by the next successful save, so a lasting
  // problem is reported once and not at every save.
  bool configSaveReported = false;
  bool tableSaveReported = false;

  // --- scene_file.cpp: the scene file's header, its hold and the load worker ------
  SceneFileHeader header{};
  // The held scene file: open for update with an exclusive lock for as long as it is
  // held. -1 when nothing is held.
  int heldFd = -1;
  std::string heldPath;  // the scene file heldFd belongs to
  // The held scene file could only be opened for reading: its header is shown as read
  // and never saved over it.
  bool readOnly = false;
  std::mutex heldMutex;
  SceneLoadSignals signals;
  std::thread worker;  // the scene-load worker (OpenSceneFile)
  std::mutex workerMutex;
  std::string caption;  // the window caption OpenSceneFile made

  // --- scene_store.cpp: the scene folder in memory ---------------------------------
  // Guards the scene and fragment tables once the main window exists (DataLock()).
  std::mutex dataLock;
  SceneModel model;
  int sceneLimit = 50;     // scenes per frame
  int fragmentLimit = 50;  // fragments per scene
  // Load progress: written by the loader, read by the start page.
  std::atomic<float> percent{0.0f};
  std::mutex nameMutex;
  char name[64] = {};  // GBK, guarded by nameMutex
  SceneRepairReport repair;

  // --- serial.cpp: the serial generator's state ------------------------------------
  std::atomic<int32_t> serial{1};

  // --- clock.cpp: fresh seeds for the record containers ----------------------------
  std::mutex clockMutex;
  std::atomic<uint32_t> seedCounter{0};
  std::function<int32_t()> seedSource;  // guarded by clockMutex; empty: from the clock
};

// The current storage state. Aborts when none is set.
StorageState& Storage();

// Makes `state` the current storage state for this object's life; restores the one
// before when it ends.
class CurrentStorage {
 public:
  explicit CurrentStorage(StorageState& state);
  ~CurrentStorage();
  CurrentStorage(const CurrentStorage&) = delete;
  CurrentStorage& operator=(const CurrentStorage&) = delete;

 private:
  StorageState* previous_;
};

}  // namespace kv
