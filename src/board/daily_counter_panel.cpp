// [SECTION] drawing
// [SECTION] mouse
#include "board/daily_counter_panel.h"

#include <cstdio>

#include "gfx/painter.h"
#include "gfx/resources.h"
#include "gfx/theme.h"
#include "platform/encoding.h"
#include "platform/frame_damage.h"
#include "platform/platform.h"

namespace kv {

namespace {
// Indexed by CurrentTheme() & 3, so the table needs exactly four entries.
constexpr uint32_t kPanelFill[4] = {0xFFAAAA96, 0xFFD0D0CC, 0xFF2D393E, 0xFFEAEFF3};
constexpr uint32_t kTitleGrey = 0xFF969696;
constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kRuleColor = 0xFFD3D3E7;
constexpr uint32_t kShelfColor = 0xFFB35C00;  // set-aside counts above zero
constexpr int kBackgroundHeight = 384;
constexpr uint32_t kNoteGrey = 0xFF707070;

// The settings button, strictly inside (10, 5)-(38, 34) in window pixels.
bool OnSettings(int x, int y) { return x > 10 && x < 38 && y > 5 && y < 34; }
}  // namespace

DailyCounterPanel::DailyCounterPanel(int windowWidth, int windowHeight, bool openAtStart)
    : Panel(kPanelDaily), openAtStart_(openAtStart), title_(Utf8ToGbk("控制台")) {
  Layout(windowWidth, windowHeight);
}

// Only the vertical size follows the window; x_ and y_ are kept, so a dragged panel stays where it
// was put. With y_ at 1 and a window 900 high, the height is 898, leaving one row free above and
// below.
void DailyCounterPanel::Layout(int /*windowWidth*/, int windowHeight) {
  windowHeight_ = windowHeight;
  height_ = windowHeight - 2;
  PlaceInner();
}

// Must run after a change of y_ or height_, because the buttons, the text lines and the panel's
// rectangle depend on it. With y_ = 1 the list top is 149 and the batch button starts at 163.
void DailyCounterPanel::PlaceInner() {
  listTop_ = y_ + 148;
  SetRect(x_, y_, x_ + kWidth, y_ + height_);
}

void DailyCounterPanel::LoadImages() {
  // The suffix equals settingsState_: 0 normal, 1 hovered, 2 pressed.
  for (int i = 0; i < 3; ++i) settings_[i] = LoadResourceImage("WHITE_LEFT_OP_" + std::to_string(i));
  play_ = LoadResourceImage("WHITE_LEFT_PLAY_GREEN");
  stop_ = LoadResourceImage("WHITE_LEFT_STOP");
  folder_ = LoadResourceImage("WHITE_LEFT_FOLDER");
  playTip_ = LoadResourceImage("WHITE_LEFT_PLAY_REM");
  stopTip_ = LoadResourceImage("WHITE_LEFT_STOP_REM");
  folderTip_ = LoadResourceImage("WHITE_LEFT_FOLDER_REM");
  background_ = LoadResourceImage("WHITE_LEFT_QS");
  badge_ = LoadResourceImage("AUTOMENU_POINTU");
  titlesTheme_ = -1;  // the title images follow on the next draw
}

// ---------------------------------------------------------------------------------
// [SECTION] drawing
// ---------------------------------------------------------------------------------

void DailyCounterPanel::Draw(Painter& p) {
  // Taken before anything is painted: if a hook's value changes during the drawing, the next Hover
  // still finds a difference and marks the panel again.
  drawnState_ = ShownState();
  const int theme = CurrentTheme() & 3;
  const uint32_t fill = kPanelFill[theme];
  const std::string face = Utf8ToGbk("微软雅黑");

  // The title, pre-rendered in grey and in black on the panel fill.
  if (titlesTheme_ != theme) {
    // The title images need their size before they can be created, so a one-pixel image gives the
    // measuring painter something to stand on.
    Image probe(1, 1, fill);
    Painter measure(&probe);
    measure.SetFont(28, 0, face);
    const int tw = measure.TextWidth(title_), th = measure.TextHeight(title_);
    for (int i = 0; i < 2; ++i) {
      titles_[i] = Image(tw, th, fill);
      Painter tp(&titles_[i]);
      tp.SetFont(28, 0, face);
      tp.SetBackgroundMode(BackgroundMode::Transparent);
      tp.SetColor(i == 0 ? kTitleGrey : kBlack);
      tp.Text(0, 0, title_);
    }
    titlesTheme_ = theme;
  }

  p.SetFillColor(fill);
  p.Bar(x_, y_, x_ + kWidth, y_ + height_);
  // Drawn at a fixed window position, not relative to x_ and y_, to match the rectangle in
  // OnSettings; move both together.
  p.BlitAlpha(10, 5, settings_[settingsState_ >= 0 && settingsState_ <= 2 ? settingsState_ : 0]);
  if (updateFound && updateFound()) p.BlitColorKey(26, 10, badge_, kBlack, 255);
  p.Blit(x_ + 31, y_ + 66, titles_[seenPointer_ ? 1 : 0]);
  p.BlitAlpha(0, windowHeight_ - kBackgroundHeight, background_);

  // The content area, clipped, with its origin at (x + 31, list top).
  const int ox = x_ + 31, oy = listTop_;
  {
    PainterScope content(p, ox, oy, x_ + kWidth, windowHeight_);
    // The offsets 10, 14 and 10, 54 plus the origin give BatchButtonX/Y and FolderButtonX/Y, which
    // Hover tests. A change here needs the same change there.
    p.BlitAlpha(10, 14, batchRunning_ ? stop_ : play_, batchHover_ ? 175 : 255);
    p.BlitAlpha(10, 54, folder_, folderHover_ ? 175 : 255);
    p.SetBackgroundMode(BackgroundMode::Transparent);
    p.SetTextColor(kBlack);
    char number[16];
    std::snprintf(number, sizeof number, "%d", Current().count);
    p.SetFont(80, 0, "Franklin Gothic Demi");
    // Measured while the 80-pixel font is still selected, since the unit's place depends on it.
    // With x_ = 0 and a number 90 wide, unitX_ becomes 31 + 80 + 90 + 5 = 206.
    const int numberWidth = p.TextWidth(number);
    p.Text(80, -6, number);
    p.SetFont(18, 0, face);
    static const std::string kUnit = Utf8ToGbk("篇");
    const Figures f = Current();
    unitX_ = ox + 80 + numberWidth + 5;
    p.Text(80 + numberWidth + 5, 54, kUnit);
    DrawShelves(p, ox, oy, face);
    p.SetColor(kRuleColor);
    p.Line(0, 150, 270, 150);
    p.SetTextColor(kBlack);
    p.Text(0, 182, LimitLine(f));
    p.Text(0, 212, UsageLine(f));
    // Optional lines close up: one that is empty takes no row. Without a stop line the waiting
    // line stands at 242 and the awake line at 272; with both before it, the awake line moves to
    // 302.
    int lineY = 242;
    const std::string stop = StopLine(f);
    if (!stop.empty()) {
      p.SetTextColor(kNoteGrey);
      p.Text(0, lineY, stop);
      lineY += 30;
    }
    const std::string waiting = WaitingLine(f);
    if (!waiting.empty()) {
      p.SetTextColor(kShelfColor);
      p.Text(0, lineY, waiting);
      lineY += 30;
    }
    const std::string awake = AwakeLine(f);
    if (!awake.empty()) {
      p.SetTextColor(kNoteGrey);
      p.Text(0, lineY, awake);
    }
  }

  // Tooltips stand outside the content area.
  if (folderHover_) p.BlitAlpha(x_ + 41, listTop_ + 84, folderTip_);
  // The batch tip starts 30 pixels above its button (14 - 30 = -16), the folder tip 30 below the
  // top of its own (54 + 30 = 84).
  if (batchHover_) p.BlitAlpha(x_ + 41, listTop_ - 16, batchRunning_ ? stopTip_ : playTip_);
}

std::string DailyCounterPanel::LimitLine(const Figures& f) {
  if (f.target <= 0) return Utf8ToGbk("每日上限：∞");
  return Utf8ToGbk("每日上限：" + std::to_string(f.target));
}

// Assembled in UTF-8 and converted once at the end. 1200 estimated tokens with a budget of 5000
// read "今日用量：1200 tokens / 5000（含估算）"; a budget of 0 drops the " / 5000" part.
std::string DailyCounterPanel::UsageLine(const Figures& f) {
  std::string line = "今日用量：" + std::to_string(f.tokens) + " tokens";
  if (f.budget > 0) line += " / " + std::to_string(f.budget);
  if (f.tokensEstimated) line += "（含估算）";
  return Utf8ToGbk(line);
}

std::string DailyCounterPanel::StopLine(const Figures& f) {
  if (f.stoppedBy == 1) return Utf8ToGbk("已达每日上限，明天自动继续");
  if (f.stoppedBy == 2) return Utf8ToGbk("已达每日用量预算，明天自动继续");
  return std::string();
}

std::string DailyCounterPanel::WaitingLine(const Figures& f) {
  if (f.waitingSaves <= 0) return std::string();
  return Utf8ToGbk("待保存 " + std::to_string(f.waitingSaves) + " 篇（可写后自动保存，创作暂停）");
}

std::string DailyCounterPanel::AwakeLine(const Figures& f) {
  return f.keptAwake ? Utf8ToGbk("批量创作中，电脑保持唤醒") : std::string();
}

// Today's set-aside articles by reason, one clickable count each: grey while
// none, amber once a shelf holds articles; the one under the pointer underlined.
void DailyCounterPanel::DrawShelves(Painter& p, int ox, int oy, const std::string& face) {
  if (!setAsideCount) return;
  static const std::string kLabels[kShelves] = {Utf8ToGbk("重复 "), Utf8ToGbk("未完成 "), Utf8ToGbk("待审 ")};
  p.SetFont(16, 0, face);
  int x = 0;
  for (int i = 0; i < kShelves; ++i) {
    const int n = setAsideCount(i);
    const std::string text = kLabels[i] + std::to_string(n);
    const int w = p.TextWidth(text), h = p.TextHeight(text);
    const uint32_t color = n > 0 ? kShelfColor : kTitleGrey;
    p.SetTextColor(color);
    p.Text(x, kShelfLineY, text);
    if (shelfHover_ == i) {
      p.SetColor(color);
      p.Line(x, kShelfLineY + h, x + w, kShelfLineY + h);
    }
    // Stored in window coordinates because Hover compares them with the pointer. The two extra
    // rows take in the underline, which is drawn at height h.
    shelfRects_[i] = Rect{ox + x, oy + kShelfLineY, w, h + 2};
    x += w + 18;
  }
  const std::string note = notice ? notice() : std::string();
  if (!note.empty()) {
    // A long note is cut at 270 pixels, the length of the rule, and its 20 rows end at 144, clear
    // of the rule at 150.
    PainterScope clip(p, 0, kShelfLineY + 24, 270, kShelfLineY + 44);
    p.SetFont(13, 0, face);
    p.SetTextColor(kTitleGrey);
    p.Text(0, 2, note);
  }
  // Draw writes its remaining lines without choosing a font again, so the 18-pixel one has to be
  // put back.
  p.SetFont(18, 0, face);
  p.SetTextColor(kBlack);
}

// ---------------------------------------------------------------------------------
// [SECTION] mouse
// ---------------------------------------------------------------------------------

uint64_t DailyCounterPanel::ShownState() const {
  const Figures f = Current();
  // Folds the values into one number by position, so equal flags in different places differ: batch
  // hover alone adds 31 at its step, folder hover alone 1. Something newly drawn must be folded in
  // too, or its change alone triggers no repaint. The hooks are called here on each Hover and
  // Draw, so they should be quick.
  uint64_t v = static_cast<uint32_t>(f.count);
  v = v * 31 + static_cast<uint64_t>(batchRunning_);
  v = v * 31 + (batchHover_ ? 1 : 0);
  v = v * 31 + (folderHover_ ? 1 : 0);
  v = v * 31 + static_cast<uint64_t>(settingsState_ & 0xFF);
  v = v * 31 + (seenPointer_ ? 1 : 0);
  v = v * 31 + ((updateFound && updateFound()) ? 1 : 0);
  v = v * 31 + static_cast<uint64_t>(x_ & 0xFFFF);
  v = v * 31 + static_cast<uint64_t>(y_ & 0xFFFF);
  for (int64_t n :
       {f.target, f.tokens, f.budget, static_cast<int64_t>(f.stoppedBy), static_cast<int64_t>(f.tokensEstimated),
        static_cast<int64_t>(f.waitingSaves), static_cast<int64_t>(f.keptAwake)})
    v = v * 1000003 + static_cast<uint64_t>(n);
  // The shift by one maps -1 (none) to 0 and the shelves to 1..3.
  v = v * 31 + static_cast<uint64_t>(shelfHover_ + 1);
  for (int i = 0; setAsideCount && i < kShelves; ++i) v = v * 31 + static_cast<uint32_t>(setAsideCount(i));
  if (notice) v = v * 31 + std::hash<std::string>()(notice());
  return v;
}

void DailyCounterPanel::Hover(int x, int y, bool leftHeld) {
  // However the step below ends, a change of what the panel shows marks it.
  struct MarkOnChange {
    const DailyCounterPanel& panel;
    // Being a destructor, it runs on each return path of Hover, after click handlers have changed
    // the state. The area starts at window x 0 because the settings button stays there when the
    // panel is dragged.
    ~MarkOnChange() {
      if (panel.ShownState() != panel.drawnState_) Damage().MarkDirty(0, 0, panel.x_ + kWidth + 1, panel.windowHeight_);
    }
  } mark{*this};
  InputState& in = Input();
  batchHover_ = folderHover_ = false;
  shelfHover_ = -1;
  settingsState_ = 0;
  if (!leftHeld && pressActive_) pressActive_ = dragging_ = false;  // the release went elsewhere

  // A stop asked for is done once engine 1 has finished its article.
  const bool batchOn = Current().batchOn;
  // batchRunning_ trails the request: after a stop it stays 1 while engine 1 is busy, which keeps
  // the stop image up.
  if (batchRunning_ && !batchOn && Engine1Idle()) batchRunning_ = 0;
  // Batch writing started again by itself (a new day after a limit stopped it).
  if (!batchRunning_ && batchOn) batchRunning_ = 1;

  // Stands after the batch update, so the button follows the writing core even when the pointer is
  // elsewhere.
  if (x < 0 || y < 0) return;
  seenPointer_ = true;
  // A press that began on another panel and slid in here is not taken over. Clearing moved_ lets
  // Drag judge the new press afresh.
  if (leftHeld && !pressActive_ && in.pressTarget == Id()) {
    pressActive_ = true;
    moved_ = false;
  }
  const bool click = in.released && !leftHeld && in.pressTarget == Id();

  if (OnSettings(x, y)) {
    settingsState_ = leftHeld ? 2 : 1;
    if (click && !dragging_) {
      // Cleared before the hook runs: the menu it opens reads the same released flag and would
      // otherwise take this click as its own.
      in.released = 0;  // the click is used
      settingsState_ = 2;
      if (onSettings) onSettings(x, y);
    }
    return;
  }

  if (x >= BatchButtonX() && x < BatchButtonX() + 20 && y >= BatchButtonY() && y < BatchButtonY() + 19) {
    batchHover_ = true;
    if (click) {
      in.released = 0;
      // batchRunning_ is left at 1 here; the check near the top of Hover clears it once the engine
      // is idle. A second click while stopping therefore asks for a stop again, not a start.
      if (batchRunning_ == 1) {
        if (setBatchWriting) setBatchWriting(false);  // running articles finish; no new one starts
      } else {
        // Set at once so the stop image appears without delay. If the request does not take hold,
        // the next Hover with an idle engine returns it to 0.
        batchRunning_ = 1;
        if (setBatchWriting) setBatchWriting(true);
      }
    }
  } else if (x >= FolderButtonX() && x < FolderButtonX() + 20 && y >= FolderButtonY() && y < FolderButtonY() + 19) {
    folderHover_ = true;
    if (click) {
      in.released = 0;
      // The click is used up even when no folder is set, and a failed opening is not reported.
      if (!dayFolder_.empty() && HasPlatform()) (void)Sys().OpenInShell(dayFolder_);
    }
  } else {
    // Before the first draw the rectangles have zero size and contain no point, so no shelf can be
    // hit.
    for (int i = 0; setAsideCount && i < kShelves; ++i) {
      if (!shelfRects_[i].Contains(x, y)) continue;
      shelfHover_ = i;
      if (click) {
        in.released = 0;
        const std::string folder = setAsideFolder ? setAsideFolder(i) : std::string();
        if (!folder.empty() && HasPlatform()) (void)Sys().OpenInShell(folder);
      }
      break;
    }
  }
}

// A press in the top 60 pixels drags the panel; the shell reports the moves.
void DailyCounterPanel::Drag(int dx, int dy, const MouseMsg& /*msg*/) {
  if (!moved_) {
    // The first move of this press: where the press was decides.
    const int px = Input().pressX, py = Input().pressY;
    // Setting pressActive_ here matters when a move arrives before Hover has seen the press: Hover
    // would otherwise clear moved_, and the start would be judged again.
    pressActive_ = moved_ = true;
    // Decided once per press because the panel moves under it. A press at y 50 is in the zone with
    // y_ = 1 (rows 1 to 60), but would fall outside once y_ reached 51.
    dragging_ = px >= x_ && px < x_ + kWidth && py >= y_ && py < y_ + kDragZone;
  }
  if (!dragging_) return;
  x_ += dx;
  y_ += dy;
}

void DailyCounterPanel::EndPress(const MouseMsg& /*msg*/) {
  // The flags are tested before the next line clears them. Drag moves only x_ and y_, so listTop_
  // keeps its old value until this call.
  if (dragging_ && moved_) PlaceInner();  // the inner positions and the table entry follow
  pressActive_ = dragging_ = moved_ = false;
}

// The wheel and keys change nothing on the console.
void DailyCounterPanel::Wheel(int /*delta*/) {}
void DailyCounterPanel::Key(int /*code*/) {}

}  // namespace kv
