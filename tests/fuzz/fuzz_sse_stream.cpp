// The chat service's stream through the real write callback, in pieces whose size
// the input picks: whatever a service sends, the answer and the slot's reply stay
// inside their buffers and zero-terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ai/chat_channel.h"
#include "ai/engine_slot.h"
#include "ai/writing_state.h"
#include "storage/storage_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One writing state for the whole run, as a program has one (never freed: the
  // fuzzer ends the process).
  // The storage state holds the serial generator the slot draws its id from.
  static kv::StorageState* const storage = new kv::StorageState();
  static const kv::CurrentStorage currentStorage(*storage);
  static kv::WritingState* const writing = new kv::WritingState();
  kv::Engine& engine = writing->EngineAt(1);
  static const bool ready = kv::AllocateSlotTables(*writing) == 0 && kv::CreateSlot(engine, "fuzz") == 0;
  if (!ready || size == 0) return 0;
  kv::ChatChannel& ch = engine.channel;
  ch.answer[0] = '\0';
  ch.answerLen = 0;
  auto rx = std::make_unique<kv::StreamReceiver>();
  rx->engine = &engine;
  rx->textLock = &writing->textLock;
  rx->slotIndex = 0;
  size_t piece = static_cast<size_t>(data[0] % 64) + 1;
  std::unique_ptr<char[]> buf(new char[size]);
  std::memcpy(buf.get(), data + 1, size - 1);
  for (size_t pos = 0; pos + 1 < size; pos += piece) {
    size_t n = piece < size - 1 - pos ? piece : size - 1 - pos;
    if (kv::OnChunk(buf.get() + pos, 1, n, rx.get()) == 0) break;
  }
  if (ch.answerLen >= kv::kChannelAnswerSize || ch.answer[ch.answerLen] != '\0') std::abort();
  if (!std::memchr(kv::Slot(engine, 0).reply, '\0', kv::kSlotReplySize)) std::abort();
  return 0;
}
