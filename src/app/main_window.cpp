// CMainWindow: construction, the layout and image passes, hit testing and the two
// draw passes.
//
// [SECTION] construction
// [SECTION] layout
// [SECTION] writing step
// [SECTION] hit test
// [SECTION] drawing
#include "app/main_window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ai/article_checks.h"
#include "ai/article_file.h"
#include "ai/daily_limits.h"
#include "ai/engine_cycle.h"
#include "ai/service_settings.h"
#include "ai/usage_meter.h"
#include "ai/writing_options.h"
#include "ai/writing_state.h"
#include "ai/writing_step.h"
#include "app/about_box.h"
#include "app/app_state.h"
#include "app/options_tab.h"
#include "app/scene_link.h"
#include "app/themed_names.h"
#include "app/top_bar.h"
#include "app/update_notice.h"
#include "board/context_menu.h"
#include "board/daily_counter_panel.h"
#include "board/element_model.h"
#include "gfx/painter.h"
#include "gfx/resources.h"
#include "gfx/theme.h"
#include "gfx/theme_colors.h"
#include "platform/clock.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/frame_damage.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/sleep_inhibitor.h"
#include "storage/config.h"
#include "storage/scene_file.h"
#include "storage/scene_store.h"
#include "ui/boxes/dialog_box.h"
#include "ui/writing/engine_panel.h"
#include "ui/writing/reply_box.h"
#include "ui/writing/writing_wizard.h"

namespace kv {

// [SECTION] construction
namespace {

// The folder of the writing day `day` (made when missing), the one its articles go
// into; empty without a text folder.
std::string WritingDayFolder(int32_t day) {
  const std::string& text = App().textPath;
  if (text.empty() || day == 0) return {};
  return MakeDayFolder(Writing(), text, day);
}

}  // namespace

CMainWindow::CMainWindow() {
  AppState& app = App();
  const int w = app.windowWidth, h = app.windowHeight;

  // A new main window starts with a clean panel stack and click state, and shows
  // everything in its first frame.
  ResetPanelStack();
  Damage().Reset();
  Input() = InputState{};

  // 1. View mode from the scene, unlocked, and the limits of the stores.
  app.viewMode = SceneViewModeByte() == 0 ? 0 : 1;
  // The scene's writing options, so that the prompts carry the user's lists; a
  // scene without "qaa.bin" opens in the wizard.
  {
    int optionsView = 1;
    LoadWritingOptions(&optionsView);
    if (optionsView == 0) app.viewMode = 0;
  }
  locked_ = 0;
  Config().dailyTargetBound = 9999;
  BeginElementModel(static_cast<int>(SceneHeader().currentScene));
  ElementModel().windowSize = [](int* ww, int* hh) {
    *ww = App().windowWidth;
    *hh = App().windowHeight;
  };

  // 2. The objects, in this order.
  optionsTab_ = std::make_unique<OptionsTab>();
  topBar_ = std::make_unique<TopBar>(*this, w);
  topBar_->SetTitle(SceneWindowTitle());
  daily_ = std::make_unique<DailyCounterPanel>(w, h, SceneDailyPanelOpen());
  about_ = std::make_unique<AboutBox>(w, h);
  update_ = std::make_unique<UpdateNotice>(w, h);
  engine1_ = std::make_unique<EnginePanel>(1);
  reply1_ = std::make_unique<ReplyBox>(1, *engine1_);
  engine2_ = std::make_unique<EnginePanel>(2);
  reply2_ = std::make_unique<ReplyBox>(2, *engine2_);
  // The console's settings button and badge, the reply boxes' caret blink.
  daily_->updateFound = [] { return App().newerVersion; };
  daily_->onSettings = [this](int x, int y) {
    SetInteractionMode(InteractionMode::kMenu);
    ViewSetLastMouse(x, y);
    menu_->OpenMenu(kHitTopBar, -319, -407, -1);
  };
  reply1_->blinkPhase = reply2_->blinkPhase = [] { return App().blinkPhase.load(); };
  engine1_->SetReplyBox(reply1_.get());
  engine2_->SetReplyBox(reply2_.get());
  // Articles go into the day folders under the text folder; the console shows the
  // writing day's count and forwards its batch button, which waits for engine 1.
  SetTextPath(Writing(), app.textPath);
  daily_->engine1Idle = [] { return EngineChannelFree(Writing().EngineAt(1)); };
  daily_->setBatchWriting = [](bool on) { SetBatchWriting(Writing(), on); };
  daily_->onStats = [this] { box_->OpenBox(kBoxStats, 0, 0); };
  daily_->figures = [] {
    WritingState& w = Writing();
    DailyCounterPanel::Figures f;
    f.target = Config().dailyTarget;
    f.tokens = TodayTokens(w.usage, w.day);
    f.tokensEstimated = TodayTokensEstimated(w.usage, w.day);
    f.budget = CurrentDailyTokenBudget(w);
    const LimitReason why = w.limits.resumeNextDay ? w.limits.stoppedBy : LimitReason::None;
    f.stoppedBy = why == LimitReason::Target        ? 1
                  : why == LimitReason::Budget      ? 2
                  : why == LimitReason::MoneyBudget ? 3
                                                    : 0;
    f.cost = TodayCost(w.usage, w.day);
    f.moneyBudget = DailyMoneyBudget(w.usage);
    f.runLine = w.usage.runs.lastLine;
    f.count = w.dailyCount;
    f.batchOn = BatchState(w);
    f.waitingSaves = w.saves.Waiting();
    f.keptAwake = BatchWritingOn(w) && Inhibitor().Held();
    return f;
  };
  LayoutEngines(w, h);
  menu_ = std::make_unique<ContextMenu>(MenuHooksForWindow());
  badge_.image = LoadResourceImage("AUTOMENU_POINTU");
  badge_.state[0] = badge_.state[1] = 0;
  if (daily_->OpenAtStart() && PanelIndex(kPanelDaily) == kUnset) (void)OpenPanel(kPanelDaily);

  BoxHooks hooks = DefaultBoxHooks();
  hooks.windowSize = [](int* ww, int* hh) {
    *ww = App().windowWidth;
    *hh = App().windowHeight;
  };
  hooks.anchor = [](int* x, int* y) { ViewLastMouse(x, y); };
  hooks.blinkPhase = [] { return App().blinkPhase.load(); };
  hooks.workDir = [] { return App().workDir; };
  hooks.unlocked = [this] { Unlock(); };
  hooks.applyWindowSize = [this](int ww, int hh, bool maximise) { ApplyWindowSize(ww, hh, maximise); };
  hooks.savedSize = [](int* ww, int* hh) {
    *ww = App().savedWidth;
    *hh = App().savedHeight;
  };
  box_ = std::make_unique<DialogBox>(std::move(hooks));
  engineButtons_ = std::make_unique<EngineButtons>();
  // The wizard loads the scene's writing options; without "qaa.bin" the view mode
  // drops to 0 and the wizard shows.
  SetViewModeHook([](int viewMode) { App().viewMode = viewMode; });  // a finished wizard
  wizard_ = std::make_unique<WritingWizard>(w, h, &app.viewMode);
  about_->restoreFocus = [this] { RestoreFocusAfterClose(); };
  update_->restoreFocus = [this] { RestoreFocusAfterClose(); };

  // 3. The writing day, from one reading of the clock: the writing state opens it
  // (the near-copy memory of the last days is read now; an index that had to be
  // rebuilt is logged) and the console's folder button opens its folder. Under the
  // count, the day's articles set aside by reason; a click on one opens its
  // subfolder.
  (void)NewWritingDay(Writing(), DateNumber(Sys().Now()));
  daily_->SetDayFolder(WritingDayFolder(Writing().day));
  daily_->setAsideCount = [](int shelf) { return Guard().SetAsideCount(static_cast<ArticleShelf>(shelf + 1)); };
  daily_->notice = [] { return Guard().LastNotice(); };
  daily_->setAsideFolder = [](int shelf) {
    if (Guard().DayFolder().empty()) return std::string();
    MakeFolder(Guard().DayFolder());
    std::string folder = Guard().DayFolder() + "/" + Utf8ToGbk(ShelfFolderUtf8(static_cast<ArticleShelf>(shelf + 1)));
    MakeFolder(folder);  // an empty shelf opens as an empty folder
    return folder;
  };

  // 4. A scene with a password starts locked behind the unlock box.
  if (SceneHasPassword()) {
    locked_ = 1;
    box_->OpenBox(kBoxUnlock, 0, 0);
  }

  // 5. Layout.
  Relayout(w, h);

  // 6. The default panels: both engine panels, then both reply boxes.
  for (int id : {kPanelEngine1, kPanelEngine2, kPanelReply1, kPanelReply2}) {
    (void)OpenPanel(id);
    BringToFront(id);
  }
  engine1_->SetShown(true);
  engine2_->SetShown(true);
  SceneMarkEnginePanelsShown();
  Input().keyboardFocus = kPanelReply2;
  Input().previousFocus = kPanelReply1;

  // 7. Both engine panels start with the name of a new article.
  const std::string fresh = Utf8ToGbk("新内容");
  engine1_->SetName(fresh);
  engine2_->SetName(fresh);
}

// What the day's limits did this frame reaches the console: a new day's folder, a
// stop or a restart in the log, the column drawn again.
void CMainWindow::AfterLimitStep(const WritingReport& report) {
  const WritingState& w = Writing();
  if (report.newDay) {
    // Midnight: the folder button opens the new day's folder; the count and the
    // set-aside counts are the new day's.
    daily_->SetDayFolder(WritingDayFolder(w.day));
    Damage().MarkDirty();
  }
  switch (report.limit) {
    case LimitEvent::None: return;
    case LimitEvent::Stopped:
      KV_LOG_INFO("batch writing stopped: the day's %s is reached",
                  w.limits.stoppedBy == LimitReason::Target ? "article target" : "token budget");
      break;
    case LimitEvent::NewDay: break;
    case LimitEvent::Restarted: KV_LOG_INFO("batch writing starts again on a new day"); break;
  }
  Damage().MarkDirty(0, 0, DailyCounterPanel::kWidth + 1, App().windowHeight);
}

CMainWindow::~CMainWindow() {
  SaveSceneState();
  ElementModel().windowSize = nullptr;
}

void CMainWindow::SaveSceneState() {
  SceneStoreOnClose();
  StoreViewState(0, ElementModel().currentScene);
}

Panel* CMainWindow::PanelById(int id) {
  switch (id) {
    case kPanelAbout: return about_.get();
    case kPanelUpdate: return update_.get();
    case kPanelDaily: return daily_.get();
    case kPanelEngine1: return engine1_.get();
    case kPanelEngine2: return engine2_.get();
    case kPanelReply1: return reply1_.get();
    case kPanelReply2: return reply2_.get();
    default: return nullptr;
  }
}

// [SECTION] layout

void CMainWindow::LayoutEngines(int width, int height) {
  engine1_->PlaceAt(358);
  engine1_->Layout(width, height);
  reply1_->Layout(width, height);
  engine2_->PlaceAt(reply1_->Right());
  engine2_->Layout(width, height);
  reply2_->Layout(width, height);
}

// The layout points and the grip corner, reset together by every layout pass.
void CMainWindow::ResetLayoutValues(int width, int height) {
  layoutAX_ = 0;
  layoutAY_ = kTopBarHeight;
  layoutBX_ = 0;
  layoutBY_ = 80;
  gripX_ = width - 16;
  gripY_ = height - 16;
}

void CMainWindow::Relayout(int width, int height) {
  ResetLayoutValues(width, height);
  canvas_ = Image(width > 0 ? width : 0, height >= 0 ? height + 1 : 0, ThemeColor(kThemeBoard));
  ReloadImages(width);
  loadedTheme_ = CurrentTheme();
  Damage().MarkDirty();
}

void CMainWindow::ReloadImages(int width) {
  const int height = App().windowHeight;
  if (!gripImagesLoaded_) {
    for (int t = 0; t < 4; ++t) gripImages_[t] = LoadNamed(kResizeGripNames[t]);
    helpBack_ = LoadNamed(kHelpBackName);
    helpLayer_ = Image();  // laid again over the board colour at the next frame
    gripImagesLoaded_ = true;
  }
  daily_->Layout(width, height);
  daily_->LoadImages();
  LayoutEngines(width, height);
  for (Panel* p : {static_cast<Panel*>(engine1_.get()), static_cast<Panel*>(engine2_.get()),
                   static_cast<Panel*>(reply1_.get()), static_cast<Panel*>(reply2_.get())}) {
    p->LoadImages();
  }
  if (loadedTheme_ != CurrentTheme()) {
    about_->LoadImages();
    update_->LoadImages();
    box_->ReloadImages(CurrentTheme());
    menu_->LoadMenuImages();
  }
  topBar_->Layout(width);
  topBar_->LoadImages();
  optionsTab_->Reset();
  optionsTab_->LoadImages();
  engineButtons_->Recompute(optionsTab_->X(), optionsTab_->Y());
  wizard_->Layout(width, height);
}

void CMainWindow::EnterSizeView(int width, int height) {
  ResetLayoutValues(width, height);
  canvas_.Resize(width > 0 ? width : 0, height >= 0 ? height + 1 : 0, ThemeColor(kThemeBoard));
  Damage().MarkDirty();
}

void CMainWindow::RebuildAtSize(int width, int height) {
  Relayout(width, height);
  if (OpenBoxType() != kBoxNone) box_->RelayoutBox();
}

void CMainWindow::RelayoutPanels() {
  const int w = App().windowWidth, h = App().windowHeight;
  daily_->Layout(w, h);
  LayoutEngines(w, h);
  wizard_->Layout(w, h);
}

void CMainWindow::ApplyWindowSize(int width, int height, bool maximise) {
  AppState& app = App();
  const WorkArea wa = Sys().DesktopWorkArea();
  // Never larger than the work area of the window's monitor.
  if (wa.right > wa.left && wa.bottom > wa.top) {
    width = std::min(width, wa.right - wa.left);
    height = std::min(height, wa.bottom - wa.top);
  }
  app.windowWidth = width;
  app.windowHeight = height;
  app.savedWidth = static_cast<uint16_t>(width);
  app.savedHeight = static_cast<uint16_t>(height);
  SceneStoreSavedSize();
  if (maximise) {
    if (!topBar_->Maximised()) topBar_->SetMaximised(true);
    app.centred = 0;
    app.windowX = wa.left;  // the work area of the window's own monitor
    app.windowY = wa.top;
  } else {
    topBar_->SetMaximised(false);
    app.centred = -1;
    app.windowX = wa.left + (wa.right - wa.left - width) / 2;
    app.windowY = wa.top + (wa.bottom - wa.top - height) / 2;
  }
  app.runCode = kRunRebuild;
  RelayoutPanels();
}

void CMainWindow::Lock() {
  if (locked_) return;
  locked_ = 1;
  box_->OpenBox(kBoxUnlock, 0, 0);
}

// [SECTION] writing step

void CMainWindow::WritingStep() {
  // The frame reads the clock once: every step of the writing road (the day's
  // folder, count, limits, usage and article index, the engines' waits) works with
  // this one reading.
  WritingInputs in;
  in.nowMs = EngineClockMs();
  in.local = Sys().Now();
  in.date = DateNumber(in.local);
  in.dailyTarget = Config().dailyTarget;
  WritingState& writing = Writing();
  const WritingReport report = RunWritingStep(writing, in);
  AfterLimitStep(report);
  // The machine stays awake while batch writing is on: running, paused while
  // articles wait to be saved, or waiting for tomorrow after a limit stopped it.
  Inhibitor().Hold(BatchWritingOn(writing));
  // A saved (or waiting) article changes its row's title and the console's count.
  if (report.saveNews || report.savesWaiting != shownWaiting_) {
    shownWaiting_ = report.savesWaiting;
    Damage().MarkDirty();
  }
  // Only the board view shows the panels; any other view is drawn whole when the
  // board comes back.
  const bool boardShown = App().viewMode == 1 && !locked_ && App().capture != Capture::kResizeGrip;
  engine1_->AfterWritingStep(report, boardShown);
  engine2_->AfterWritingStep(report, boardShown);
}

// [SECTION] hit test

int CMainWindow::HitTest(int x, int y) const {
  const AppState& app = App();
  if (x >= kLeftColumnWidth && y < kTopBarHeight) return kHitTopBar;
  if (x > gripX_ && x < app.windowWidth && y > gripY_ && y < app.windowHeight) return kHitResizeGrip;
  if (app.viewMode == 1) {
    if (optionsTab_->Contains(x, y)) return kHitOptionsTab;
  } else {
    // The wizard covers the board: the panels under it are hidden and take nothing.
    if (wizard_->Contains(x, y)) return kHitWizard;
    return y >= kTopBarHeight ? kHitBoard : kHitTopBar;
  }
  for (int i = 0; i < PanelStackCount(); ++i) {
    const int id = PanelAt(i);
    if (PanelTable(id).Contains(x, y)) return id;
  }
  return y >= kTopBarHeight ? kHitBoard : kHitTopBar;
}

// [SECTION] drawing

bool CMainWindow::CloseReleased() const {
  return lastMouse_.kind == kMouseRelease && (lastMouse_.flags & kMouseLeft) != 0 && topBar_->CloseState() == -1;
}

// The damaged rectangles reach the window. Under the damage check the whole frame
// was drawn: what the marks would have shown is compared with it first, and a
// difference (a change nobody marked) is logged, counted and shown whole.
void CMainWindow::Present() {
  const int w = std::min(App().windowWidth, canvas_.Width());
  const int h = std::min(App().windowHeight, canvas_.Height());
  if (w <= 0 || h <= 0) return;
  // The input method's candidates stand beside the caret drawn in this frame.
  Sys().SetTextInputRect(FocusedCaret());
  if (Damage().CheckMode() && !CheckDamage(w, h)) {
    Sys().Present(canvas_.Pixels(), w, h, canvas_.Pitch());
    return;
  }
  if (frameRects_.empty()) return;
  Sys().PresentRects(canvas_.Pixels(), w, h, canvas_.Pitch(), frameRects_.data(), static_cast<int>(frameRects_.size()));
}

bool CMainWindow::CheckDamage(int w, int h) {
  if (shown_.Width() != w || shown_.Height() != h) {
    shown_ = Image(w, h, 0);
    frameRects_.assign(1, DamageRect{0, 0, w, h});
  }
  for (const DamageRect& r : frameRects_)
    for (int y = r.top; y < r.bottom; ++y)
      std::memcpy(shown_.Row(y) + r.left, canvas_.Row(y) + r.left, size_t(r.right - r.left) * 4);
  // The bounds of what differs, for the log.
  int l = w, t = h, r = -1, b = -1;
  for (int y = 0; y < h; ++y) {
    const uint32_t* a = shown_.Row(y);
    const uint32_t* c = canvas_.Row(y);
    if (std::memcmp(a, c, size_t(w) * 4) == 0) continue;
    t = std::min(t, y);
    b = y;
    for (int x = 0; x < w; ++x)
      if (a[x] != c[x]) {
        l = std::min(l, x);
        r = std::max(r, x);
      }
  }
  if (b < 0) return true;
  Damage().CountMiss();
  KV_LOG_WARN("damage check: (%d, %d) - (%d, %d) changed in a frame that did not mark it", l, t, r + 1, b + 1);
  for (int y = 0; y < h; ++y) std::memcpy(shown_.Row(y), canvas_.Row(y), size_t(w) * 4);
  return false;
}

Painter CMainWindow::FramePainter() {
  Painter p(&canvas_);
  p.SetLimit(frameLimit_.left, frameLimit_.top, frameLimit_.right, frameLimit_.bottom);
  return p;
}

void CMainWindow::DrawGrip(Painter& p) {
  p.BlitColorKey(gripX_, gripY_, gripImages_[CurrentTheme() & 3], 0xFF000000, 255);
}

void CMainWindow::DrawBorderLines(Painter& p) {
  if (App().centred == 0) return;  // a maximised window has no border
  const int w = App().windowWidth, h = App().windowHeight;
  p.SetColor(ThemeColor(kThemeBorder));
  p.Line(0, 0, w, 0);
  p.Line(0, h - 1, w, h - 1);
  p.Line(0, 0, 0, h);
  p.Line(w - 1, 0, w - 1, h);
}

void CMainWindow::DrawReplyResizeOutline(Painter& p) {
  for (ReplyBox* box : {reply1_.get(), reply2_.get()}) {
    int l, t, r, b;
    if (!box->ResizeOutline(&l, &t, &r, &b)) continue;
    p.SetColor(0xFF0A0A0A);
    p.Rectangle(l + 1, t + 1, r + 1, b + 1);
    p.SetColor(0xFFF0F0F0);
    p.Rectangle(l, t, r, b);
  }
}

void CMainWindow::DrawSizeView(Painter& p) {
  const int w = App().windowWidth, h = App().windowHeight;
  char text[64];
  std::snprintf(text, sizeof text, "%d x %d", w, h);
  p.SetBackgroundMode(BackgroundMode::Transparent);
  p.SetFont(45, 0, "Tahoma");
  p.SetColor(0xFF000000);
  p.Text(w / 2 - p.TextWidth(text) / 2, h / 2 - p.TextHeight(text) / 2, text);
  topBar_->Draw(p);
  p.SetColor(ThemeColor(kThemeOutline));
  p.Rectangle(0, 0, w, h);
  DrawGrip(p);
}

// A frame draws only when something marked the damage (see frame_damage.h), and
// then only inside the bounds of what was marked; a quiet frame costs nothing.
int CMainWindow::DrawFrame() {
  if (canvas_.Empty()) return 0;
  FrameDamage& damage = Damage();
  // What moves without a step of its own: a drag or the size view follows the
  // pointer every frame; the lock screen's clock turns with the minute.
  if (App().capture != Capture::kNone) damage.MarkDirty();
  // A new view, theme or lock shows a whole new window, whoever changed it.
  const int whole = (App().viewMode & 0xFF) | (CurrentTheme() & 0xFF) << 8 | (locked_ ? 1 : 0) << 16;
  if (whole != drawnWhole_) damage.MarkDirty();
  if (locked_) {
    const LocalTime now = Sys().Now();
    if (now.hour * 60 + now.minute != lockMinute_) damage.MarkDirty();
  }
  if (!damage.Dirty() && !damage.CheckMode()) return CloseReleased() ? -1 : 0;
  const int w = std::min(App().windowWidth, canvas_.Width());
  const int h = std::min(App().windowHeight, canvas_.Height());
  frameRects_ = damage.Take(w, h);
  drawnWhole_ = whole;
  std::vector<DamageRect> passes;
  if (damage.CheckMode()) {
    passes.push_back(DamageRect{0, 0, canvas_.Width(), canvas_.Height()});
  } else {
    passes = DrawPasses(frameRects_);
    // A frame marked whole also covers the canvas row below the window.
    for (DamageRect& pass : passes)
      if (pass == DamageRect{0, 0, w, h}) pass = DamageRect{0, 0, canvas_.Width(), canvas_.Height()};
  }

  BeginFocusedCaretFrame(!menu_->IsOpen() && OpenBoxType() == kBoxNone);
  for (const DamageRect& pass : passes) {
    frameLimit_ = pass;
    {
      Painter back = FramePainter();
      back.SetFillColor(ThemeColor(kThemeBoard));
      back.Bar(0, 0, canvas_.Width(), canvas_.Height());
    }
    Painter p = FramePainter();
    if (App().capture == Capture::kResizeGrip) {
      DrawSizeView(p);
      continue;
    }
    if (locked_) {
      DrawLockScreen();
      continue;
    }
    if (App().viewMode == 0) {
      DrawWizardView(p);
    } else {
      wizard_->ReleaseImages();
      DrawBoardView(p);
    }
    if (CloseReleased()) return -1;
    DrawGrip(p);
    DrawBorderLines(p);
    if (App().viewMode != 0) DrawReplyResizeOutline(p);
  }
  Present();
  if (locked_ && App().capture != Capture::kResizeGrip) return CloseReleased() ? -1 : 0;
  return 0;
}

int CMainWindow::QuietWaitMs() const {
  constexpr uint32_t kBlinkPeriodMs = 500;
  const AppState& app = App();
  if (Damage().Dirty() || app.capture != Capture::kNone || app.interactionMode != InteractionMode::kIdle) return 0;
  if (menu_->IsOpen() || (OpenBoxType() != kBoxNone && !(locked_ && OpenBoxType() == kBoxUnlock))) return 0;
  // While engines stream the loop sleeps until news comes: the request worker
  // wakes it with each piece and at the end, the save queue's writer with what it
  // saved. The running rows' dots step about every 117 ms; a backend that cannot be
  // woken runs every frame.
  constexpr int kStreamingWaitMs = 117;
  // A failure wait's bar moves slowly: a few frames a second draw it.
  constexpr int kFailureWaitFrameMs = 250;
  const WritingState& w = Writing();
  int most = static_cast<int>(kBlinkPeriodMs);
  bool streaming = false;
  for (const kv::Engine& e : w.engines) {
    if (!EngineChannelFree(e)) {
      streaming = true;
    } else if (BatchState(w) && w.saves.Waiting() == 0) {
      // A free engine's pause before its next article runs: its bar moves every
      // frame; after a failure the wait moves it slowly.
      if (EngineWaitRemainingMs(e, w.nowMs) == 0) return 0;
      most = std::min(most, kFailureWaitFrameMs);
    }
  }
  if (streaming) {
    if (!Sys().CanWakeFrame()) return 0;
    most = std::min(most, kStreamingWaitMs);
  }
  if (BatchState(w)) most = std::min(most, kFailureWaitFrameMs);  // paused while articles wait
  // A little past the turn, so that the frame it wakes for sees the new phase.
  const uint32_t since = Sys().Ticks() - app.blinkTurnedMs.load();
  const int blink =
      since >= kBlinkPeriodMs ? static_cast<int>(kBlinkPeriodMs) : static_cast<int>(kBlinkPeriodMs - since) + 2;
  return std::min(blink, most);
}

// Rectangles far apart (a line of one reply box and the count of the other) are
// drawn in passes of their own instead of through their bounds, which would draw
// everything between them again; rectangles whose bounds add little are drawn
// as one, since each pass walks the whole view.
std::vector<DamageRect> CMainWindow::DrawPasses(const std::vector<DamageRect>& rects) {
  // The area one more pass is worth: about what walking the view once costs.
  constexpr int64_t kPassWorth = 64 * 1024;
  std::vector<DamageRect> passes = rects;
  for (bool merged = true; merged && passes.size() > 1;) {
    merged = false;
    for (size_t i = 0; i < passes.size() && !merged; ++i)
      for (size_t j = i + 1; j < passes.size() && !merged; ++j) {
        const DamageRect u = FrameDamage::Bounds({passes[i], passes[j]});
        if (u.Area() > passes[i].Area() + passes[j].Area() + kPassWorth) continue;
        passes[i] = u;
        passes.erase(passes.begin() + static_cast<std::ptrdiff_t>(j));
        merged = true;
      }
  }
  return passes;
}

void CMainWindow::DrawBoardView(Painter& p) {
  const int w = App().windowWidth, h = App().windowHeight;
  // The help picture lies on the flat board colour: laid over it once, then copied.
  const uint32_t board = ThemeColor(kThemeBoard);
  if (helpLayerBoard_ != board || helpLayer_.Width() != helpBack_.Width() ||
      helpLayer_.Height() != helpBack_.Height()) {
    helpLayer_ = Image(helpBack_.Width(), helpBack_.Height(), board);
    Painter layer(&helpLayer_);
    layer.BlitAlpha(0, 0, helpBack_);
    helpLayerBoard_ = board;
  }
  p.Blit((w - 580) / 2 + 140, (h - 165) / 2 - 105, helpLayer_);
  topBar_->Draw(p);
  optionsTab_->Draw(p);
  for (int i = PanelStackCount() - 1; i >= 0; --i) {
    Panel* panel = PanelById(PanelAt(i));
    if (!panel) continue;
    // Whatever a panel sets (colours, font, clip, origin) ends with its drawing.
    PainterScope scope(p);
    panel->Draw(p);
  }
  DrawEngineCountdowns(p, *engineButtons_, *engine1_, *engine2_);
  if (menu_->IsOpen()) {
    menu_->DrawMenu(p);
  } else if (OpenBoxType() != kBoxNone) {
    box_->DrawBox(p);
  }
}

void CMainWindow::DrawWizardView(Painter& p) {
  topBar_->Draw(p);
  wizard_->Draw(p, App().blinkPhase.load());
  // The top bar's menu and the window-size box can be opened over the wizard too;
  // both take the input while open, so they must be seen.
  if (menu_->IsOpen()) {
    menu_->DrawMenu(p);
  } else if (OpenBoxType() != kBoxNone) {
    box_->DrawBox(p);
  }
}

}  // namespace kv
