// The About box (panel 1, 600 x 380): the program's name and version, the model it
// writes with, and a link to the product web site. It is dragged by its upper band
// and closed by its close button or Esc.
#pragma once

#include <functional>
#include <string>

#include "board/panel_stack.h"
#include "gfx/image.h"

namespace kv {

// The product web site: KORVALIN_WEBSITE in the environment, else the maker's; an
// address without a scheme is opened over https.
std::string ProductWebsiteUrl();

class AboutBox : public Panel {
 public:
  static constexpr int kWidth = 600, kHeight = 380;
  static constexpr int kBandHeight = 136;

  AboutBox(int windowWidth, int windowHeight);

  // Places the box with its top-left at (x0, y0) and updates its table entry.
  void PlaceAt(int x0, int y0);
  int X() const { return x0_; }
  int Y() const { return y0_; }
  bool Shown() const { return shown_; }
  void SetShown(bool shown) { shown_ = shown; }
  void ClearHover() {
    closeHover_ = 0;
    linkHover_ = 0;
  }
  int CloseHover() const { return closeHover_; }
  int LinkHover() const { return linkHover_; }
  bool Dragging() const { return dragging_; }
  // The two product lines (GBK): the program with its version, the chat model.
  const std::string& ProductLine(int i) const { return productLines_[i & 1]; }
  // Takes the model name again from the service settings.
  void RefreshProductLines();

  void Layout(int windowWidth, int windowHeight) override;
  void LoadImages() override;
  void Draw(Painter& painter) override;
  void Hover(int x, int y, bool leftHeld) override;
  void EndPress(const MouseMsg& msg) override;
  void Drag(int dx, int dy, const MouseMsg& msg) override;

  // Set by the main window: after the close button hid the box, the keyboard focus
  // goes back to the panel that had it.
  std::function<void()> restoreFocus;

 private:
  void ComposeBackground();
  bool OnClose(int x, int y) const;
  bool OnLink(int x, int y) const;
  bool InDragZone(int x, int y) const;

  int x0_ = 0, y0_ = 0;
  bool shown_ = false;
  bool dragging_ = false;
  bool dragJudged_ = false;  // the press of this drag was looked at
  int closeHover_ = 0, linkHover_ = 0;
  std::string productLines_[2];
  Image background_;
  Image close_[2];
  Image logo_;
  Image corners_[4];
};

}  // namespace kv
