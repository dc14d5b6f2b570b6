// A drawing context over one target image. It holds the drawing state the program
// sets before each primitive: fill colour, line colour, text colour, background
// colour and mode, font, and the viewport (a clip rectangle whose top-left is the
// origin of every coordinate given to the primitives).
//
// Rectangles are half-open: (left, top, right, bottom) covers left <= x < right,
// top <= y < bottom. Every primitive translates by the origin, clips to the
// viewport and the image, and returns at once when nothing is left.
//
// Pixel rules shared by all operations:
// - Fills, outlines, lines and PutPixel write their colour as given (alpha too); they
//   do not blend.
// - "Mixed with alpha a" means, per colour channel and with integer division,
//   dst = (src * a + dst * (255 - a)) / 255, so a = 255 gives the source exactly and
//   a = 0 leaves the destination.
// - Alpha outside 0..255 is clamped. A source that is the target itself is read as
//   it was before the blit, so overlapping blits are safe.
// - Images are straight (not premultiplied) ARGB.
#pragma once

#include <cstdint>
#include <string_view>

#include "gfx/font.h"
#include "gfx/image.h"

namespace kv {

class FontInstance;

enum class BackgroundMode { Transparent, Opaque };

class Painter {
 public:
  explicit Painter(Image* target);

  Image* Target() const { return target_; }

  // --- state -------------------------------------------------------------
  void SetFillColor(uint32_t argb) { fill_ = argb; }
  // The line colour; also the text colour (one call sets both, as the program expects).
  void SetColor(uint32_t argb) {
    line_ = argb;
    text_ = argb;
  }
  void SetTextColor(uint32_t argb) { text_ = argb; }
  void SetBackgroundColor(uint32_t argb) { background_ = argb; }
  void SetBackgroundMode(BackgroundMode mode) { mode_ = mode; }
  uint32_t FillColor() const { return fill_; }
  uint32_t LineColor() const { return line_; }
  uint32_t TextColor() const { return text_; }
  uint32_t BackgroundColor() const { return background_; }

  // Font height: negative = character (em) height, positive = cell height
  // (ascent + descent), 0 = a default. width 0 = natural width.
  void SetFont(int height, int width, std::string_view gbkFace);
  const FontSpec& Font() const { return font_; }

  // Viewport: clip to (left, top, right, bottom) of the target; the origin moves to
  // (left, top). Reset restores the whole image with origin (0, 0). A viewport
  // reaching outside the image is cut to it; the origin stays at (left, top).
  void SetViewport(int left, int top, int right, int bottom);
  void ResetViewport();
  // A bound (target coordinates) that no viewport and no Clear reaches past: a
  // frame redraws only the part of the window that changed. Set before drawing;
  // it resets the viewport.
  void SetLimit(int left, int top, int right, int bottom);

  // The whole drawing state (colours, background mode, font, clip and origin), as
  // PainterScope saves and gives it back.
  struct State {
    uint32_t fill, line, text, background;
    BackgroundMode mode;
    FontSpec font;
    FontInstance* fontInstance;
    int clipL, clipT, clipR, clipB;
    int originX, originY;
  };
  State SaveState() const;
  void RestoreState(const State& state);
  // Narrows the clip to (left, top, right, bottom) given in the current coordinates:
  // what lies outside the clip in force stays outside. The origin moves to
  // (left, top).
  void NarrowViewport(int left, int top, int right, int bottom);

  // --- primitives ---------------------------------------------------------
  // Fills the whole image (ignoring the viewport) with the background colour.
  void Clear();
  // Filled rectangle in the fill colour; no outline.
  void Bar(int left, int top, int right, int bottom);
  // One-pixel outline of the half-open rectangle (top row top, bottom row bottom-1,
  // left column left, right column right-1) in the line colour.
  void Rectangle(int left, int top, int right, int bottom);
  // One-pixel line from (x1, y1) towards (x2, y2); the end point is not drawn.
  void Line(int x1, int y1, int x2, int y2);
  // Lines step along their longer axis; the other coordinate is the exact line's,
  // rounded half up.
  void PutPixel(int x, int y, uint32_t argb);
  // 0 outside the viewport or the image.
  uint32_t GetPixel(int x, int y) const;

  // --- text (GBK bytes) ------------------------------------------------------
  // Draws text with its cell's top-left at (x, y) in the text colour. In opaque
  // background mode the text's cells are first filled with the background colour.
  // Glyphs are anti-aliased: each pixel is the text colour mixed with the glyph's
  // coverage as alpha (the text colour's own alpha is ignored). Over a pixel that is
  // not opaque the result is "colour over pixel" in straight alpha. Characters
  // missing from the face come from a CJK face; control characters draw nothing
  // and take no room. The cell is TextHeight() tall and TextWidth() wide.
  void Text(int x, int y, std::string_view gbk);
  int TextWidth(std::string_view gbk);
  int TextHeight(std::string_view gbk);  // the cell height of the current font

  // --- blits ------------------------------------------------------------------
  // All blits take the source rectangle (sx, sy, sw, sh); sw or sh <= 0 means "to
  // the source's right or bottom edge". A source rectangle reaching outside the
  // source is cut to it, and the destination moves with the cut (a source pixel
  // always lands where it would have). Destination is clipped like any primitive.
  //
  // Copy: destination pixels become the source pixels (alpha copied as is).
  void Blit(int x, int y, const Image& src, int sx = 0, int sy = 0, int sw = 0, int sh = 0);
  // Colour key: source pixels whose RGB equals the key's RGB are skipped; the others
  // are mixed over the destination with constant alpha 0..255
  // (dst = (src * alpha + dst * (255 - alpha)) / 255 per channel; result alpha 0xFF).
  void BlitColorKey(int x, int y, const Image& src, uint32_t key, int alpha, int sx = 0, int sy = 0, int sw = 0,
                    int sh = 0);
  // Constant-alpha blend: every source pixel is mixed over the destination with alpha
  // 0..255 as above, ignoring the source's own alpha.
  void BlitBlend(int x, int y, const Image& src, int alpha, int sx = 0, int sy = 0, int sw = 0, int sh = 0);
  // Per-pixel alpha: source over destination by a = source alpha * alpha / 255
  // (integer division). Over an opaque destination that is the mix above with a;
  // over a non-opaque one it is straight-alpha "over" (result alpha
  // a + dstAlpha * (255 - a) / 255). A pixel with a = 255 is copied.
  void BlitAlpha(int x, int y, const Image& src, int alpha = 255, int sx = 0, int sy = 0, int sw = 0, int sh = 0);
  // Stretched copy of the source rectangle into (x, y, w, h), nearest neighbour:
  // destination column i (0 <= i < w) takes source column sx + (2i + 1) * sw / (2w),
  // the one under its centre; rows likewise. Pixels are copied (alpha too). The
  // sampling does not change when the destination is clipped. w or h <= 0: nothing.
  void BlitStretched(int x, int y, int w, int h, const Image& src, int sx = 0, int sy = 0, int sw = 0, int sh = 0);

 private:
  Image* target_;
  uint32_t fill_ = 0xFFFFFFFF, line_ = 0xFFFFFFFF, text_ = 0xFFFFFFFF, background_ = 0xFF000000;
  BackgroundMode mode_ = BackgroundMode::Opaque;
  FontSpec font_;
  FontInstance* fontInstance_ = nullptr;               // the sized font for font_, found on first use
  int clipL_ = 0, clipT_ = 0, clipR_ = 0, clipB_ = 0;  // in target coordinates
  int limL_, limT_, limR_, limB_;                      // SetLimit; none by default
  int originX_ = 0, originY_ = 0;
};

// Keeps a painter's drawing state for a block of drawing: whatever the block sets
// (colours, background mode, font, clip, origin) is given back when the scope goes,
// so one panel's drawing never leaks into the next. The clip form narrows the clip
// in force to a rectangle of the current coordinates and puts the origin at its
// top-left; scopes nest.
class PainterScope {
 public:
  explicit PainterScope(Painter& painter) : painter_(painter), saved_(painter.SaveState()) {}
  PainterScope(Painter& painter, int left, int top, int right, int bottom) : PainterScope(painter) {
    painter_.NarrowViewport(left, top, right, bottom);
  }
  ~PainterScope() { painter_.RestoreState(saved_); }
  PainterScope(const PainterScope&) = delete;
  PainterScope& operator=(const PainterScope&) = delete;

 private:
  Painter& painter_;
  Painter::State saved_;
};

// Blurs the image in place, once. intensity 0..127: each pixel becomes
// (centre * (256 - 4 * intensity) + intensity * (up + down + left + right)) / 256,
// with edge pixels repeating themselves, then is scaled by brightness / 256
// (256 = unchanged). Alpha is left as it was. Every channel uses the pixels as they
// were before this pass; results are clamped to 0..255 (above intensity 64 the
// centre weight is negative and the pass sharpens rather than blurs).
void BlurImage(Image* image, int intensity, int brightness = 256);

}  // namespace kv
