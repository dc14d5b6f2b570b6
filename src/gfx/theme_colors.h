// Names of the palette's colour rows (gfx/theme.h), by what the program paints with
// them: ThemeColor(kThemeBoard) is the board's colour in the current theme.
#pragma once

namespace kv {

inline constexpr int kThemePanel = 10;       // panels, reply and text boxes: background, scroll track
inline constexpr int kThemeTrack = 14;       // the engine list's scroll track, the options tab
inline constexpr int kThemePanelFrame = 18;  // frames of the engine panels and reply boxes
inline constexpr int kThemeAboutBackground = 22;
inline constexpr int kThemeOutline = 26;    // box outlines, the window's inner border, scroll thumbs
inline constexpr int kThemeAboutBand = 30;  // the About box's top band
inline constexpr int kThemeThumbHot = 34;   // a hovered or dragged thumb, the clear button's cross
inline constexpr int kThemeThumbIdle = 38;
inline constexpr int kThemeText = 50;         // text and caret on panels and boxes
inline constexpr int kThemeTextDim = 54;      // the About box's small print
inline constexpr int kThemeTextTitle = 58;    // the About box's product name
inline constexpr int kThemeBoard = 86;        // the board behind the panels
inline constexpr int kThemeWizard = 106;      // the wizard's band
inline constexpr int kThemeBorder = 130;      // the window's border lines
inline constexpr int kThemeSelection = 163;   // selected text, the highlighted engine row
inline constexpr int kThemeTopBar = 167;      // the top bar's background
inline constexpr int kThemeTopBarText = 183;  // the top bar's title

}  // namespace kv
