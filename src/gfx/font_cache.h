// Inside the graphics layer: the font library behind font.h and Painter::Text.
// The system's faces are opened once each, sized fonts once per (face name,
// height, width), and glyph coverage once per (face, pixel size, glyph id). Nothing
// is ever evicted, so the pointers handed out stay valid for the process.
//
// Every call here must hold FontMutex(): the system's faces are not thread-safe and
// the caches grow on first use.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gfx/font.h"
#include "platform/glyph_source.h"

namespace kv {

using Glyph = GlyphImage;

struct GlyphSet;

// A face at one size with its fallback for missing characters.
class FontInstance {
 public:
  int CellHeight() const { return cellHeight_; }
  int Ascent() const { return ascent_; }
  // The glyph drawn for a code point (never null; control characters are empty
  // with no advance).
  const Glyph* Get(char32_t cp);
  int Width(std::u32string_view text);

 private:
  friend class FontLibrary;
  GlyphSet* primary_ = nullptr;
  GlyphSet* fallback_ = nullptr;
  int cellHeight_ = 0, ascent_ = 0, pixelSize_ = 0;
  const Glyph* ascii_[128] = {};
  Glyph narrow_, wide_;  // stand-ins when no font file could be opened at all
  std::unordered_map<char32_t, const Glyph*> others_;
};

// GBK text as code points; plain ASCII skips the converter.
std::u32string DecodeText(std::string_view gbk);

// A whole text at one font with its glyphs' coverage laid side by side in one mask,
// so a line is covered in one pass over long rows instead of glyph by glyph. Kept
// in a cache of bounded size (least recently drawn runs go first); a pointer is
// good until the next FindTextRun call, and only while FontMutex() is held.
struct TextRun {
  int advance = 0;                         // the text's width: the sum of its advances
  int left = 0, top = 0;                   // the ink box from the pen start and the cell top
  int width = 0, height = 0, stride = 0;   // stride: whole groups of 8, zero padded
  bool overlaps = false;                   // two glyphs ink one pixel: draw glyph by glyph
  std::vector<std::pair<int, int>> hangs;  // (pen, ink left) of glyphs inked left of their pen
  std::vector<uint8_t> coverage;           // height rows of stride bytes
  // The last time the whole run was drawn, in readyColor: the pixels beneath it
  // (width x height) and the pixels it made of them. Kept from the second whole
  // draw on: a run drawn once (a row of a streaming reply, a count that moved on)
  // never pays for two copies of its pixels.
  int wholeDraws = 0;
  uint32_t readyColor = 0;
  std::vector<uint32_t> under, ready;
};

// The run of a text at a font, made on first use; null for texts that are not
// worth keeping (one glyph, very long, or no ink at all) or while runs are off.
TextRun* FindTextRun(FontInstance* font, std::string_view gbk);
// The cache's bytes now, and its bound.
size_t TextRunBytes();
constexpr size_t kTextRunBudget = size_t{2} << 20;
// Runs on (the default) or off (every text drawn glyph by glyph, the reference the
// tests and benchmarks compare with). Turning them off empties the cache.
void SetTextRunsEnabled(bool on);

std::mutex& FontMutex();
// The sized font for a font description (never null; without any usable font file it measures
// but draws nothing). Call with FontMutex() held.
FontInstance* FindFont(const FontSpec& wanted);

}  // namespace kv
