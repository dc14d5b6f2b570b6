// The writing wizard: the four-page form shown in place of the board while the view
// mode is 0 (hit-test target 10). The user says what the copy is for, what it must
// express, what it should promote, and gives supplementary material; finishing the
// last page stores the answers as the scene's writing options and the board view
// returns on the next frame. There is no cancel; page moves always store the edited
// text first, so nothing typed is lost by going back and forth.
//
// The page text view is the slot text view in its wizard form (size level 3, 24-pixel
// "黑体", no placeholder, no corner images, 16,384 bytes).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "ai/writing_options.h"
#include "gfx/image.h"
#include "platform/platform.h"

namespace kv {

class Painter;
class SlotTextView;
class TextBox;

class WritingWizard {
 public:
  static constexpr int kPages = 4;
  static constexpr size_t kPageSize = kWizardPageSize;  // 16,384 bytes with the zero
  static constexpr int kButtonWidth = 100, kButtonHeight = 41;
  static constexpr int kBandHeight = 159;

  // Create: page 1 with empty texts; with a view mode given, loads the scene's
  // writing options (LoadWritingOptions may drop the view mode to 0 when the scene
  // has none) and, when it is still 1, fills the pages from them.
  WritingWizard(int windowWidth, int windowHeight, int* viewMode = nullptr);
  ~WritingWizard();
  WritingWizard(const WritingWizard&) = delete;
  WritingWizard& operator=(const WritingWizard&) = delete;

  // Window resize: new rectangles; the edited text is stored into its page and the
  // text view is made again on the same page.
  void Layout(int windowWidth, int windowHeight);
  void LoadImages();
  void Draw(Painter& painter, int blinkPhase = 1);
  // Buttons and the text view's press and drag: the pointer each frame while it is
  // over the wizard (a click when the released flag is set).
  void Hover(int x, int y, bool leftHeld);
  // The left press that started in the wizard has ended.
  void EndPress(const MouseMsg& msg);
  void Wheel(int delta);
  void Key(int code);

  // Strictly inside the wizard box.
  bool Contains(int x, int y) const { return x > x_ && x < x_ + width_ && y > y_ && y < y_ + height_; }
  int X() const { return x_; }
  int Y() const { return y_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // 0..3, the page shown.
  int Page() const { return page_; }
  int LastKey() const { return lastKey_; }
  // The writing options could not be saved at the last finish: the wizard stays,
  // shows this (UTF-8) above its buttons and keeps every page. Empty otherwise.
  const std::string& SaveFailure() const { return saveFailure_; }

  // The stored text of a page 0..3 (GBK); the page shown holds what was stored
  // when it was last left, the text view holds what is being edited.
  std::string_view PageText(int page) const;
  // What the text view holds now.
  std::string_view EditedText() const;
  const TextBox& View() const;
  // Button rectangles' top-left corners (window pixels).
  int BackX() const { return backX_; }
  int BackY() const { return backY_; }
  int NextX() const { return nextX_; }
  int NextY() const { return nextY_; }
  bool BackHovered() const { return backHover_ != 0; }
  bool NextHovered() const { return nextHover_ != 0; }
  // The page titles and hints (UTF-8).
  // The wizard is out of view (the board is shown): its text view gives back the
  // memory of its rendered image until it is drawn again.
  void ReleaseImages();

  static const char* Title(int page);
  static const char* Hint(int page);

 private:
  void CreateTextView();
  void StoreTextView();
  void GoToPage(int page);
  void Finish();
  static bool OnButton(int bx, int by, int x, int y) {
    return x > bx && x < bx + kButtonWidth && y > by && y < by + kButtonHeight;
  }

  int x_ = 0, y_ = 77, width_ = 0, height_ = 0;
  int viewX_ = 80, viewY_ = 277, viewW_ = 0, viewH_ = 0;
  int backX_ = 80, backY_ = 0, nextX_ = 0, nextY_ = 0;
  int backHover_ = 0, nextHover_ = 0;
  int page_ = 0;
  int lastKey_ = 0;
  std::string saveFailure_;
  std::string saveFailureShown_, saveFailureGbk_;  // the failure last drawn, and in GBK
  bool pressing_ = false;                          // a press in the text view has not ended yet
  int seenPress_ = 0;                              // the press counter of the last press looked at
  char pages_[kPages][kPageSize] = {};
  std::unique_ptr<SlotTextView> view_;

  Image logo_;
  Image back_[2], next_[2], finish_[2];
};

}  // namespace kv
