/*
 * Holds the image names that vary by theme and the loader that turns a name into an image. A
 * caller picks the row by theme and the column by state, so the order within a table is as binding
 * as the names: TopBar::LoadImages copies columns by index, and drawing later uses the same index
 * as the state. A name has to fit its 32-byte slot with the terminating zero, or the initialiser
 * does not compile.
 */
#include "app/themed_names.h"

#include "gfx/resources.h"

namespace kv {

// Themes 1 to 3 share one grip, repeated so that the theme number still works directly as the
// index.
const NameSlot kResizeGripNames[4] = {"BLACK_RESIZE", "WHITE_RESIZE", "WHITE_RESIZE",
                                      "WHITE_RESIZE"};
const NameSlot kHelpBackName = "WHITE_HELP_BACK";

const NameSlot kTopMinNames[4][3] = {
    {"BLACK_TOP_MIN_0", "BLACK_TOP_MIN_1", "BLACK_TOP_MIN_2"},
    {"WORKDAY_TOP_MIN_0", "WORKDAY_TOP_MIN_1", "WORKDAY_TOP_MIN_2"},
    {"STARS_TOP_MIN_0", "STARS_TOP_MIN_1", "STARS_TOP_MIN_2"},
    {"WHITE_TOP_MIN_0", "WHITE_TOP_MIN_1", "WHITE_TOP_MIN_2"},
};
const NameSlot kTopReWinNames[4][3] = {
    {"BLACK_TOP_REWIN_0", "BLACK_TOP_REWIN_1", "BLACK_TOP_REWIN_2"},
    {"WORKDAY_TOP_REWIN_0", "WORKDAY_TOP_REWIN_1", "WORKDAY_TOP_REWIN_2"},
    {"STARS_TOP_REWIN_0", "STARS_TOP_REWIN_1", "STARS_TOP_REWIN_2"},
    {"WHITE_TOP_REWIN_0", "WHITE_TOP_REWIN_1", "WHITE_TOP_REWIN_2"},
};
const NameSlot kTopCloseNames[4][3] = {
    {"BLACK_TOP_CLOSE_0", "BLACK_TOP_CLOSE_1", "BLACK_TOP_CLOSE_2"},
    {"WORKDAY_TOP_CLOSE_0", "WORKDAY_TOP_CLOSE_1", "WORKDAY_TOP_CLOSE_2"},
    {"STARS_TOP_CLOSE_0", "STARS_TOP_CLOSE_1", "STARS_TOP_CLOSE_2"},
    {"WHITE_TOP_CLOSE_0", "WHITE_TOP_CLOSE_1", "WHITE_TOP_CLOSE_2"},
};
// A maximised window adds 3 to the state, so a pressed button there takes column 3 + 2 = 5.
const NameSlot kTopMaxNames[4][6] = {
    {"BLACK_TOP_MAX_0", "BLACK_TOP_MAX_1", "BLACK_TOP_MAX_2", "BLACK_TOP_MAX_3",
     "BLACK_TOP_MAX_4", "BLACK_TOP_MAX_5"},
    {"WORKDAY_TOP_MAX_0", "WORKDAY_TOP_MAX_1", "WORKDAY_TOP_MAX_2", "WORKDAY_TOP_MAX_3",
     "WORKDAY_TOP_MAX_4", "WORKDAY_TOP_MAX_5"},
    {"STARS_TOP_MAX_0", "STARS_TOP_MAX_1", "STARS_TOP_MAX_2", "STARS_TOP_MAX_3",
     "STARS_TOP_MAX_4", "STARS_TOP_MAX_5"},
    {"WHITE_TOP_MAX_0", "WHITE_TOP_MAX_1", "WHITE_TOP_MAX_2", "WHITE_TOP_MAX_3",
     "WHITE_TOP_MAX_4", "WHITE_TOP_MAX_5"},
};
const NameSlot kOptionNames[4][2] = {
    {"BLACK_T_OPTION_0", "BLACK_T_OPTION_1"},
    {"WORKDAY_T_OPTION_0", "WORKDAY_T_OPTION_1"},
    {"STARS_T_OPTION_0", "STARS_T_OPTION_1"},
    {"WHITE_T_OPTION_0", "WHITE_T_OPTION_1"},
};
// Columns 0 and 1 are the zoom-in pair, columns 2 and 3 the zoom-out pair.
const NameSlot kZoomNames[4][4] = {
    {"BLACK_T_ZOOM_IN_0", "BLACK_T_ZOOM_IN_1", "BLACK_T_ZOOM_OUT_0", "BLACK_T_ZOOM_OUT_1"},
    {"WORKDAY_T_ZOOM_IN_0", "WORKDAY_T_ZOOM_IN_1", "WORKDAY_T_ZOOM_OUT_0",
     "WORKDAY_T_ZOOM_OUT_1"},
    {"STARS_T_ZOOM_IN_0", "STARS_T_ZOOM_IN_1", "STARS_T_ZOOM_OUT_0", "STARS_T_ZOOM_OUT_1"},
    {"WHITE_T_ZOOM_IN_0", "WHITE_T_ZOOM_IN_1", "WHITE_T_ZOOM_OUT_0", "WHITE_T_ZOOM_OUT_1"},
};

// The name goes through unchanged, prefix included; choosing the theme's row is the caller's part.
Image LoadNamed(const char* name) { return LoadResourceImage(name); }

}  // namespace kv
