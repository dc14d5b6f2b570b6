/*
 * Draws the About box, follows the pointer over its close button and web link, and lets its upper
 * band drag it. The top-left corner held in x0_ and y0_ is shared state: drawing and hit tests add
 * the same offsets to it, so a part moved in one has to move in the other. The background is
 * composed once into an image and drawn from there until closing by the button or a reload of the
 * images clears it. Hover acts on clicks, while Drag and EndPress pair up around one press and
 * share the program's pointer capture.
 */
#include "app/about_box.h"

#include <cstdio>
#include <cstdlib>

#include "ai/service_settings.h"
#include "app/app_state.h"
#include "app/shell_text.h"
#include "gfx/painter.h"
#include "gfx/resources.h"
#include "gfx/theme.h"
#include "gfx/theme_colors.h"
#include "platform/encoding.h"
#include "platform/platform.h"

namespace kv {

namespace {
constexpr const char* kThemePrefix[4] = {"BLACK_", "WORKDAY_", "STARS_", "WHITE_"};
constexpr const char* kDefaultWebsite = "www.korvalin.cn";
constexpr uint32_t kLinkColor = 0xFF0000DC, kLinkHoverColor = 0xFF6F6FFF;

// A click is a release not yet consumed while the left button is up. Whoever acts on it sets
// Input().released to 0, so that one release is not acted on twice.
bool Clicked() { return Input().released != 0 && Input().leftHeld == 0; }
}  // namespace

std::string ProductWebsiteUrl() {
  // A variable that is set but empty counts as unset.
  const char* v = std::getenv("KORVALIN_WEBSITE");
  std::string site = (v && *v) ? v : kDefaultWebsite;
  if (site.find("://") == std::string::npos) site = "https://" + site;
  while (site.size() > 8 && site.back() == '/') site.pop_back();
  return site;
}

AboutBox::AboutBox(int windowWidth, int windowHeight) : Panel(kPanelAbout) {
  // 300 and 190 are half the box's size, which centres it: a 1000 x 700 window puts the corner at
  // (200, 160).
  PlaceAt(windowWidth / 2 - 300, windowHeight / 2 - 190);
  RefreshProductLines();
}

void AboutBox::PlaceAt(int x0, int y0) {
  x0_ = x0;
  y0_ = y0;
  SetRect(x0_, y0_, x0_ + kWidth, y0_ + kHeight);
}

// The box stays where it is when the window changes size; only its table entry is written again.
void AboutBox::Layout(int /*windowWidth*/, int /*windowHeight*/) { PlaceAt(x0_, y0_); }

void AboutBox::RefreshProductLines() {
  char line[160];
  std::snprintf(line, sizeof line, "  Korvalin %d.%d.%d", kVersionMajor, kVersionMinor, kVersionBuild);
  productLines_[0] = line;
  // The model the program is set to write with, as the service settings name it.
  productLines_[1] = Utf8ToGbk("  模型：" + CurrentServiceSettings().model);
}

void AboutBox::LoadImages() {
  const int theme = CurrentTheme() & 3;
  const std::string prefix = kThemePrefix[theme];
  close_[0] = LoadResourceImage(prefix + "UPDATE_NO_0");
  close_[1] = LoadResourceImage(prefix + "UPDATE_NO_1");
  logo_ = LoadResourceImage("LOGO_BIG");
  for (int i = 0; i < 4; ++i) corners_[i] = LoadResourceImage(prefix + "ABOUT_MARGIN_" + char('0' + i));
  // The composed image has the former theme's colours and corners baked in.
  background_.Clear();  // composed again when next shown
  RefreshProductLines();
}

// The box's background with its band, frame and corners: composed when the box is
// first drawn, and given back when it is closed (most sessions never open it).
void AboutBox::ComposeBackground() {
  // Painted from back to front: fill, band, outline, then the corner images over the ends of the
  // outline. The corners are ordered top left, bottom left, top right, bottom right.
  background_ = Image(kWidth, kHeight, ThemeColor(kThemeAboutBackground));
  Painter p(&background_);
  p.SetFillColor(ThemeColor(kThemeAboutBand));
  p.Bar(0, 0, kWidth, kBandHeight);
  p.SetColor(ThemeColor(kThemeOutline));
  p.Rectangle(0, 0, kWidth, kHeight);
  p.Blit(0, 0, corners_[0]);
  p.Blit(0, kHeight - 8, corners_[1]);
  p.Blit(kWidth - 8, 0, corners_[2]);
  p.Blit(kWidth - 8, kHeight - 8, corners_[3]);
}

void AboutBox::Draw(Painter& p) {
  const ShellText& text = ShellText::Get();
  if (background_.Empty()) ComposeBackground();
  p.BlitColorKey(x0_, y0_, background_, 0xFF000000, 255);  // the corners are black outside
  p.BlitColorKey(x0_ + 554, y0_ + 1, close_[closeHover_ ? 1 : 0], 0xFF000000, 255);
  p.BlitAlpha(x0_ + 300, y0_ + 17, logo_);
  p.SetBackgroundMode(BackgroundMode::Transparent);

  p.SetColor(ThemeColor(kThemeTextTitle));
  p.SetFont(-36, 0, text.yahei);
  // Drawn twice, one pixel apart in both directions, which thickens the strokes.
  p.Text(x0_ + 30, y0_ + 48, "Korvalin");
  p.Text(x0_ + 31, y0_ + 49, "Korvalin");

  const int tx = x0_ + 30, ty = y0_ + 166;
  // Converted to GBK on the first draw and kept for the rest of the run.
  static const std::string nameFormat = Utf8ToGbk("墨隼 %d.%d.%d");
  static const std::string installed = Utf8ToGbk("已安装的产品：");
  static const std::string link = Utf8ToGbk("访问官网");
  char line[64];
  std::snprintf(line, sizeof line, nameFormat.c_str(), kVersionMajor, kVersionMinor, kVersionBuild);
  p.SetColor(ThemeColor(kThemeText));
  p.SetFont(-15, 0, text.yahei);
  p.Text(tx, ty, line);
  p.Text(tx, ty + 70, installed);
  p.SetFont(-13, 0, text.yahei);
  p.Text(tx, ty + 100, productLines_[0]);
  p.Text(tx, ty + 125, productLines_[1]);

  p.SetColor(ThemeColor(kThemeTextDim));
  p.Line(tx + 240, ty + 70, tx + 240, ty + 160);

  p.SetColor(linkHover_ ? kLinkHoverColor : kLinkColor);
  p.Text(x0_ + 330, y0_ + 266, link);
}

// Both bounds are exclusive: with the box at (0, 0) the button answers to x 555..598 and y 2..20.
bool AboutBox::OnClose(int x, int y) const {
  return x > x0_ + 554 && x < x0_ + 554 + 45 && y > y0_ + 1 && y < y0_ + 1 + 20;
}
bool AboutBox::OnLink(int x, int y) const {
  return x > x0_ + 330 && x < x0_ + 330 + 51 && y > y0_ + 266 && y < y0_ + 266 + 18;
}
bool AboutBox::InDragZone(int x, int y) const {
  return x > x0_ && x < x0_ + kWidth && y > y0_ && y < y0_ + kBandHeight;
}

// Both hover flags are worked out afresh on each call, and stay 0 while the box is being dragged.
void AboutBox::Hover(int x, int y, bool /*leftHeld*/) {
  closeHover_ = 0;
  linkHover_ = 0;
  if (dragging_) return;
  if (OnClose(x, y)) {
    if (Clicked()) {
      Input().released = 0;
      shown_ = false;
      background_.Clear();
      (void)ClosePanel(kPanelAbout);
      if (restoreFocus) restoreFocus();
      return;
    }
    closeHover_ = 1;
  } else if (OnLink(x, y)) {
    if (Clicked()) {
      Input().released = 0;
      Sys().OpenInShell(ProductWebsiteUrl());  // what the desktop does with it is its own business
    }
    linkHover_ = 1;
  }
}

// The press is judged once, on the first call, by where it went down. A refused press stays
// refused until EndPress, so a pointer that later wanders into the band does not pick the box up.
void AboutBox::Drag(int dx, int dy, const MouseMsg& /*msg*/) {
  if (!dragJudged_) {
    // Only a press in the upper band moves the box.
    dragJudged_ = true;
    if (App().capture != Capture::kNone || !InDragZone(Input().pressX, Input().pressY)) return;
    dragging_ = true;
    App().capture = PanelCapture(kPanelAbout);
  }
  if (!dragging_) return;
  // The offsets are added to the present position, so they have to be the movement since the
  // previous call, not since the press.
  PlaceAt(x0_ + dx, y0_ + dy);
}

void AboutBox::EndPress(const MouseMsg& /*msg*/) {
  dragJudged_ = false;
  if (!dragging_) return;
  dragging_ = false;
  // The capture is given up only if this box still holds it; another holder's is left alone.
  if (App().capture == PanelCapture(kPanelAbout)) App().capture = Capture::kNone;
}

}  // namespace kv
