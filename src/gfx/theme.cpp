/*
 * Expands a short list of colour rows into a flat table at compile time and answers lookups at row
 * plus theme index. The current index lives in the shared state behind Gfx(); SetCurrentTheme
 * writes it and the one-argument ThemeColor reads it afresh on each call. Lookups given a theme
 * out of range answer as for theme 3.
 */
#include "gfx/theme.h"

#include <array>

#include "gfx/gfx_state.h"

namespace kv {
namespace {

// One row of the palette: `row` is the table index of its first colour, and c[t] lands at row + t
// for theme t.
struct Row {
  int row;
  uint32_t c[4];
};

// Rows the program uses; every other entry of the flat table is 0.
constexpr Row kRows[] = {
    {6, {0xFF424339, 0xFF3B3B3B, 0xFF0F181C, 0xFF96A7B1}},   {10, {0xFF1E1E1E, 0xFF1E1E1E, 0xFF0C1820, 0xFFFFFFFF}},
    {14, {0xFF424339, 0xFF444440, 0xFF172931, 0xFFDCE4EB}},  {18, {0xFF707162, 0xFF6E6E6A, 0xFF172931, 0xFFCAD5DD}},
    {22, {0xFF1E1E1E, 0xFF1E1E1E, 0xFF0C1820, 0xFFFFFFFF}},  {26, {0xFF5A5B51, 0xFF5A5B51, 0xFF366B8F, 0xFFC0CBD3}},
    {30, {0xFF0F0F0F, 0xFF0F0F0F, 0xFF09141B, 0xFFDBE4EB}},  {34, {0xFF32332B, 0xFF2F2F2B, 0xFF41758B, 0xFF9AAEBE}},
    {38, {0xFF525344, 0xFF4D4D48, 0xFF2B4D5B, 0xFFB7C5D0}},  {42, {0xFF707162, 0xFF6E6E6A, 0xFF172931, 0xFFEAEFF3}},
    {46, {0xFF707162, 0xFF6E6E6A, 0xFF172931, 0xFFDCE4EB}},  {50, {0xFFD7D7CA, 0xFFFCFCFC, 0xFFFCFCFC, 0xFF010101}},
    {54, {0xFF585855, 0xFF585855, 0xFF294A5A, 0xFFCAC9CD}},  {58, {0xFFD7D7CA, 0xFFEBEBEB, 0xFFEBEBEB, 0xFF010101}},
    {62, {0xFFD7D7CA, 0xFFF1F1F1, 0xFFFCFCFC, 0xFFF1F1F1}},  {70, {0xFF242424, 0xFF626255, 0xFF151612, 0xFF484944}},
    {78, {0xFF585855, 0xFF585855, 0xFF2C536D, 0xFFCAD5DD}},  {86, {0xFFAAAA96, 0xFFD0D0CC, 0xFF2D393E, 0xFFEAEFF3}},
    {94, {0xFFF5F5F5, 0xFFF5F5F5, 0xFF0066B4, 0xFFD2D2D2}},  {98, {0xFFF5F5F5, 0xFFF5F5F5, 0xFFF5F5F5, 0xFF000000}},
    {102, {0xFF3C3F34, 0xFF484744, 0xFF484744, 0xFFDDE3E7}}, {106, {0xFF080A07, 0xFF080A07, 0xFF0D1B22, 0xFFEAEFF3}},
    {110, {0xFF6AB7FD, 0xFF6AB7FD, 0xFF6AB7FD, 0xFF0066B4}}, {114, {0xFF565650, 0xFF505050, 0xFF505050, 0xFFAAAAAA}},
    {130, {0xFF080A07, 0xFF080A07, 0xFF121212, 0xFFACB7BF}}, {134, {0xFFD7D7CA, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000}},
    {138, {0xFF32322E, 0xFF32322E, 0xFF32322E, 0xFF32322E}}, {146, {0xFFE0E0E0, 0xFFE0E0E0, 0xFFE0E0E0, 0xFF010101}},
    {163, {0xFF2E6092, 0xFF2E6092, 0xFF2E6092, 0xFF9BCAEF}}, {167, {0xFF080A07, 0xFF080A07, 0xFF0D1B22, 0xFFEAEFF3}},
    {175, {0xFF7CBCEA, 0xFF7CBCEA, 0xFF7CBCEA, 0xFF0066B4}}, {179, {0xFFFAFAFA, 0xFFFAFAFA, 0xFFFAFAFA, 0xFF000000}},
    {183, {0xFFD7D7CA, 0xFFEBEBEB, 0xFFEBEBEB, 0xFF000000}}, {194, {0xFF1E1E1E, 0xFF1E1E1E, 0xFF0C1820, 0xFFFFFFFF}},
};

// Starts from all zeros, so gaps between rows read as 0. Being evaluated at compile time, a row
// reaching past the table stops the build instead of writing out of bounds.
constexpr std::array<uint32_t, kPaletteSize> BuildPalette() {
  std::array<uint32_t, kPaletteSize> p{};
  for (const Row& r : kRows)
    for (int t = 0; t < kThemeCount; ++t) p[r.row + t] = r.c[t];
  return p;
}

constexpr std::array<uint32_t, kPaletteSize> kPalette = BuildPalette();
// Spot checks of the layout: entry 86 + 3 must be the fourth colour of row 86. Changing that
// colour means changing the check too.
static_assert(kPalette[86 + 3] == 0xFFEAEFF3);
static_assert(kPalette[194 + 3] == 0xFFFFFFFF);

}  // namespace

int CurrentTheme() { return Gfx().theme.load(); }
void SetCurrentTheme(int theme) {
  // An index out of range is ignored and the current theme stays.
  if (theme >= 0 && theme < kThemeCount) Gfx().theme = theme;
}

uint32_t ThemeColor(int row, int theme) {
  if (theme < 0 || theme >= kThemeCount) theme = 3;
  int i = row + theme;
  // The upper bound is tested on the final index, not the row: row 198 works for theme 1 (entry
  // 199) but gives 0 for theme 2 (entry 200).
  if (row < 0 || i >= kPaletteSize) return 0;
  return kPalette[i];
}
uint32_t ThemeColor(int row) { return ThemeColor(row, CurrentTheme()); }

// The strings are static, so the pointer stays valid and must not be freed.
const char* ThemePrefix(int theme) {
  static const char* const kPrefixes[kThemeCount] = {"BLACK_", "WORKDAY_", "STARS_", "WHITE_"};
  return (theme >= 0 && theme < kThemeCount) ? kPrefixes[theme] : kPrefixes[3];
}

}  // namespace kv
