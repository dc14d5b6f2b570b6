// Typed text and input-method compositions from the window system, turned into the
// key messages the program reads. Both backends feed it in event order, so the real
// window and the scripted one follow the same rules:
//  - committed text goes in as GBK bytes, lead byte first; characters GBK cannot
//    hold are dropped; a commit is typing whatever modifier is held (an input method
//    may commit while Ctrl is down);
//  - the one character the window system makes of a Ctrl shortcut's own key (Ctrl+1
//    gives "1") is not typing: the shortcut acts through its key-down alone;
//  - a composition goes in as one kKeyCompose message; a commit ends it first.
#pragma once

#include <deque>
#include <string_view>

#include "platform/platform.h"

namespace kv {

class TextInputTranslator {
 public:
  // A key-down reached the program (the input method did not take it). With Ctrl and
  // without Alt (Ctrl+Alt is AltGr and types) it is a shortcut.
  void KeyDown(bool ctrl, bool alt) { shortcutKey_ = ctrl && !alt; }
  // Any other event: the text that follows is no longer that key's own.
  void OtherEvent() { shortcutKey_ = false; }
  void Text(std::string_view utf8, int flags, std::deque<KeyMsg>* out);
  // The composition so far and the input method's cursor in characters of it.
  void Editing(std::string_view utf8, int cursorChars, int flags, std::deque<KeyMsg>* out);
  bool Composing() const { return composing_; }

 private:
  bool shortcutKey_ = false;
  bool composing_ = false;
};

// Length of the UTF-8 sequence starting with `c` (1 for a stray byte).
size_t Utf8SequenceLength(unsigned char c);

}  // namespace kv
