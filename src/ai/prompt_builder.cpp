/*
 * Builds the GBK prompt for one writing request and puts it in an engine's slot. Each option list
 * that has entries gives one labelled line, in a fixed order; the closing line for the engine and
 * the user's material follow. The finished text is then copied into the slot's fixed-size prompt
 * field.
 */
#include "ai/prompt_builder.h"

#include <cstdint>
#include <cstring>

#include "ai/engine_slot.h"
#include "ai/writing_state.h"
#include "platform/encoding.h"
#include "storage/serial.h"

namespace kv {
namespace {

void AddLine(std::string* out, const char* labelUtf8, const OptionList& list) {
  // The serial picks the entry: 7 with three entries gives index 1. It is drawn before the count
  // is checked, so an empty list uses one up too.
  uint32_t x = static_cast<uint32_t>(NextSerial());
  int count = list.count < 0 ? 0 : (list.count > kOptionListEntries ? kOptionListEntries : list.count);
  if (count == 0) return;
  const char* entry = list.entries[x % static_cast<uint32_t>(count)];
  out->append(Utf8ToGbk(labelUtf8));
  out->append(entry, strnlen(entry, kOptionEntrySize));
  out->push_back('\n');
}

}  // namespace

std::string ComposePrompt(int engine, const WritingOptions& o) {
  std::string p;
  AddLine(&p, "写作目标：", o.targets);
  AddLine(&p, "文章题目：", o.titleModes);
  AddLine(&p, "宣传重点：", o.focusPoints);
  AddLine(&p, "描述需求：", o.requirements);
  AddLine(&p, "表达方式：", o.expressionModes);
  AddLine(&p, "写作风格：", o.styles);
  // The two engines' closing lines differ by one character and are sent as written.
  p.append(Utf8ToGbk(engine == 1 ? "按照以上要求写一篇文案。以下是补充材料："
                                 : "按照以上要求写一篇文案。以下是补充的材料："));
  p.append(o.material, strnlen(o.material, kMaterialSize));
  return p;
}

void BuildPrompt(Engine& engine, int slotIndex, const WritingOptions& options) {
  std::string p = ComposePrompt(engine.number, options);
  EngineSlot& s = Slot(engine, slotIndex);
  CopyGbkField(s.prompt, kSlotPromptSize, p.data(), p.size());
}

}  // namespace kv
