/*
 * Shows the update notice and handles its close button, its two links and its dragging. Hover
 * recomputes the highlights from the pointer and acts on a finished click, while Draw only reads
 * those flags and the version record. Drag and EndPress share a per-press decision, so a press
 * that began outside the top zone never moves the notice. Starting the updater is left to
 * shutdown: the link only sets the run code.
 */
#include "app/update_notice.h"

#include <cstdio>

#include "app/about_box.h"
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
constexpr uint32_t kLinkColor = 0xFF0707C6, kLinkHoverColor = 0xFF7272FD;
constexpr int kCornerSize = 8;

// Change kinds, by the low three bits of the record's kind.
constexpr const char* kChangeKinds[8] = {
    "小错误修复, 小优化。", "大范围错误修复与优化。", "修复了严重错误。",     "核心优化与修复。",
    "增加了小的新功能。",   "增加了重要的新功能。",   "核心组件优化或修复。", "官方推荐！请务必更新。",
};

// A click is a release with the left button no longer held; handlers clear the release so that it
// is not acted on twice.
bool Clicked() { return Input().released != 0 && Input().leftHeld == 0; }
}  // namespace

NewerVersionRecord& NewerVersion() { return App().newerVersionRecord; }

std::string VersionString(int major, int minor, int build) {
  char text[48];
  // Build 99 still reads as a beta, for example "1.2 beta 99", while build 100 gives "1.2.100".
  if (build > 99)
    std::snprintf(text, sizeof text, "%d.%d.%d", major, minor, build);
  else
    std::snprintf(text, sizeof text, "%d.%d beta %d", major, minor, build);
  return text;
}

// The mask keeps the index within the eight texts: kind 13 is 8 + 5 and gives entry 5.
const char* ChangeKindText(int kind) { return kChangeKinds[kind & 7]; }

std::string UpdatePageUrl() { return ProductWebsiteUrl() + "/update/"; }

UpdateNotice::UpdateNotice(int windowWidth, int windowHeight) : Panel(kPanelUpdate) {
  // Half of the 400 x 90 size is taken off the window's centre, so the notice opens in the middle.
  PlaceAt(windowWidth / 2 - 200, windowHeight / 2 - 45);
}

void UpdateNotice::PlaceAt(int left, int top) {
  left_ = left;
  top_ = top;
  SetRect(left_, top_, left_ + kWidth, top_ + kHeight);
}

// The window size is ignored: the notice stays where it was dragged, and its panel rectangle is
// set again.
void UpdateNotice::Layout(int /*windowWidth*/, int /*windowHeight*/) { PlaceAt(left_, top_); }

void UpdateNotice::LoadImages() {
  const std::string prefix = kThemePrefix[CurrentTheme() & 3];
  close_[0] = LoadResourceImage(prefix + "UPDATE_NO_0");
  close_[1] = LoadResourceImage(prefix + "UPDATE_NO_1");
  for (int i = 0; i < 4; ++i) corners_[i] = LoadResourceImage(prefix + "UPDATE_MARGIN_" + char('0' + i));
  // The frame and corners are drawn once into this image, so Draw needs a single blit for them; a
  // theme change needs LoadImages again.
  background_ = Image(kWidth, kHeight, 0xFFFFFFFF);
  Painter p(&background_);
  p.SetColor(ThemeColor(kThemeOutline));
  p.Rectangle(0, 0, kWidth, kHeight);
  // Corner images are numbered top-left, bottom-left, top-right, bottom-right.
  p.Blit(0, 0, corners_[0]);
  p.Blit(0, kHeight - kCornerSize, corners_[1]);
  p.Blit(kWidth - kCornerSize, 0, corners_[2]);
  p.Blit(kWidth - kCornerSize, kHeight - kCornerSize, corners_[3]);
}

std::string UpdateNotice::StatusLine() const {
  char line[128];
  if (App().newerVersion) {
    const NewerVersionRecord& v = NewerVersion();
    // Converted once and kept; the "%s" is ASCII and survives the conversion to GBK, so the result
    // still works as a format.
    static const std::string found = Utf8ToGbk("发现新版本！%s");
    std::snprintf(line, sizeof line, found.c_str(), VersionString(v.major, v.minor, v.build).c_str());
  } else {
    static const std::string current = Utf8ToGbk("已是最新版本。%s");
    std::snprintf(line, sizeof line, current.c_str(),
                  VersionString(kVersionMajor, kVersionMinor, kVersionBuild).c_str());
  }
  return line;
}

void UpdateNotice::Draw(Painter& p) {
  p.BlitColorKey(left_, top_, background_, 0xFF000000, 255);  // the corners are black outside
  p.BlitColorKey(left_ + 354, top_ + 1, close_[closeHover_ ? 1 : 0], 0xFF000000, 255);
  p.SetBackgroundMode(BackgroundMode::Transparent);
  p.SetColor(ThemeColor(kThemeText));
  p.SetFont(-15, 0, ShellText::Get().yahei);
  const int tx = left_ + 20, ty = top_ + 25;
  p.Text(tx, ty, StatusLine());
  // Hover applies the same condition, so links that are not drawn cannot be clicked either.
  if (!App().newerVersion) return;  // up to date: no links
  static const std::string brief = Utf8ToGbk("简要：");
  p.Text(tx, ty + 30, brief + Utf8ToGbk(ChangeKindText(NewerVersion().changeKind)));
  static const std::string view = Utf8ToGbk("查看更新"), now = Utf8ToGbk("立即更新");
  p.SetColor(viewHover_ ? kLinkHoverColor : kLinkColor);
  p.Text(left_ + 220, ty, view);
  p.SetColor(updateHover_ ? kLinkHoverColor : kLinkColor);
  p.Text(left_ + 290, ty, now);
}

// Offsets match the place where Draw puts the close image; the two have to change together.
bool UpdateNotice::OnClose(int x, int y) const {
  return x > left_ + 354 && x < left_ + 354 + 45 && y > top_ + 1 && y < top_ + 1 + 20;
}
bool UpdateNotice::OnView(int x, int y) const {
  return x > left_ + 220 && x < left_ + 220 + 60 && y > top_ + 25 && y < top_ + 25 + 19;
}
bool UpdateNotice::OnUpdate(int x, int y) const {
  return x > left_ + 290 && x < left_ + 290 + 60 && y > top_ + 25 && y < top_ + 25 + 19;
}

void UpdateNotice::Hover(int x, int y, bool /*leftHeld*/) {
  // Highlights start from zero on every call, so at most one is set and none lingers when the
  // pointer leaves.
  ClearHover();
  // During a drag the pointer may cross a link, which must neither light up nor be triggered.
  if (dragging_) return;
  const bool links = App().newerVersion;  // without a newer version the links are not there
  if (OnClose(x, y)) {
    if (Clicked()) {
      Input().released = 0;
      shown_ = false;
      (void)ClosePanel(kPanelUpdate);
      if (restoreFocus) restoreFocus();
      return;
    }
    closeHover_ = 1;
  } else if (links && OnView(x, y)) {
    if (Clicked()) {
      Input().released = 0;
      Sys().OpenInShell(UpdatePageUrl());
    }
    viewHover_ = 1;
  } else if (links && OnUpdate(x, y)) {
    if (Clicked()) {
      Input().released = 0;
      App().runCode = kRunQuitUpdate;  // the loop ends; shutdown starts the updater
    }
    updateHover_ = 1;
  }
}

void UpdateNotice::Drag(int dx, int dy, const MouseMsg& /*msg*/) {
  // The first movement of a press decides for the whole press, using the point where the button
  // went down rather than where the pointer is now.
  if (!dragJudged_) {
    dragJudged_ = true;
    const int px = Input().pressX, py = Input().pressY;
    const bool inZone = px > left_ && px < left_ + kWidth && py > top_ && py < top_ + 20;
    // A refused press stays judged, so later movement returns at the dragging test below.
    if (App().capture != Capture::kNone || !inZone) return;
    dragging_ = true;
    App().capture = PanelCapture(kPanelUpdate);
  }
  if (!dragging_) return;
  // The offsets are added to the current corner, so each call continues from where the previous
  // one left the notice.
  PlaceAt(left_ + dx, top_ + dy);
}

void UpdateNotice::EndPress(const MouseMsg& /*msg*/) {
  dragJudged_ = false;
  if (!dragging_) return;
  dragging_ = false;
  // The capture is released only if this panel holds it, so another owner's capture is left alone.
  if (App().capture == PanelCapture(kPanelUpdate)) App().capture = Capture::kNone;
}

}  // namespace kv
