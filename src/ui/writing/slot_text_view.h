// The slot text view: the text editor widget (board/text_box.h) in the form the
// reply boxes and the writing wizard show text in. Its differences from the
// fragment editor: a 16,384-byte buffer (a slot's reply, a wizard page), "黑体",
// its own font heights per size level, the placeholder "内容...", the four 7 x 7
// corner images, and storing its text and size level back into a slot.
//
// Two forms:
//   kReply   the reply boxes: size levels 0..9 (Ctrl + wheel walks them),
//            placeholder and corner images;
//   kWizard  the wizard's pages: always size level 3 at 24 pixels, no placeholder,
//            no corner images.
//
// A slot's reply is shared with the request worker that writes it; every read and
// write of it here takes the engine text lock. Drawing thread only otherwise.
#pragma once

#include <string>
#include <string_view>

#include "board/text_box.h"

namespace kv {

struct EngineSlot;
class Painter;

enum class SlotViewForm { kReply, kWizard };

class SlotTextView {
 public:
  // The wizard's size level and font height.
  static constexpr int kWizardLevel = 3;
  static constexpr int kWizardFontHeight = 24;

  explicit SlotTextView(SlotViewForm form = SlotViewForm::kReply);

  SlotViewForm Form() const { return form_; }
  // The widget options of a form (tests, and owners that build a TextBox directly).
  static TextBoxOptions Options(SlotViewForm form);

  // A given text (GBK) at a size level (the wizard form ignores the level), laid out
  // with the caret at the start.
  void Create(int x, int y, int width, int height, std::string_view gbkText, int sizeLevel);
  // The slot's reply and size level, read under the engine text lock.
  void CreateFromSlot(int x, int y, int width, int height, const EngineSlot& slot);
  // The slot's reply again (it grows while it streams), read under the engine text
  // lock; the view keeps its caret, selection and scroll state. Returns false when
  // the reply was what the view already showed (nothing laid out).
  bool Follow(const EngineSlot& slot);
  // Writes the size level into the slot and, when the user edited the text since
  // it was last taken from the slot, the text (with its three closing line feeds)
  // into the slot's reply, under the engine text lock. An unedited view never
  // writes its copy back, so a copy taken before the reply was complete cannot cut
  // a finished article short. A slot whose request still runs (`running`, or its
  // state byte says so) keeps its reply: the worker appends to it, and the view's
  // copy may be a few pieces behind. Returns the text bytes stored (0 when the
  // text stayed).
  size_t StoreBack(EngineSlot& slot, bool running = false) const;
  // The user changed the text since it was last taken from the slot.
  bool Edited() const { return box_.Changed(); }

  // A new place or size; the text, level and caret stay.
  void SetRect(int x, int y, int width, int height) { box_.SetRect(x, y, width, height); }

  // The character count shown under the view: the closing line feeds are not
  // counted, a two-byte character counts as one and a one-byte character as a half.
  double CharacterCount() const;
  // "%.1f 字" of the count, GBK.
  std::string CountLabel() const;

  TextBox& Box() { return box_; }
  const TextBox& Box() const { return box_; }
  std::string_view Text() const { return box_.Text(); }
  int SizeLevel() const { return box_.SizeLevel(); }
  int FontHeight() const { return box_.FontHeight(); }

  // --- events, passed to the widget (window coordinates) ---
  void Key(int code, bool ctrl = false) { box_.Key(code, ctrl); }
  void MouseDown(int x, int y) { box_.MouseDown(x, y); }
  void MouseMove(int x, int y) { box_.MouseMove(x, y); }
  void MouseUp(int x, int y) { box_.MouseUp(x, y); }
  // The wheel as the window reports it (120 per notch, positive = up); with Ctrl
  // the size level moves one step per notch.
  void Wheel(int delta, bool ctrl);
  void Draw(Painter& canvas, bool frontPanel, int blinkPhase) { box_.Draw(canvas, frontPanel, blinkPhase); }

 private:
  SlotViewForm form_;
  TextBox box_;
  std::string followed_;  // the reply as last taken from the slot (Follow)
  std::string scratch_;   // Follow's copy buffer, kept to avoid an allocation per frame
};

}  // namespace kv
