// Fresh states of the shell's lower layers for one test, made current for the
// test's life: what a fresh process starts with, whatever the tests before it in the
// same program did. (Tests of the whole shell use kv::ShellStates from
// app/startup.h, which adds the start page and the application state.)
#pragma once

#include "board/board_state.h"
#include "gfx/gfx_state.h"
#include "ui/ui_state.h"

namespace kvtest {

// The graphics state (the theme) and the board state (panels, input, element
// model, text boxes' caret and composition).
struct FreshBoard {
  kv::GfxState gfx;
  kv::CurrentGfx currentGfx{gfx};
  kv::BoardState board;
  kv::CurrentBoard currentBoard{board};
};

// The above and the UI state (the start page and its workers, the open dialog box).
struct FreshUi : FreshBoard {
  kv::UiState ui;
  kv::CurrentUi currentUi{ui};
};

}  // namespace kvtest
