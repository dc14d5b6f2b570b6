#include "platform/text_input.h"

#include <algorithm>
#include <string>

#include "platform/encoding.h"

namespace kv {

size_t Utf8SequenceLength(unsigned char c) {
  if (c < 0xC0) return 1;
  if (c < 0xE0) return 2;
  if (c < 0xF0) return 3;
  if (c < 0xF8) return 4;
  return 1;
}

namespace {

// GBK of the text, character by character, dropping what GBK cannot hold and control
// characters; `cursorChars` (may be null) is turned into a byte offset of the result.
std::string ToGbk(std::string_view utf8, int* cursorChars) {
  std::string out;
  int cursorBytes = -1;
  int chars = 0;
  for (size_t i = 0; i < utf8.size(); ++chars) {
    if (cursorChars && chars == *cursorChars) cursorBytes = static_cast<int>(out.size());
    const size_t len = std::min(Utf8SequenceLength(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
    std::string gbk;
    if (Utf8ToGbkExact(utf8.substr(i, len), &gbk)) {
      bool printable = true;
      for (unsigned char b : gbk) printable = printable && b >= 0x20 && b != 0x7F;
      if (printable) out += gbk;
    }
    i += len;
  }
  if (cursorChars) *cursorChars = cursorBytes < 0 ? static_cast<int>(out.size()) : cursorBytes;
  return out;
}

}  // namespace

void TextInputTranslator::Text(std::string_view utf8, int flags, std::deque<KeyMsg>* out) {
  const bool shortcut = shortcutKey_;
  shortcutKey_ = false;
  if (composing_) {
    composing_ = false;
    out->push_back(KeyMsg{kKeyCompose, 0, flags, {}});
  }
  // The shortcut key's own character; a commit of several characters, or of one
  // that no key makes on its own, is typing.
  if (shortcut && utf8.size() == 1 && static_cast<unsigned char>(utf8[0]) < 0x80) return;
  for (unsigned char b : ToGbk(utf8, nullptr)) out->push_back(KeyMsg{kKeyChar, b, flags, {}});
}

void TextInputTranslator::Editing(std::string_view utf8, int cursorChars, int flags, std::deque<KeyMsg>* out) {
  shortcutKey_ = false;
  int cursor = std::max(0, cursorChars);
  std::string gbk = ToGbk(utf8, &cursor);
  if (gbk.empty() && !composing_) return;
  composing_ = !gbk.empty();
  out->push_back(KeyMsg{kKeyCompose, cursor, flags, std::move(gbk)});
}

}  // namespace kv
