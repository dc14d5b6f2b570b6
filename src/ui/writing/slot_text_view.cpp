#include "ui/writing/slot_text_view.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "ai/engine_slot.h"
#include "platform/encoding.h"

namespace kv {
namespace {

// The corners of the engine panel frame, drawn at the view's corners in the reply
// boxes: top-left, bottom-left, top-right, bottom-right.
const std::array<std::string, 4> kCornerNames = {"WHITE_REPLY_MARGIN_0", "WHITE_REPLY_MARGIN_1", "WHITE_REPLY_MARGIN_2",
                                                 "WHITE_REPLY_MARGIN_3"};

// The reply up to its terminator, within the field.
std::string_view ReplyText(const EngineSlot& slot) { return {slot.reply, strnlen(slot.reply, kSlotReplySize)}; }

}  // namespace

TextBoxOptions SlotTextView::Options(SlotViewForm form) {
  if (form == SlotViewForm::kWizard) return TextBoxOptions::Wizard();
  TextBoxOptions o = TextBoxOptions::SlotView();
  o.corners = kCornerNames;
  return o;
}

SlotTextView::SlotTextView(SlotViewForm form) : form_(form), box_(Options(form)) {}

void SlotTextView::Create(int x, int y, int width, int height, std::string_view gbkText, int sizeLevel) {
  box_.Create(x, y, width, height, gbkText, form_ == SlotViewForm::kWizard ? kWizardLevel : sizeLevel);
  followed_.clear();
}

void SlotTextView::CreateFromSlot(int x, int y, int width, int height, const EngineSlot& slot) {
  std::string text;
  int level = 0;
  {
    std::lock_guard<std::mutex> lock(EngineTextLock());
    text.assign(ReplyText(slot));
    level = slot.textSizeLevel;
  }
  Create(x, y, width, height, text, level);
  followed_ = std::move(text);
}

bool SlotTextView::Follow(const EngineSlot& slot) {
  // The copy is taken under the lock and laid out after it, so that the worker
  // waits for a block copy only, never for a layout.
  std::string& text = scratch_;
  {
    std::lock_guard<std::mutex> lock(EngineTextLock());
    const std::string_view reply = ReplyText(slot);
    if (reply == followed_) return false;
    text.assign(reply);
  }
  followed_.swap(text);
  box_.ReplaceText(followed_);
  box_.ClearChanged();  // the text is the slot's again
  return true;
}

size_t SlotTextView::StoreBack(EngineSlot& slot, bool running) const {
  const bool edited = box_.Changed();
  std::lock_guard<std::mutex> lock(EngineTextLock());
  slot.textSizeLevel = static_cast<uint8_t>(box_.SizeLevel());
  if (running || !edited || LoadSlotState(slot) == kSlotRunning) return 0;
  return box_.CopyText(slot.reply, kSlotReplySize);
}

void SlotTextView::Wheel(int delta, bool ctrl) {
  // A notch is 120; a finer wheel still moves at least one step.
  int notches = delta / 120;
  if (notches == 0 && delta != 0) notches = delta > 0 ? 1 : -1;
  box_.Wheel(notches, ctrl);
}

double SlotTextView::CharacterCount() const {
  const double bytes = static_cast<double>(box_.Text().size());
  return bytes > 3 ? (bytes - 3) * 0.5 : 0.0;
}

std::string SlotTextView::CountLabel() const {
  char number[32];
  std::snprintf(number, sizeof number, "%.1f ", CharacterCount());
  static const std::string kUnit = Utf8ToGbk("字");
  return number + kUnit;
}

}  // namespace kv
