// Themed image names: tables of 32-byte name slots giving, for each theme in order
// 0..3 (BLACK_, WORKDAY_, STARS_, WHITE_), the name of an image, or of each of its
// states. Only the WHITE_ set (and the unprefixed names) is embedded; the other
// themes' names resolve to empty images.
#pragma once

#include "gfx/image.h"

namespace kv {

inline constexpr int kNameSlot = 32;
using NameSlot = char[kNameSlot];

// One name per theme.
extern const NameSlot kResizeGripNames[4];
extern const NameSlot kHelpBackName;
// Three states per theme: 0 normal, 1 hovered, 2 pressed.
extern const NameSlot kTopMinNames[4][3];
extern const NameSlot kTopReWinNames[4][3];
extern const NameSlot kTopCloseNames[4][3];
// Six states per theme: 0..2 maximise look, 3..5 restore look.
extern const NameSlot kTopMaxNames[4][6];
// Options tab: the option image pair and the four zoom images per theme.
extern const NameSlot kOptionNames[4][2];
extern const NameSlot kZoomNames[4][4];

// Loads one image by name (empty when the name is not embedded).
Image LoadNamed(const char* name);

}  // namespace kv
