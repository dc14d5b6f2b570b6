// Everything the board keeps from frame to frame, in one object: the panel table
// and stack with the input state the shell's steps share, the element model's
// scenes and views, the text boxes' focused caret and the input method's running
// composition. Start-up builds one and makes it current (CurrentBoard); a test
// builds a fresh one, so a fresh BoardState is what a fresh process starts with.
// Main thread only, except the composing count (atomic).
#pragma once

#include <atomic>

#include "board/element_model.h"
#include "board/panel_stack.h"
#include "board/text_model.h"
#include "platform/platform.h"

namespace kv {

struct BoardState {
  // --- panel_stack.cpp ------------------------------------------------------------
  PanelEntry panelTable[kPanelCount + 1];  // index 0 unused
  PanelEntry scratchEntry;                 // handed out for ids outside 1..7
  int panelStack[kPanelStackMax] = {};
  int panelCount = 0;
  InputState input;

  // --- element_model.cpp ----------------------------------------------------------
  ElementModelState elements;
  ViewRecord scratchView;  // handed out for a current scene outside the table

  // --- text_model.cpp -------------------------------------------------------------
  std::atomic<int> composing{0};  // lead bytes waiting for their second half
  Composition composition;
  std::atomic<bool> compositionRuns{false};

  // --- text_box.cpp ---------------------------------------------------------------
  TextInputRect focusedCaret;
  bool textBoxesHaveKeys = true;
};

// The current board state (aborts when none is set).
BoardState& Board();
bool HasBoard();

// Makes `state` the current board state for this object's life; restores the one
// before.
class CurrentBoard {
 public:
  explicit CurrentBoard(BoardState& state);
  ~CurrentBoard();
  CurrentBoard(const CurrentBoard&) = delete;
  CurrentBoard& operator=(const CurrentBoard&) = delete;

 private:
  BoardState* previous_;
};

}  // namespace kv
