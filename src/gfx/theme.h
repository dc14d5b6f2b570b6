// The theme palette: one flat table of ARGB colours. A colour row k holds four
// colours, one per theme; the colour for the current theme is entry k + theme index.
// Themes: 0 "BLACK_", 1 "WORKDAY_", 2 "STARS_", 3 "WHITE_" (image-name prefixes).
#pragma once

#include <cstdint>

namespace kv {

inline constexpr int kThemeCount = 4;
inline constexpr int kPaletteSize = 200;

// The current theme index (0..3). Opening a scene selects 3.
int CurrentTheme();
void SetCurrentTheme(int theme);

// Colour of row `row` in the current theme (0 for a row outside the table).
uint32_t ThemeColor(int row);
uint32_t ThemeColor(int row, int theme);

// Image-name prefix of a theme: "BLACK_", "WORKDAY_", "STARS_", "WHITE_".
const char* ThemePrefix(int theme);

}  // namespace kv
