// Colour emoji on Windows. GDI renders coverage only and looks glyphs up by UTF-16
// unit, so it can draw neither the colour layers of "Segoe UI Emoji" nor any
// character outside the basic plane: emoji keep their two cells and show the
// fallback face's glyph until the glyph source draws through DirectWrite.
#include "platform/glyph_source.h"

namespace kv {

std::unique_ptr<ColorGlyphFace> OpenColorEmojiFace() { return nullptr; }

}  // namespace kv
