// [SECTION] opening and layout
// [SECTION] keys
// [SECTION] apply rules
// [SECTION] pointer
// [SECTION] drawing
// [SECTION] clipboard
#include "ui/boxes/dialog_box.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "ai/engine_cycle.h"
#include "ai/usage_meter.h"
#include "ai/writing_state.h"
#include "board/panel_stack.h"
#include "board/text_box.h"
#include "board/text_model.h"
#include "gfx/resources.h"
#include "gfx/theme.h"
#include "gfx/theme_colors.h"
#include "platform/encoding.h"
#include "platform/frame_damage.h"
#include "platform/platform.h"
#include "ui/boxes/price_box.h"
#include "ui/boxes/service_box.h"
#include "ui/stats_view.h"
#include "ui/ui_state.h"

namespace kv {

namespace {

// Sources are UTF-8; everything the program draws or stores is GBK.
std::string G(std::string_view utf8) { return Utf8ToGbk(utf8); }

// Counted per byte: a two-byte character takes 14 pixels, and a caret at byte index 3 stands 21
// pixels right of the field's x.
constexpr int kAdvance = 7;          // fixed advance of the field text
constexpr int kColumnWidth = 7;      // width of "a" in the 14-pixel Song face the caret uses
constexpr int kMiddleDotCode = 183;  // a key code that stands for the middle dot A1 A4

// Half-open: with l = 10 and w = 5, x = 14 is inside and x = 15 is not.
bool Inside(int x, int y, int l, int t, int w, int h) { return x >= l && x < l + w && y >= t && y < t + h; }

// GBK trail bytes overlap the ASCII letters, so BoxKey has to ask this before it takes a code for
// a plain character.
bool IsTrailByte(int code) { return code >= 0x40 && code <= 0xFE && code != 0x7F; }

// Indexes into background_: ReloadImages fills the slots and DrawBox picks one by box type.
enum { kImgCase, kImgLock, kImgResize, kImgWhile };

}  // namespace

// The open type is held here and in `type`. Opening and Close set both, and the handlers take
// kBoxNone in either one as closed.
int& OpenBoxType() { return Ui().openBoxType; }

// ---------------------------------------------------------------------------------
// [SECTION] opening and layout
// ---------------------------------------------------------------------------------

void DialogBox::WindowSize(int* w, int* h) const {
  *w = 0;
  *h = 0;
  // Without the hook the size stays 0 x 0, and PlaceAtAnchor then leaves the anchor unclamped.
  if (hooks_.windowSize) hooks_.windowSize(w, h);
}

void DialogBox::PlaceAtAnchor(int width, int height) {
  int ax = 0, ay = 0;
  if (hooks_.anchor) hooks_.anchor(&ax, &ay);
  int w, h;
  WindowSize(&w, &h);
  // The anchor is where the user last clicked; keep the whole box (its OK and close
  // buttons included) inside the window.
  if (w > 0 && h > 0) {
    // With w = 800 and width = 267, an anchor at 700 moves to 533. The max comes last, so in a
    // window smaller than the box the left and top edges stay visible.
    ax = std::max(0, std::min(ax, w - width));
    ay = std::max(0, std::min(ay, h - height));
  }
  left = ax;
  top = ay;
  right = ax + width;
  bottom = ay + height;
}

void DialogBox::Layout(bool opening) {
  int W, H;
  WindowSize(&W, &H);
  // Cleared first, because the unlock box sets neither and must not inherit the buttons of the box
  // before it.
  hasOk = hasClose = false;
  switch (type) {
    case kBoxNewFragment:
      if (opening) {
        // The anchor is read on opening. A later layout centres this box instead, since the mouse
        // may have moved on: 133 and 66 are half of 267 and 132, rounded down.
        PlaceAtAnchor(267, 132);
      } else {
        left = W / 2 - 133;
        top = H / 2 - 66;
        right = left + 267;
        bottom = top + 132;
      }
      fields[0].x = left + 26;
      fields[0].y = top + 50;
      hasOk = true;
      okX = left + 83;
      okY = top + 87;
      break;
    case kBoxUnlock:
      left = W / 2 - 117;
      // With H = 765 the box runs from 350 + 49 = 399 to 350 + 81 = 431, and its text starts at
      // 408.
      top = (H - 65) / 2 + 49;
      right = W / 2 + 117;
      bottom = (H - 65) / 2 + 81;
      fields[0].x = W / 2 - 109;
      fields[0].y = (H - 65) / 2 + 58;
      break;
    case kBoxWindowSize:
      left = W / 2 - 127;
      top = H / 2 - 90;
      right = W / 2 + 128;
      bottom = H / 2 + 90;
      fields[0].x = left + 62;
      fields[0].y = top + 56;
      fields[1].x = left + 146;
      fields[1].y = top + 56;
      hasOk = true;
      okX = W / 2 - 50;
      okY = H / 2 + 45;
      break;
    case kBoxDailyTarget:
      if (opening) {
        PlaceAtAnchor(363, 142);
      } else {
        // Stays where it was, pulled back inside a smaller window.
        int ax = left, ay = top;
        left = std::max(0, std::min(ax, W - 363));
        top = std::max(0, std::min(ay, H - 142));
        right = left + 363;
        bottom = top + 142;
      }
      fields[0].x = left + 36;
      fields[0].y = top + 89;
      hasOk = true;
      okX = left + 230;
      okY = top + 80;
      break;
    default: break;
  }
  // The unlock box gets no close button, in line with BoxKey ignoring Escape there: Apply closes
  // it once the password is accepted.
  if (type != kBoxUnlock && type != kBoxNone) {
    hasClose = true;
    closeX = right - 47;
    closeY = top + 2;
  }
  messageX = left + 4;
  messageY = top + 50;
}

bool DialogBox::OpenOwnBox(int boxType) {
  // False sends OpenBox on to the other types. The two boxes handled here lay out, draw and handle
  // input in objects of their own, made at the first opening and kept for later ones.
  if (boxType != kBoxPrices && boxType != kBoxStats) return false;
  int w, h;
  WindowSize(&w, &h);
  type = boxType;
  value = 0;
  fieldCount = 0;
  hasOk = hasClose = false;
  if (boxType == kBoxPrices) {
    if (!prices_) prices_ = std::make_shared<PriceBox>();
    prices_->workDir = hooks_.workDir;
    prices_->blinkPhase = hooks_.blinkPhase;
    prices_->Open(w, h);
  } else {
    // What the statistics read: the ledger's folder and the day folders of the
    // writing state, the frame's reading of the clock and the prices in use.
    if (!stats_) stats_ = std::make_shared<StatsView>();
    WritingState& ws = Writing();
    StatsView::Source source;
    {
      // Held just for copying the folder; the block ends before CurrentPrices is called with the
      // same usage object.
      std::lock_guard<std::mutex> lock(ws.usage.ledgerMutex);
      source.usageFolder = ws.usage.folder;
    }
    source.textPath = ArticleTextPath(ws);
    source.now = ws.local;
    source.prices = CurrentPrices(ws.usage);
    stats_->Open(w, h, source);
  }
  // Needs `type` and the box object set above, as PlaceOwnBox chooses the object by type.
  PlaceOwnBox();
  OpenBoxType() = type;
  Damage().MarkDirty();
  return true;
}

void DialogBox::PlaceOwnBox() {
  int w, h;
  WindowSize(&w, &h);
  if (type == kBoxPrices) {
    // The box works out its own place; the edges copied below keep this object's rectangle in step
    // with it.
    prices_->Layout(w, h);
    left = prices_->left;
    top = prices_->top;
    right = left + PriceBox::kWidth;
    bottom = top + PriceBox::kHeight;
  } else {
    stats_->Layout(w, h);
    left = stats_->left;
    top = stats_->top;
    right = left + StatsView::kWidth;
    bottom = top + StatsView::kHeight;
  }
}

void DialogBox::OpenBox(int boxType, int boxValue, int fragmentKind) {
  // Types are tried in turn: prices and statistics, then the service box, then the four boxes with
  // text fields. An unknown type returns before anything is changed, so a box already open stays
  // as it is.
  if (OpenOwnBox(boxType)) return;
  if (boxType == kBoxService) {
    if (!service_) service_ = std::make_shared<ServiceBox>();
    service_->workDir = hooks_.workDir;
    service_->blinkPhase = hooks_.blinkPhase;
    int w, h;
    WindowSize(&w, &h);
    type = kBoxService;
    value = boxValue;
    fieldCount = 0;
    hasOk = hasClose = false;
    service_->Open(w, h);
    left = service_->left;
    top = service_->top;
    right = left + ServiceBox::kWidth;
    bottom = top + ServiceBox::kHeight;
    OpenBoxType() = type;
    Damage().MarkDirty();
    return;
  }
  if (boxType != kBoxNewFragment && boxType != kBoxUnlock && boxType != kBoxWindowSize && boxType != kBoxDailyTarget)
    return;
  type = boxType;
  value = boxValue;
  kind = boxType == kBoxNewFragment ? fragmentKind : 0;
  takesText = true;
  fieldCount = boxType == kBoxWindowSize ? 2 : 1;
  // The limits include the terminator: 5 leaves four digits for a window side, 20 leaves 19 bytes
  // for a password.
  const int maxBytes = boxType == kBoxNewFragment  ? 30
                       : boxType == kBoxUnlock     ? 20
                       : boxType == kBoxWindowSize ? 5
                                                   : 24;
  // Empties the second field as well, so no text from an earlier box turns up in the size box.
  for (auto& f : fields) f.Reset(maxBytes);
  focus = 0;
  allSelected = 0;
  okHover = closeHover = 0;
  message = -1;
  // A lead byte left waiting from earlier would otherwise swallow the first key typed here.
  pendingLead_ = -1;
  // Reads `type` and writes the field positions, so it follows both the type and the resets above.
  Layout(true);
  ReloadImages(CurrentTheme());
  OpenBoxType() = type;
  Damage().MarkDirty();
}

void DialogBox::RelayoutBox() {
  if (OpenBoxType() == kBoxNone || type == kBoxNone) return;
  // Repositioning leaves the text, caret and selection alone; these boxes and the service box do
  // their own layout.
  if (OwnBoxOpen()) {
    PlaceOwnBox();
    return;
  }
  if (type == kBoxService) {
    int w, h;
    WindowSize(&w, &h);
    service_->Layout(w, h);
    left = service_->left;
    top = service_->top;
    right = left + ServiceBox::kWidth;
    bottom = top + ServiceBox::kHeight;
    return;
  }
  Layout(false);
  // Makes ReloadImages load again even when the theme is unchanged; otherwise it would return
  // early.
  imageTheme_ = -1;
  ReloadImages(CurrentTheme());
}

void DialogBox::Close() {
  // Must come before `type` is cleared below, since the type tells which object to close.
  if (type == kBoxStats && stats_) stats_->Close();
  if (type == kBoxService && service_) service_->Close();
  OpenBoxType() = kBoxNone;
  Damage().MarkDirty();
  // A drag that went on inside the box ends with it.
  Input().dragState = kDragNone;
  type = kBoxNone;
  pendingLead_ = -1;
  okHover = closeHover = 0;
}

void DialogBox::ReloadImages(int theme) {
  // Repeated openings under one theme reuse the images already loaded.
  if (theme == imageTheme_) return;
  imageTheme_ = theme;
  const std::string prefix = ThemePrefix(theme);
  background_[kImgCase] = LoadResourceImage(prefix + "NEWBOX_CASE");
  background_[kImgLock] = LoadResourceImage(prefix + "NEWBOX_LOCK");
  background_[kImgResize] = LoadResourceImage(prefix + "NEWBOX_RESIZE");
  background_[kImgWhile] = LoadResourceImage(prefix + "NEWBOX_WHILE");
  // Index 0 is the plain picture and 1 the hovered one; DrawBox chooses by okHover and closeHover.
  ok_[0] = LoadResourceImage(prefix + "NEWBOX_YES_0");
  ok_[1] = LoadResourceImage(prefix + "NEWBOX_YES_1");
  close_[0] = LoadResourceImage(prefix + "NEWBOX_NO_0");
  close_[1] = LoadResourceImage(prefix + "NEWBOX_NO_1");
}

// ---------------------------------------------------------------------------------
// [SECTION] keys
// ---------------------------------------------------------------------------------

void DialogBox::InsertChar(int code) {
  BoxField& f = Focused();
  // A selection spans the whole text, so the typed character replaces all of it. In a full field
  // without a selection the character is dropped.
  if (allSelected) {
    f.Clear();
    allSelected = 0;
  }
  f.InsertByte(static_cast<char>(code));
}

void DialogBox::Paste() {
  TextBlock block = GetClipboardText();
  // Without clipboard text both the field and its selection stay as they are.
  if (block.status != 1) return;
  // At most 255 bytes, never half a character; line breaks and other control bytes
  // cannot stand in a one-line field.
  std::string_view raw(block.text);
  raw = raw.substr(0, GbkWholeFitLength(raw, 255));
  // The trail byte of a valid pair is at least 0x40, so dropping bytes below 0x20 does not tear a
  // character apart.
  std::string clean;
  for (char c : raw)
    if (static_cast<unsigned char>(c) >= 0x20) clean.push_back(c);
  BoxField& f = Focused();
  if (allSelected) {
    f.SetText(clean);
    allSelected = 0;
  } else {
    f.InsertText(clean);
  }
}

void DialogBox::BoxKey(int code) {
  if (OpenBoxType() == kBoxNone || type == kBoxNone) return;
  // These boxes and the service box get the code as it is and answer false when they want to be
  // closed. For the text fields a pending lead byte is settled first, then come new lead bytes,
  // printable codes and at last the editing commands.
  if (OwnBoxOpen()) {
    if (!(type == kBoxPrices ? prices_->Key(code) : stats_->Key(code))) Close();
    return;
  }
  if (type == kBoxService) {
    if (!service_->Key(code)) Close();
    return;
  }
  BoxField& f = Focused();

  // A two-byte character arrives as its lead byte, then its trail byte.
  if (pendingLead_ >= 0) {
    // Example: 183 then 0xA2 inserts the pair B7 A2. 183 then 'a' inserts the middle dot, and 'a'
    // goes on below as a key of its own. The pending byte is cleared before the test, so it is
    // used once.
    const int lead = pendingLead_;
    pendingLead_ = -1;
    // After a lone 183 only a trail of the common range (A1..FE) makes a character;
    // an ASCII-range byte there is far more likely a letter typed after a middle dot.
    if (IsTrailByte(code) && (lead != kMiddleDotCode || code >= 0xA1)) {
      if (allSelected) {
        f.Clear();
        allSelected = 0;
      }
      f.InsertPair(static_cast<char>(lead), static_cast<char>(code));
      return;
    }
    // No trail came: a lone 183 was the middle dot; any other lone lead is dropped.
    if (lead == kMiddleDotCode) {
      if (allSelected) {
        f.Clear();
        allSelected = 0;
      }
      f.InsertPair('\xA1', '\xA4');
    }
  }
  if (code >= 0x81 && code <= 0xFE) {
    // 183 is also the lead byte of many common characters (B7 A2 is "发"), so it is
    // the middle dot only when no trail byte follows it.
    pendingLead_ = code;
    return;
  }
  if (code >= 32 && code <= 127) {
    InsertChar(code);
    return;
  }
  // Positive codes are control characters: 1, 3 and 22 are Ctrl+A, Ctrl+C and Ctrl+V, 9 is Tab, 13
  // Enter and 27 Escape. The negative ones are the editing keys without a character.
  switch (code) {
    case 8:
      if (allSelected) {
        f.Clear();
        allSelected = 0;
      } else {
        f.Backspace();
      }
      break;
    case -1:
      if (allSelected) {
        f.Clear();
        allSelected = 0;
      } else {
        f.Delete();
      }
      break;
    case -6:
      // The caret moves from where it stood, not from an edge of the selection, which is simply
      // dropped.
      f.Left();
      allSelected = 0;
      break;
    case -7:
      f.Right();
      allSelected = 0;
      break;
    case -2:
      f.Home();
      allSelected = 0;
      break;
    case -3:
      f.End();
      allSelected = 0;
      break;
    case 1:
      // 2 marks a selection made by key, 1 one made by a press in BoxPress. The tests here ask
      // just for nonzero.
      if (f.length > 0) allSelected = 2;
      break;
    case 3:
      // Keeps the typed password off the clipboard. Elsewhere the whole text is copied, as a
      // selection has no smaller extent.
      if (allSelected && type != kBoxUnlock) {
        TextBlock block;
        block.status = 1;
        block.text.assign(f.View());
        block.length = f.length;
        SetClipboardText(block);
      }
      break;
    case 22: Paste(); break;
    case 9:
      if (type == kBoxWindowSize) {
        focus = 1 - focus;
        allSelected = 0;
      }
      break;
    case 27:
      if (type != kBoxUnlock) Close();
      break;
    case 13: Apply(); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------------
// [SECTION] apply rules
// ---------------------------------------------------------------------------------

void DialogBox::Apply() {
  // Enter in a field box and a release on its OK button both come here. The price and service
  // boxes save and stay open, and the statistics have nothing to apply.
  if (OpenBoxType() == kBoxNone || type == kBoxNone) return;
  if (type == kBoxPrices) {
    (void)prices_->Save();
    return;
  }
  if (type == kBoxStats) return;
  if (type == kBoxService) {
    (void)service_->Save();
    return;
  }
  switch (type) {
    case kBoxNewFragment: {
      const std::string name(fields[0].View());
      // With an empty name, or a frame without scenes, nothing is created and the box just closes.
      if (!name.empty() && hooks_.frameHasScenes && hooks_.frameHasScenes() && hooks_.createFragment) {
        // A full scene keeps the box open, without a message.
        if (hooks_.createFragment(name, kind) == -1) return;
      }
      Close();
      break;
    }
    case kBoxUnlock: {
      const std::string text(fields[0].View());
      // A missing hook counts as a wrong password, so the box stays shut in front of the user.
      if (hooks_.checkScenePassword && hooks_.checkScenePassword(text)) {
        // Closed before the hook runs, so a box opened by `unlocked` is not closed again here.
        Close();
        if (hooks_.unlocked) hooks_.unlocked();
      } else {
        // DrawBox turns 3 into the wrong-password line; the box and the typed text remain for
        // another try.
        message = 3;
      }
      break;
    }
    case kBoxWindowSize: {
      const long long w = ParseBoxNumber(fields[0].View());
      const long long h = ParseBoxNumber(fields[1].View());
      const WorkArea wa = HasPlatform() ? Sys().DesktopWorkArea() : WorkArea{};
      // Zero, which an empty field also gives, means the full work area on that side. Other values
      // are clamped while still long long and then narrowed: 50 becomes 300 and 9999 becomes 3840.
      const int width = w != 0 ? static_cast<int>(std::clamp(w, 300LL, 3840LL)) : wa.right - wa.left;
      const int height = h != 0 ? static_cast<int>(std::clamp(h, 300LL, 3840LL)) : wa.bottom - wa.top;
      const bool maximise = w == 0 && h == 0;
      // Closed first, so that a RelayoutBox during the resize finds no open box and returns at
      // once.
      Close();
      if (hooks_.applyWindowSize) hooks_.applyWindowSize(width, height, maximise);
      break;
    }
    case kBoxDailyTarget: {
      // An empty field stores nothing and keeps the old target, while a typed 0 is stored.
      if (fields[0].length > 0 && hooks_.dailyTargetBound && hooks_.storeDailyTarget) {
        const long long v = ParseBoxNumber(fields[0].View());
        // Too large a number wraps instead of being clamped: with a bound of 999, a typed 1500 is
        // stored as 1500 % 1000 = 500. Under a negative bound nothing is stored.
        const long long bound = hooks_.dailyTargetBound();
        // The bound comes from a file: a negative one would divide by zero or less,
        // and the largest one has no "bound + 1".
        if (bound == LLONG_MAX)
          hooks_.storeDailyTarget(v);
        else if (bound >= 0)
          hooks_.storeDailyTarget(v % (bound + 1));
      }
      Close();
      break;
    }
    default: Close(); break;
  }
}

// ---------------------------------------------------------------------------------
// [SECTION] pointer
// ---------------------------------------------------------------------------------

bool DialogBox::FieldHit(int x, int y, int* field) const {
  // `*field` may be written on a miss too, so callers use it after a true result. The unlock box
  // has no hit area.
  switch (type) {
    case kBoxNewFragment: *field = 0; return Inside(x, y, fields[0].x, fields[0].y, 225, 15);
    case kBoxDailyTarget: *field = 0; return Inside(x, y, fields[0].x, fields[0].y, 150, 15);
    case kBoxWindowSize:
      // The drawn input boxes around the two fields.
      for (int i = 0; i < 2; ++i) {
        // The text starts 6 pixels inside its drawn box. The two areas cover left + 56..119 and
        // left + 140..203, so they do not overlap.
        if (Inside(x, y, fields[i].x - 6, fields[i].y - 6, 64, 27)) {
          *field = i;
          return true;
        }
      }
      return false;
    default: return false;
  }
}

void DialogBox::BoxPress(int x, int y) {
  if (OpenBoxType() == kBoxNone || type == kBoxNone) return;
  if (OwnBoxOpen()) return;  // they act on the release
  if (type == kBoxService) {
    service_->Press(x, y);
    return;
  }
  int field = 0;
  if (!FieldHit(x, y, &field)) return;
  if (type == kBoxWindowSize) {
    // The selection belongs to the focused field. Carried over to the other one, it would let the
    // next key wipe that field's text.
    if (focus != field) allSelected = 0;
    focus = field;
    return;
  }
  // The release that follows moves the caret but keeps this selection, so after a click the next
  // typed character replaces the whole text.
  if (!allSelected) allSelected = 1;
}

void DialogBox::BoxHover(int x, int y) {
  if (OpenBoxType() == kBoxNone || type == kBoxNone) return;
  if (type == kBoxPrices) return prices_->Hover(x, y);
  if (type == kBoxStats) return stats_->Hover(x, y);
  if (type == kBoxService) {
    service_->Hover(x, y);
    return;
  }
  // The flags guard against positions left over from an earlier box. BoxRelease tests the same 100
  // x 32 and 45 x 20 areas, so sizes must change in both places.
  okHover = hasOk && Inside(x, y, okX, okY, 100, 32) ? 1 : 0;
  closeHover = hasClose && Inside(x, y, closeX, closeY, 45, 20) ? 1 : 0;
}

void DialogBox::BoxRelease(int x, int y) {
  if (OpenBoxType() == kBoxNone || type == kBoxNone) return;
  if (OwnBoxOpen()) {
    if (!(type == kBoxPrices ? prices_->Release(x, y) : stats_->Release(x, y))) Close();
    return;
  }
  if (type == kBoxService) {
    if (!service_->Release(x, y)) Close();
    return;
  }
  // The release alone decides; where the press began is not looked at.
  if (hasOk && Inside(x, y, okX, okY, 100, 32)) {
    Apply();
    return;
  }
  if (hasClose && Inside(x, y, closeX, closeY, 45, 20)) {
    Close();
    return;
  }
  // The areas below are wider than the text rectangles in FieldHit, so a click beside the text
  // also places the caret.
  bool inArea = false;
  if (type == kBoxNewFragment)
    inArea = x >= left + 18 && x <= left + 248 && y >= top + 42 && y <= top + 72;
  else if (type == kBoxDailyTarget)
    inArea = x >= left + 29 && x <= left + 211 && y >= top + 80 && y <= top + 112;
  if (!inArea) return;
  BoxField& f = fields[0];
  // With f.x = 100, a click at x = 115 gives column 2, and the caret goes behind the character
  // there: to 3 after a single byte, to 4 after a pair at bytes 2 and 3. A click in the first
  // column puts it in front of the text.
  const int c = (x - f.x) / kColumnWidth;
  if (c <= 0)
    f.caret = 0;
  else if (c >= f.length)
    f.caret = f.length;
  else
    f.caret = f.BoundaryAfter(c);
}

// ---------------------------------------------------------------------------------
// [SECTION] drawing
// ---------------------------------------------------------------------------------

void DialogBox::DrawFieldText(Painter& p, const BoxField& f, bool opaque, uint32_t color) {
  p.SetTextColor(color);
  p.SetBackgroundMode(opaque ? BackgroundMode::Opaque : BackgroundMode::Transparent);
  // Each character is placed by its byte offset, so the text keeps to the grid that the caret and
  // clicks use, whatever the font's widths. An empty field has the table 0, -1 and draws nothing.
  for (int k = 0; f.bounds[k] >= 0 && f.bounds[k + 1] >= 0; ++k) {
    const int at = f.bounds[k];
    const int len = f.bounds[k + 1] - at;
    p.Text(f.x + kAdvance * at, f.y, std::string_view(f.text + at, static_cast<size_t>(len)));
  }
  // Keeps the selection colour from showing behind texts drawn later.
  p.SetBackgroundMode(BackgroundMode::Transparent);
}

void DialogBox::DrawBox(Painter& p) {
  if (OpenBoxType() == kBoxNone || type == kBoxNone) return;
  if (type == kBoxPrices) return prices_->Draw(p);
  if (type == kBoxStats) return stats_->Draw(p);
  if (type == kBoxService) {
    service_->Draw(p);
    return;
  }
  const int img = type == kBoxNewFragment  ? kImgCase
                  : type == kBoxUnlock     ? kImgLock
                  : type == kBoxWindowSize ? kImgResize
                                           : kImgWhile;
  // The background goes first because the texts, fields and buttons are painted over it.
  p.BlitAlpha(left, top, background_[img]);

  const std::string yahei = G("微软雅黑");
  if (type == kBoxNewFragment) {
    p.SetFont(-13, 0, yahei);
    p.SetBackgroundMode(BackgroundMode::Transparent);
    p.SetTextColor(ThemeColor(kThemeText));
    p.Text(left + 8, top + 3, G("新建元素"));
  }
  if (type == kBoxWindowSize) {
    int sw = 0, sh = 0;
    if (hooks_.savedSize) hooks_.savedSize(&sw, &sh);
    char line[96];
    // The format may be GBK here: trail bytes start at 0x40, so none can look like '%' (0x25).
    std::snprintf(line, sizeof(line), G("当前: %d x %d (不填则最大化)").c_str(), sw, sh);
    p.SetFont(-13, 0, yahei);
    p.SetBackgroundMode(BackgroundMode::Transparent);
    p.SetTextColor(ThemeColor(kThemeText));
    p.Text(left + 34, top + 96, line);
  }

  // Without the hook no caret is drawn.
  const bool caretOn = hooks_.blinkPhase && hooks_.blinkPhase() == 1;
  // The selection colour; it shows just where DrawFieldText paints in opaque mode.
  p.SetBackgroundColor(0xFF9BCAEF);
  for (int i = 0; i < fieldCount; ++i) {
    const BoxField& f = fields[i];
    const bool selected = allSelected != 0 && i == focus;
    uint32_t caretColor = 0xFF1E1E1E;
    if (type == kBoxUnlock) {
      p.SetFont(14, 0, G("宋体"));
      if (f.length == 0) {
        p.SetBackgroundMode(BackgroundMode::Transparent);
        p.SetTextColor(0xFFAAAAAA);
        p.Text(f.x, f.y, G("请输入解锁密码"));
      } else {
        // Works on a copy so the password itself is untouched. Each byte becomes a star, two for a
        // two-byte character; the length is unchanged, so the caret position of the real field
        // still fits.
        BoxField stars = f;
        for (int k = 0; k < stars.length; ++k) stars.text[k] = '*';
        // The old table still pairs the bytes of two-byte characters; now each star is a
        // character.
        stars.RebuildBounds();
        DrawFieldText(p, stars, selected, 0xFFFCFCFC);
      }
      caretColor = 0xFFFCFCFC;
    } else {
      if (type == kBoxWindowSize)
        p.SetFont(14, 0, G("宋体"));
      else
        p.SetFont(16, 0, "Consolas");
      if (type == kBoxDailyTarget && f.length == 0 && hooks_.dailyTargetHint) {
        const std::string hint = hooks_.dailyTargetHint();
        p.SetBackgroundMode(BackgroundMode::Transparent);
        p.SetTextColor(0xFFC8C8C8);
        p.Text(f.x, f.y, hint.substr(0, GbkWholeFitLength(hint, 31)));
      }
      DrawFieldText(p, f, selected, 0xFF1E1E1E);
    }
    if (i == focus) {
      const int cx = f.x + kAdvance * f.caret;
      // Reported in both blink phases: the input method needs the caret's place, and the area must
      // be repainted when the caret goes as well as when it comes.
      ReportFocusedCaret(TextInputRect{true, cx, f.y, kAdvance, 16});
      Damage().MarkBlinking(cx, f.y, cx + 2, f.y + 15);
      // The input method's composition at the caret, underlined, in the field's
      // font; a password's is not shown. Its cursor stands in for the caret.
      const Composition& c = CurrentComposition();
      if (!c.text.empty()) {
        if (type != kBoxUnlock) {
          const int w = p.TextWidth(c.text);
          p.SetFillColor(0xFFFFFFFF);
          // Covers the field text behind the caret, which is not moved aside; 2 pixels more leave
          // room for the cursor at the end.
          p.Bar(cx, f.y, cx + w + 2, f.y + 16);
          p.SetBackgroundMode(BackgroundMode::Transparent);
          p.SetColor(0xFF1E1E1E);
          p.Text(cx, f.y, c.text);
          p.Line(cx, f.y + 15, cx + w, f.y + 15);
          // The cursor is a byte offset and must not exceed the text's size, as substr throws
          // beyond the end.
          const int cur = cx + p.TextWidth(std::string_view(c.text).substr(0, static_cast<size_t>(c.cursor)));
          Damage().MarkBlinking(cur, f.y, cur + 2, f.y + 15);
          if (caretOn) {
            p.Line(cur, f.y, cur, f.y + 15);
            p.Line(cur + 1, f.y, cur + 1, f.y + 15);
          }
        }
        // Skips the field's own caret, in the unlock box too, where nothing of the composition is
        // drawn.
        continue;
      }
    }
    if (caretOn && i == focus) {
      const int cx = f.x + kAdvance * f.caret;
      p.SetColor(caretColor);
      p.Line(cx, f.y, cx, f.y + 15);
      p.Line(cx + 1, f.y, cx + 1, f.y + 15);
    }
  }

  if (type == kBoxUnlock && message == 3) {
    p.SetFont(-18, 0, yahei);
    p.SetBackgroundMode(BackgroundMode::Transparent);
    p.SetTextColor(0xFFFC5454);
    p.Text(messageX, messageY, G("密码不正确"));
  }
  if (hasOk) p.BlitAlpha(okX, okY, ok_[okHover ? 1 : 0]);
  if (hasClose) p.BlitAlpha(closeX, closeY, close_[closeHover ? 1 : 0]);
}

// ---------------------------------------------------------------------------------
// [SECTION] clipboard
// ---------------------------------------------------------------------------------

void SetClipboardText(const TextBlock& block) {
  if (!HasPlatform() || block.status != 1) return;
  // The smaller of the two sizes counts. A negative length becomes 0 first, since cast to size_t
  // it would turn into a huge number.
  const size_t n = std::min(block.text.size(), static_cast<size_t>(std::max(block.length, 0)));
  Sys().SetClipboardText(block.text.substr(0, n));
}

TextBlock GetClipboardText() {
  TextBlock block;
  if (!HasPlatform()) return block;
  std::string text = Sys().ClipboardText();
  if (text.empty()) return block;
  block.status = 1;
  // Taken before the move below, after which the contents of `text` are unspecified.
  block.length = static_cast<int>(text.size());
  block.text = std::move(text);
  return block;
}

}  // namespace kv
