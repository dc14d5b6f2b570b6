// Start-up and shutdown: working paths, the private temp folder, the serial seed,
// recent scenes and configuration, the engine slot tables, the network library,
// the start page, window placement, the main window, the timer threads, the outer
// loop, and the teardown with the optional updater launch.
#pragma once

#include <cstdint>
#include <string>

#include "app/app_state.h"
#include "board/board_state.h"
#include "gfx/gfx_state.h"
#include "platform/platform.h"
#include "ui/ui_state.h"

namespace kv {

// Forms the working paths from the current directory; the tmp path only when the
// program was started without arguments.
void InitWorkingPaths(const std::string& workDirGbk, bool hasArguments);

// Makes "<system temp>/{0319-0407-0119-0418-dc85ec87209e}/" and returns its path.
std::string MakePrivateTempFolder();

// Where the window goes for a saved size on a work area.
struct WindowPlacement {
  int x = 0, y = 0, width = 0, height = 0;
  int centred = 0;  // non-zero: stands at x, y
  uint16_t savedWidth = 0, savedHeight = 0;
  bool savedSizeChanged = false;  // the saved size must be written back
};
WindowPlacement PlaceWindow(int savedWidth, int savedHeight, const WorkArea& workArea);

// Run code -99 at shutdown: starts "Update.exe" from the working directory. A
// missing updater is logged and nothing is started. True when it was started.
bool StartUpdater(const std::string& workDirGbk);

// The states of the shell's layers (graphics, board, dialog boxes and start page,
// application shell), each made current for this object's life and gone in the
// reverse order: the timer threads are joined first, then the start page's workers.
// main() builds one before the start page's workers begin, so it outlives them and
// RunProgram; a test that runs the program builds its own and looks into it.
struct ShellStates {
  GfxState gfx;
  CurrentGfx currentGfx{gfx};
  BoardState board;
  CurrentBoard currentBoard{board};
  UiState ui;
  CurrentUi currentUi{ui};
  AppState app;
  CurrentApp currentApp{app};
};

// The whole program on the platform set with SetPlatform and the ShellStates made
// current: returns the exit code.
// `workingFolder`, when given, is the folder AnswerCommandLine already chose for
// these arguments; otherwise it is chosen here.
int RunProgram(int argc, char** argv, const std::string* workingFolder = nullptr);

}  // namespace kv
