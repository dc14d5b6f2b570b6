// The update notice (panel 2, 400 x 90): tells whether a newer version exists and,
// when one does, links to its page and starts the updater. Dragged by its top
// 20 pixels, closed by its close button or Esc.
//
// The newer-version record is filled by a version source; this program has none
// yet, so the flag (App().newerVersion) stays clear and the notice says the program
// is up to date. The record and its readers stay so a source can be added.
#pragma once

#include <functional>
#include <string>

#include "app/app_state.h"
#include "board/panel_stack.h"
#include "gfx/image.h"

namespace kv {

// The newer version's record (AppState::newerVersionRecord; its flag is
// App().newerVersion). Main thread only.
NewerVersionRecord& NewerVersion();

// "%d.%d.%d" when the build number is above 99, else "%d.%d beta %d".
std::string VersionString(int major, int minor, int build);
// The text of a change kind (UTF-8), by its low three bits.
const char* ChangeKindText(int kind);
// The update page: the web site's "/update/".
std::string UpdatePageUrl();

class UpdateNotice : public Panel {
 public:
  static constexpr int kWidth = 400, kHeight = 90;

  UpdateNotice(int windowWidth, int windowHeight);

  void PlaceAt(int left, int top);
  int X() const { return left_; }
  int Y() const { return top_; }
  bool Shown() const { return shown_; }
  void SetShown(bool shown) { shown_ = shown; }
  void ClearHover() { closeHover_ = viewHover_ = updateHover_ = 0; }
  int CloseHover() const { return closeHover_; }
  bool Dragging() const { return dragging_; }
  // The first line the notice shows (GBK).
  std::string StatusLine() const;

  void Layout(int windowWidth, int windowHeight) override;
  void LoadImages() override;
  void Draw(Painter& painter) override;
  void Hover(int x, int y, bool leftHeld) override;
  void EndPress(const MouseMsg& msg) override;
  void Drag(int dx, int dy, const MouseMsg& msg) override;

  // Set by the main window, as for the About box.
  std::function<void()> restoreFocus;

 private:
  bool OnClose(int x, int y) const;
  bool OnView(int x, int y) const;
  bool OnUpdate(int x, int y) const;

  int left_ = 0, top_ = 0;
  bool shown_ = false;
  bool dragging_ = false;
  bool dragJudged_ = false;
  int closeHover_ = 0, viewHover_ = 0, updateHover_ = 0;
  Image background_;
  Image close_[2];
  Image corners_[4];
};

}  // namespace kv
