#include "ai/engine_slot.h"

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/encoding.h"
#include "platform/thread_priority.h"
#include "storage/serial.h"

namespace kv {

std::mutex& EngineTextLock() {
  static std::mutex m;
  return m;
}
namespace {

struct SlotTable {
  EngineSlot* slots = nullptr;
  int count = 0;
  int guard = -1;  // slot a running request writes, -1 none
  int32_t requestKind[kSlotsPerEngine] = {};
  uint8_t waitPhase[kSlotsPerEngine] = {};
  uint8_t marks[kSlotsPerEngine] = {};
};

SlotTable g_tables[kEngineCount];

// Marking every slot's text size level touches one page per slot: 2,000 page faults
// that would hold up the start page. A thread does it beside the start page; every
// use of the tables first waits for it (an atomic load once it is done).
std::atomic<bool> g_marked{true};
std::mutex g_markMutex;
// Joined at the latest when the process ends, so an unused table never leaves a
// running thread behind.
struct MarkerThread {
  std::thread thread;
  ~MarkerThread() {
    if (thread.joinable()) thread.join();
  }
} g_marker;

void MarkLevels() {
  for (auto& t : g_tables)
    for (int i = 0; i < kSlotsPerEngine; ++i) t.slots[i].textSizeLevel = 3;
}

}  // namespace

void WaitSlotTablesReady() {
  if (g_marked.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(g_markMutex);
  if (g_marker.thread.joinable()) g_marker.thread.join();
  g_marked.store(true, std::memory_order_release);
}

int AllocateSlotTables() {
  WaitSlotTablesReady();
  if (g_tables[0].slots && g_tables[1].slots) return 0;
  for (auto& t : g_tables) {
    if (t.slots) continue;
    // calloc hands back untouched zero pages, so the 86 MB per table cost memory
    // only as slots are used.
    t.slots = static_cast<EngineSlot*>(std::calloc(kSlotsPerEngine, sizeof(EngineSlot)));
    if (!t.slots) {
      FreeSlotTables();
      return -1;
    }
    t.count = 0;
    t.guard = -1;
  }
  g_marked.store(false, std::memory_order_release);
  try {
    // At the lowest priority: the start page's first frame comes first.
    g_marker.thread = std::thread([] {
      LowerCurrentThreadPriority();
      MarkLevels();
    });
  } catch (...) {
    MarkLevels();  // no thread to be had: mark them here
    g_marked.store(true, std::memory_order_release);
  }
  return 0;
}

void FreeSlotTables() {
  WaitSlotTablesReady();
  for (auto& t : g_tables) {
    std::free(t.slots);
    t.slots = nullptr;
    t.count = 0;
    t.guard = -1;
  }
}

int EngineIndex(int engine) {
  if (engine != 1 && engine != 2) {
    std::fprintf(stderr, "korvalin: engine %d does not exist (engines are 1 and 2)\n", engine);
    std::abort();
  }
  return engine - 1;
}

bool SlotTablesAllocated() { return g_tables[0].slots && g_tables[1].slots; }

EngineSlot& Slot(int engine, int index) {
  WaitSlotTablesReady();
  assert(index >= 0 && index < kSlotsPerEngine);
  return g_tables[EngineIndex(engine)].slots[index];
}

int SlotCount(int engine) { return g_tables[EngineIndex(engine)].count; }

int32_t SlotRequestKind(int engine, int index) { return g_tables[EngineIndex(engine)].requestKind[index]; }
uint8_t& SlotWaitPhase(int engine, int index) { return g_tables[EngineIndex(engine)].waitPhase[index]; }
uint8_t& SlotMarks(int engine, int index) { return g_tables[EngineIndex(engine)].marks[index]; }

int OldestFinishedSlot(int engine) {
  WaitSlotTablesReady();
  const SlotTable& t = g_tables[EngineIndex(engine)];
  if (!t.slots) return -1;
  for (int i = 0; i < t.count; ++i) {
    if (t.marks[i] & kSlotMarkWelcome) continue;
    if (i == t.guard) continue;
    if (LoadSlotState(t.slots[i]) == kSlotFinished) return i;
  }
  return -1;
}

int CreateSlot(int engine, const char* title) {
  WaitSlotTablesReady();
  SlotTable& t = g_tables[EngineIndex(engine)];
  if (!t.slots || t.count >= kSlotsPerEngine) return -1;
  int index = t.count;
  EngineSlot& s = t.slots[index];
  // Only the header and the start of each text are written, not the whole slot:
  // the texts are zero-terminated, and a slot past the count is zero anyway (fresh
  // from calloc, or zeroed when a delete moved the slots down). A new slot then
  // touches the pages its texts use, not all of its 86 KB.
  s.id = 0;
  s.state = kSlotNew;
  s.reserved1 = 0;
  s.textSizeLevel = 0;
  std::memset(s.reserved2, 0, sizeof s.reserved2);
  s.title[0] = '\0';
  s.prompt[0] = '\0';
  s.reply[0] = '\0';
  if (title) CopyGbkField(s.title, sizeof s.title, title, std::strlen(title));
  s.id = NextSerial();
  t.requestKind[index] = 1;
  t.waitPhase[index] = 0;
  t.marks[index] = 0;
  t.count = index + 1;
  return index;
}

int DeleteSlot(int engine, int index) {
  WaitSlotTablesReady();
  SlotTable& t = g_tables[EngineIndex(engine)];
  if (!t.slots || index < 0 || index >= t.count) return -1;
  // A running request writes its slot by index: moving that slot (or deleting it)
  // would make the worker write into whatever slot slides into its place.
  if (t.guard >= 0 && index <= t.guard) return -2;
  int tail = t.count - 1 - index;
  if (tail > 0) {
    std::memmove(&t.slots[index], &t.slots[index + 1], sizeof(EngineSlot) * tail);
    std::memmove(&t.requestKind[index], &t.requestKind[index + 1], sizeof(int32_t) * tail);
    std::memmove(&t.waitPhase[index], &t.waitPhase[index + 1], tail);
    std::memmove(&t.marks[index], &t.marks[index + 1], tail);
  }
  std::memset(&t.slots[t.count - 1], 0, sizeof(EngineSlot));
  t.requestKind[t.count - 1] = 0;
  t.waitPhase[t.count - 1] = 0;
  t.marks[t.count - 1] = 0;
  t.count -= 1;
  return 0;
}

int ClearSlots(int engine) {
  const SlotTable& t = g_tables[EngineIndex(engine)];
  if (t.guard >= 0) return -2;
  for (int i = t.count - 1; i >= 0; --i) (void)DeleteSlot(engine, i);
  return 0;
}

void SetSlotGuard(int engine, int runningSlot) { g_tables[EngineIndex(engine)].guard = runningSlot; }

}  // namespace kv
