// One article in memory (EngineSlot) and the two engines' slot tables.
//
// The tables are allocated once at start-up (AllocateSlotTables) and freed with
// the writing state (writing_state.h); creating, deleting and clearing slots move slots within the tables,
// so writing an article allocates nothing. Slots are never saved: a finished
// article reaches disk as a text file (article_file.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/encoding.h"

namespace kv {

struct Engine;
struct WritingState;

// Guards the engines' reply buffers while a request worker writes them: the
// current writing state's text lock (the drawing thread; a worker is handed the
// state's own lock when it starts).
std::mutex& EngineTextLock();

// The engines are numbered 1 and 2 everywhere: engine 1 owns the first slot table,
// chat channel 1, panel 4 and reply box 6; engine 2 the second table, channel 2,
// panel 5 and reply box 7.
inline constexpr int kEngineCount = 2;
inline constexpr int kSlotsPerEngine = 1000;
inline constexpr size_t kSlotTitleSize = 4096;
inline constexpr size_t kSlotPromptSize = 65535;
inline constexpr size_t kSlotReplySize = 16384;

// Slot states.
enum : uint8_t { kSlotNew = 0, kSlotRunning = 1, kSlotFinished = 2 };

#pragma pack(push, 1)
struct EngineSlot {
  int32_t id;     // serial generator value when the slot was created
  uint8_t state;  // kSlotNew / kSlotRunning / kSlotFinished
  uint8_t reserved1;
  uint8_t textSizeLevel;  // reply box text size; 0 once created
  uint8_t reserved2[4];
  char title[kSlotTitleSize];    // GBK, zero-terminated
  char prompt[kSlotPromptSize];  // GBK, zero-terminated
  char reply[kSlotReplySize];    // GBK, zero-terminated; shared with the request worker
};
#pragma pack(pop)

static_assert(sizeof(EngineSlot) == 86026);
static_assert(offsetof(EngineSlot, state) == 4);
static_assert(offsetof(EngineSlot, textSizeLevel) == 6);
static_assert(offsetof(EngineSlot, title) == 11);
static_assert(offsetof(EngineSlot, prompt) == 4107);
static_assert(offsetof(EngineSlot, reply) == 69642);

// The state byte is written by the request worker and polled by the drawing thread
// without a lock; both sides go through these.
inline uint8_t LoadSlotState(const EngineSlot& s) {
  return std::atomic_ref<const uint8_t>(s.state).load(std::memory_order_acquire);
}
inline void StoreSlotState(EngineSlot& s, uint8_t v) {
  std::atomic_ref<uint8_t>(s.state).store(v, std::memory_order_release);
}

// One engine's slots and their companions kept in step with them (moved with
// them, zeroed when a slot is created): the request kind (1 = an article request),
// the waiting animation phase 0..2 of a running slot, and the slot's marks (below).
struct SlotTable {
  EngineSlot* slots = nullptr;  // kSlotsPerEngine slots of zero pages; null until allocated
  int count = 0;
  int guard = -1;  // slot a running request writes, -1 none
  int32_t requestKind[kSlotsPerEngine] = {};
  uint8_t waitPhase[kSlotsPerEngine] = {};
  uint8_t marks[kSlotsPerEngine] = {};
};

// Allocates both engines' tables (2 x 1000 slots, about 172 MB of address space; a
// page is resident once a slot uses it). Returns 0, or -1 when the memory cannot be
// had: start-up then reports it and ends the program, since neither engine can work
// without a table. Calling it again while allocated is a no-op returning 0. The
// writing state frees them when it goes.
[[nodiscard]] int AllocateSlotTables(WritingState& w);
void FreeSlotTables(WritingState& w);
bool SlotTablesAllocated(const WritingState& w);

// Slot `index` of the engine (no range check beyond an assert: callers keep
// index < SlotCount(engine), or < kSlotsPerEngine for a slot being created).
EngineSlot& Slot(Engine& engine, int index);
const EngineSlot& Slot(const Engine& engine, int index);

// Used slots of an engine: indices 0 .. count - 1.
int SlotCount(const Engine& engine);

int32_t SlotRequestKind(const Engine& engine, int index);
uint8_t& SlotWaitPhase(Engine& engine, int index);

// Slot marks, beside the record (whose layout is fixed).
enum : uint8_t {
  kSlotMarkWelcome = 1,   // a welcome text, not an article
  kSlotMarkFailed = 2,    // the request failed: no article, the reply says why
  kSlotMarkUnsaved = 4,   // an article that could not be saved yet: held and saved again ("待保存：")
  kSlotMarkSetAside = 8,  // saved into a set-aside subfolder (重复, 未完成, 待审), not counted
  kSlotMarkSaving = 16,   // handed to the save queue, not yet reported saved
};
uint8_t& SlotMarks(Engine& engine, int index);
uint8_t SlotMarks(const Engine& engine, int index);

// The slot that makes room in a full table: the oldest finished slot that is not
// a welcome slot and whose article is on disk already (not being saved, not
// waiting to be saved). -1 when there is none.
[[nodiscard]] int OldestFinishedSlot(const Engine& engine);

// Zeroes the slot at index count, copies the title (GBK, cut to fit without
// splitting a character), draws its id from the serial generator, raises the
// count. Returns the new index, or -1 when the engine already has 1000 slots.
[[nodiscard]] int CreateSlot(Engine& engine, const char* title);

// Moves slots index + 1 .. count - 1 down by one whole slot, zeroes the last used
// slot and lowers the count. Returns 0, -1 for an index out of range, -2 when the
// move would shift the slot a running request is writing (see SetSlotGuard).
[[nodiscard]] int DeleteSlot(Engine& engine, int index);

// Deletes every slot of the engine, last first. -2 while a request runs.
[[nodiscard]] int ClearSlots(Engine& engine);

// The engine cycle tells the table which slot its running request writes, so that
// deletes never move a slot under a worker (-1: none).
void SetSlotGuard(Engine& engine, int runningSlot);

}  // namespace kv
