// The scene folder in memory and on disk: the frame table, one scene table per
// frame, the scene records and the fragments (record and body), with the
// operations that create, change, check and load them.
//
// Every record change is written as a whole file through an atomic replace
// (platform/files.h), so the frame table and the frame lists are not held open between
// writes; the in-memory copies are the truth and each write replaces the file.
//
// Threads: loading and checking run on the scene-load worker before the main
// window exists; afterwards every fragment operation runs under kv::DataLock()
// (SaveFragmentLocked takes it itself).
//
// Every operation works on the scene folder of a StorageState (storage_state.h):
// the forms without one use the current state; the scene-load worker passes the
// state it was started with.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "storage/records.h"

namespace kv {

struct StorageState;

// Guards the scene and fragment tables, the fragment files and the text widgets'
// changed flags once the main window exists (the current state's dataLock).
std::mutex& DataLock();

// A fragment in memory: its record and, beside it, its body. The guard byte keeps
// a body that fills all 65,536 bytes zero-terminated for text readers.
//
// Fragments come from a pool of 2 MiB-aligned blocks with transparent huge pages:
// a loaded scene folder holds hundreds of megabytes of them, and faulting that in
// 4 KiB at a time costs more than reading the files.
struct Fragment {
  FragmentRecord record;
  FragmentBody body;
  char guard = 0;

  static void* operator new(size_t size);
  static void operator delete(void* p) noexcept;
};

// The pool is one for the process: fragments of every state come from it.
// Gives the pool's empty blocks back to the system. Freed fragments leave their
// blocks mapped so that the next load reuses them; the loader trims what it did
// not reuse and CloseSceneFile trims everything.
void TrimFragmentPool();
// Bytes the pool holds mapped (in use or kept for reuse); 0 when fragments come
// from the ordinary heap (sanitizer builds).
size_t FragmentPoolBytes();

struct SceneTable {
  uint32_t count = 0;             // scene slots in use
  Stamp stamps[kSceneRoom] = {};  // kind 0x8000 = free slot
  int fileSlots[kSceneRoom];      // record files are opened per write: always -1
  std::unique_ptr<SceneRecord> scenes[kSceneRoom];
  // fragments[s][i]: fragment i of scene slot s, dense 0..count-1.
  std::array<std::unique_ptr<Fragment>, kFragmentRoom> fragments[kSceneRoom];
  SceneTable();
};

struct SceneModel {
  RootFrame root{};                                            // the frame table as in root.frame
  std::array<std::unique_ptr<SceneTable>, kFrameRoom> frames;  // allocated per loaded frame
};

SceneModel& Model();
// Zeroes the frame table and drops every scene table (records and bodies freed).
void ClearSceneModel();

SceneTable* SceneTableOf(int frame);        // null when out of range or not loaded
SceneRecord* SceneAt(int frame, int slot);  // null when none
// The fragment record at an address; null when the flag is set, an index is out of
// range or nothing is loaded there.
FragmentRecord* FragmentAt(const FragmentAddress& address);
Fragment* FragmentEntryAt(const FragmentAddress& address);
// The body beside a record handed out by FragmentAt.
inline FragmentBody* FragmentBodyOf(FragmentRecord* record) {
  return record ? &reinterpret_cast<Fragment*>(record)->body : nullptr;
}
inline FragmentAddress MakeFragmentAddress(int frame, int scene, int index) {
  return FragmentAddress{0, frame, scene, index};
}

// --- operations -----------------------------------------------------------------
// Result codes follow each operation's comment; -9 is used throughout for a path
// that cannot be built (no scene folder, or too long).
inline constexpr int kNoPath = -9;

// -1 frame table full (20), -3 a frame named "new" exists; else the new index.
[[nodiscard]] int CreateFrame();
// 0 success; -3 slot -1 while the frame already has sceneLimit slots (or no room);
// -1 bad frame or slot. Slot -1 reuses the first free slot, else appends. The
// stamp's serial is redrawn and handed back through *stamp.
[[nodiscard]] int CreateScene(const char* name, Stamp* stamp, int slot, int category, int frame, int* outFrame,
                              int* outSlot);
// -2 only slot 0 of frame 0; -1 no slots; else 0.
[[nodiscard]] int DeleteScene(int frame, int slot);
// -2 no slots (or no record there); else 0 (negative file code on a failed write).
[[nodiscard]] int SaveScene(int frame, int slot);
// Writes a new fragment record, puts it into the table (body zeroed) and appends
// its stamp with order number = new count. 0, or -1 bad address / no record, -3 no
// room, kNoPath, or a file code.
[[nodiscard]] int AppendFragmentRecord(const char* name, const Stamp& stamp, int frame, int scene, int* outIndex);
// mode 0 record, 1 body, 2 both. -1 set flag or nothing at the address.
[[nodiscard]] int SaveFragment(int mode, const FragmentAddress& address);
[[nodiscard]] int SaveFragmentLocked(int mode, const FragmentAddress& address);
// 0, -1 tree missing, -2 a frame list cannot be opened.
//
// Damage never costs the user a record: a record file of the wrong length is read
// as far as it goes (the rest zero); only a record that cannot be opened at all is
// left out, and the check prunes exactly those from the lists (the files stay). A
// missing or damaged root.frame is rebuilt from the frame lists on disk (or, when
// those are gone too, from the scene records), never replaced by an empty tree.
[[nodiscard]] int CheckSceneFile();
// 1 tree created empty, 0 loaded, -1 root.frame, -2 frame list, -3 scene record,
// -4 fragment record cannot be opened. A fragment whose body is missing or cannot be
// read loads with an empty body.
[[nodiscard]] int LoadSceneFile();
void CloseSceneFile();

// What the check and the load of one opening had to repair or read leniently, for
// the start page to tell the user. Reset by ResetSceneRepair (the scene-load worker
// does so at the start of every opening).
struct SceneRepairReport {
  bool rootRebuilt = false;     // root.frame was missing or damaged and rebuilt
  bool creationRedone = false;  // an interrupted creation was discarded and redone
  int recordsResized = 0;       // records read from a file of the wrong length
  int scenesFreed = 0;          // scene slots freed: their record cannot be opened
  int fragmentsDropped = 0;     // list entries dropped: their record cannot be opened
  int emptyBodies = 0;          // fragments loaded with an empty body
  int tempFilesRemoved = 0;     // temporary files of dead processes removed
  bool Any() const {
    return rootRebuilt || creationRedone || recordsResized || scenesFreed || fragmentsDropped || emptyBodies;
  }
};
const SceneRepairReport& SceneRepair();
void ResetSceneRepair();

// --- creating a scene folder all or nothing -------------------------------------
// The tree is missing and nothing on disk could rebuild it: opening must create it.
bool SceneTreeMissing();
// Marks the scene folder as being created (the mark goes before the first record).
// 0, or kNoPath / a file code.
[[nodiscard]] int BeginSceneCreation();
// Removes the mark once the new tree is complete.
void FinishSceneCreation();
// When the mark of an interrupted creation is found: removes what that creation
// wrote (frame table, frame lists, scene records; nothing else existed then) and the
// mark, so the tree is created again. True when there was one.
bool DiscardUnfinishedCreation();
// Temporary files of dead processes in the scene folder and beside the scene file.
int RemoveStaleSceneTempFiles();

// Paths of the scene folder's fixed files ("" when no scene folder is set).
std::string RootFramePath();
std::string FrameFolderPath();  // S/0/frame/

// --- load progress ---------------------------------------------------------------
// Written by the loader, read by the start page on the main thread.
void ResetLoadProgress();
float LoadPercent();
std::string LoadName();  // GBK, at most 63 bytes

// --- the same on a given state -----------------------------------------------------
void ClearSceneModel(StorageState& state);
SceneTable* SceneTableOf(StorageState& state, int frame);
SceneRecord* SceneAt(StorageState& state, int frame, int slot);
FragmentRecord* FragmentAt(StorageState& state, const FragmentAddress& address);
Fragment* FragmentEntryAt(StorageState& state, const FragmentAddress& address);
[[nodiscard]] int CreateFrame(StorageState& state);
[[nodiscard]] int CreateScene(StorageState& state, const char* name, Stamp* stamp, int slot, int category, int frame,
                              int* outFrame, int* outSlot);
[[nodiscard]] int DeleteScene(StorageState& state, int frame, int slot);
[[nodiscard]] int SaveScene(StorageState& state, int frame, int slot);
[[nodiscard]] int AppendFragmentRecord(StorageState& state, const char* name, const Stamp& stamp, int frame, int scene,
                                       int* outIndex);
[[nodiscard]] int SaveFragment(StorageState& state, int mode, const FragmentAddress& address);
[[nodiscard]] int SaveFragmentLocked(StorageState& state, int mode, const FragmentAddress& address);
[[nodiscard]] int CheckSceneFile(StorageState& state);
[[nodiscard]] int LoadSceneFile(StorageState& state);
void CloseSceneFile(StorageState& state);
const SceneRepairReport& SceneRepair(StorageState& state);
void ResetSceneRepair(StorageState& state);
bool SceneTreeMissing(StorageState& state);
[[nodiscard]] int BeginSceneCreation(StorageState& state);
void FinishSceneCreation(StorageState& state);
bool DiscardUnfinishedCreation(StorageState& state);
int RemoveStaleSceneTempFiles(StorageState& state);
std::string RootFramePath(StorageState& state);
std::string FrameFolderPath(StorageState& state);
void ResetLoadProgress(StorageState& state);
float LoadPercent(StorageState& state);
std::string LoadName(StorageState& state);

}  // namespace kv
