#include "ai/engine_slot.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ai/writing_state.h"
#include "platform/encoding.h"
#include "platform/large_block.h"
#include "storage/serial.h"

namespace kv {

std::mutex& EngineTextLock() { return Writing().textLock; }

namespace {

constexpr size_t kTableBytes = sizeof(EngineSlot) * kSlotsPerEngine;

// Moves one text of a slot onto the same text of the slot below it: the text up to
// its terminator, then zeros over what the old text had beyond the new one. Every
// reader stops at the terminator, so this is the block move of the whole field
// without touching the unused pages of either slot.
void MoveText(char* to, const char* from, size_t size) {
  const size_t had = strnlen(to, size), has = strnlen(from, size);
  std::memcpy(to, from, std::min(has + 1, size));
  if (had > has) std::memset(to + has + 1, 0, had - has);
}

void MoveSlot(EngineSlot& to, const EngineSlot& from) {
  std::memcpy(&to, &from, offsetof(EngineSlot, title));  // the header
  MoveText(to.title, from.title, kSlotTitleSize);
  MoveText(to.prompt, from.prompt, kSlotPromptSize);
  MoveText(to.reply, from.reply, kSlotReplySize);
}

}  // namespace

int AllocateSlotTables(WritingState& w) {
  if (SlotTablesAllocated(w)) return 0;
  for (Engine& e : w.engines) {
    SlotTable& t = e.table;
    if (t.slots) continue;
    // Zero pages that cost memory only as slots use them: a slot costs the pages its
    // header and texts reach, not its 86 KB. No slot's text size level is set here:
    // the byte is read only for slots below the count, and creating a slot sets it
    // to 0, so a start-up value would only cost a page per slot (8 MB for both).
    t.slots = static_cast<EngineSlot*>(MapZeroPages(kTableBytes));
    if (!t.slots) {
      FreeSlotTables(w);
      return -1;
    }
    t.count = 0;
    t.guard = -1;
  }
  return 0;
}

void FreeSlotTables(WritingState& w) {
  for (Engine& e : w.engines) {
    SlotTable& t = e.table;
    UnmapBlock(t.slots, kTableBytes);
    t.slots = nullptr;
    t.count = 0;
    t.guard = -1;
  }
}

bool SlotTablesAllocated(const WritingState& w) { return w.engines[0].table.slots && w.engines[1].table.slots; }

EngineSlot& Slot(Engine& engine, int index) {
  assert(index >= 0 && index < kSlotsPerEngine);
  return engine.table.slots[index];
}

const EngineSlot& Slot(const Engine& engine, int index) {
  assert(index >= 0 && index < kSlotsPerEngine);
  return engine.table.slots[index];
}

int SlotCount(const Engine& engine) { return engine.table.count; }

int32_t SlotRequestKind(const Engine& engine, int index) { return engine.table.requestKind[index]; }
uint8_t& SlotWaitPhase(Engine& engine, int index) { return engine.table.waitPhase[index]; }
uint8_t& SlotMarks(Engine& engine, int index) { return engine.table.marks[index]; }
uint8_t SlotMarks(const Engine& engine, int index) { return engine.table.marks[index]; }

int OldestFinishedSlot(const Engine& engine) {
  const SlotTable& t = engine.table;
  if (!t.slots) return -1;
  for (int i = 0; i < t.count; ++i) {
    if (t.marks[i] & (kSlotMarkWelcome | kSlotMarkUnsaved | kSlotMarkSaving)) continue;
    if (i == t.guard) continue;
    if (LoadSlotState(t.slots[i]) == kSlotFinished) return i;
  }
  return -1;
}

int CreateSlot(Engine& engine, const char* title) {
  SlotTable& t = engine.table;
  if (!t.slots || t.count >= kSlotsPerEngine) return -1;
  int index = t.count;
  EngineSlot& s = t.slots[index];
  // Only the header and the start of each text are written, not the whole slot:
  // the texts are zero-terminated, and a slot past the count is zero anyway (fresh
  // from the table's zero pages, or zeroed when a delete moved the slots down). A
  // new slot then touches the pages its texts use, not all of its 86 KB.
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

int DeleteSlot(Engine& engine, int index) {
  SlotTable& t = engine.table;
  if (!t.slots || index < 0 || index >= t.count) return -1;
  // A running request writes its slot by index: moving that slot (or deleting it)
  // would make the worker write into whatever slot slides into its place.
  if (t.guard >= 0 && index <= t.guard) return -2;
  int tail = t.count - 1 - index;
  if (tail > 0) {
    // Slot by slot, text by text: a whole-slot move of a full table would copy 86 MB
    // and make every page of every slot resident.
    for (int i = index; i < t.count - 1; ++i) MoveSlot(t.slots[i], t.slots[i + 1]);
    std::memmove(&t.requestKind[index], &t.requestKind[index + 1], sizeof(int32_t) * tail);
    std::memmove(&t.waitPhase[index], &t.waitPhase[index + 1], tail);
    std::memmove(&t.marks[index], &t.marks[index + 1], tail);
  }
  ZeroPages(&t.slots[t.count - 1], sizeof(EngineSlot));  // its pages go back
  t.requestKind[t.count - 1] = 0;
  t.waitPhase[t.count - 1] = 0;
  t.marks[t.count - 1] = 0;
  t.count -= 1;
  return 0;
}

int ClearSlots(Engine& engine) {
  const SlotTable& t = engine.table;
  if (t.guard >= 0) return -2;
  for (int i = t.count - 1; i >= 0; --i) (void)DeleteSlot(engine, i);
  return 0;
}

void SetSlotGuard(Engine& engine, int runningSlot) { engine.table.guard = runningSlot; }

}  // namespace kv
