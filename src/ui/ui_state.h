// Everything the start page and the dialog boxes keep between frames, in one
// object: the start page with its art workers, and which dialog box is open.
// Start-up builds one and makes it current (CurrentUi) before the page's workers
// start; a test builds a fresh one, so a fresh UiState is what a fresh process
// starts with. Main thread only, except what the art workers fill in under
// StartPageWork::mutex.
#pragma once

#include <memory>

#include "ui/boxes/dialog_box.h"
#include "ui/start/start_page.h"
#include "ui/start/start_page_work.h"

namespace kv {

struct UiState {
  // --- start/start_page.cpp ------------------------------------------------------
  std::unique_ptr<StartPage> startPage;  // from the first RunStartPage to ReleaseStartPage
  StartPageWork startPageWork;           // joined before the page goes

  // --- boxes/dialog_box.cpp ------------------------------------------------------
  int openBoxType = kBoxNone;
};

// The current UI state (aborts when none is set).
UiState& Ui();

// Makes `state` the current UI state for this object's life; restores the one
// before.
class CurrentUi {
 public:
  explicit CurrentUi(UiState& state);
  ~CurrentUi();
  CurrentUi(const CurrentUi&) = delete;
  CurrentUi& operator=(const CurrentUi&) = delete;

 private:
  UiState* previous_;
};

}  // namespace kv
