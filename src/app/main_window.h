// CMainWindow: the one main window object. It owns every panel object, the canvas
// everything is drawn into, the top bar, the options tab and the lock screen, and
// runs the per-frame input steps, the key routing and the two draw passes.
//
// The frame loop calls, once per frame on the one instance:
//   HoverUpdate()   unless the window is being dragged (App().capture == Capture::kWindowDrag)
//   KeyboardStep()  unless the window is being dragged
//   MouseStep()
//   WritingStep()   every frame, whatever is shown
//   DrawFrame()     unless the window is being dragged; -1: the close button was
//                   released, the loop sets run code -1
// and the outer loop calls, after the frame loop returned
//   run code 4: EnterSizeView(width, height)   (window-size view at the new size)
//   run code 3: RebuildAtSize(width, height)   (full layout at the new size, the open
//                                               dialog box re-centred)
// before it re-creates the window.
//
// Section index of the sources:
//   main_window.cpp   construction, Relayout, ReloadImages, HitTest, draw passes
//   input.cpp         HoverUpdate, KeyboardStep, MouseStep
//   key_routing.cpp   RouteKey
//   menu_commands.cpp the context menu's hooks and the effects of its items
//   top_bar.*         the top bar and its window buttons
//   lock_screen.cpp   DrawLockScreen
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/frame_loop.h"
#include "board/context_menu.h"
#include "board/panel_stack.h"
#include "gfx/image.h"
#include "gfx/painter.h"
#include "platform/platform.h"

namespace kv {

class AboutBox;
class DailyCounterPanel;
class DialogBox;
class EnginePanel;
class OptionsTab;
class ReplyBox;
class TopBar;
class UpdateNotice;
class WritingWizard;
struct EngineButtons;

// The update badge: its image and a two-entry state list (Esc on an engine panel
// clears the first entry).
struct Badge {
  Image image;  // "AUTOMENU_POINTU"
  int state[2] = {0, 0};
};

// Hit-test targets besides the panel ids 1..7.
enum : int {
  kHitBoard = -1,
  kHitTopBar = -2,
  kHitOptionsTab = -5,
  kHitResizeGrip = -7,
  kHitWizard = 10,
};

inline constexpr int kLeftColumnWidth = 338;
inline constexpr uint32_t kLockBackdropColor = 0xFF161418;
inline constexpr int kTopBarHeight = 77;

struct WritingReport;

class CMainWindow {
 public:
  // Builds every panel object for the current window size (App().windowWidth,
  // windowHeight) and the open scene, opens the default panels and lays out.
  CMainWindow();
  // Records the scene state in the scene header and deletes the panels.
  ~CMainWindow();
  CMainWindow(const CMainWindow&) = delete;
  // Records the scene state in the scene header and saves it (also when the
  // session ends under the running program).
  void SaveSceneState();
  CMainWindow& operator=(const CMainWindow&) = delete;

  // --- per frame ------------------------------------------------------------------
  // What the writing step's day and limits did reaches the console: a new day's
  // folder, a stop or restart by the day's target or token budget.
  void AfterLimitStep(const WritingReport& report);
  void HoverUpdate();
  void KeyboardStep();
  void MouseStep();
  // The writing road of one frame (ai/writing_step.h) on one reading of the clock,
  // then the engine panels and reply boxes follow what it did. Runs in
  // every frame whatever is shown: wizard, menus, boxes, the lock screen.
  void WritingStep();
  // Draws the board view or the writing-wizard view (by App().viewMode) into the
  // canvas and presents it. Returns -1 when the close button was released, else 0.
  int DrawFrame();
  // After a frame: how long the frame loop may wait for input, 0 when something
  // draws or moves by itself in the next frame (marked damage, a drag, a menu or a
  // box other than the lock's, batch writing on, an engine writing); else until
  // the caret's next turn, at most half a second, so the lock screen's clock and
  // a new day are still seen in time.
  int QuietWaitMs() const;

  // --- layout ---------------------------------------------------------------------
  // The layout pass: layout points, a new canvas and backdrop, ReloadImages.
  void Relayout(int width, int height);
  // The image pass: every panel lays itself out and reloads its images.
  void ReloadImages(int width);
  // Run code 4: the window-size view at the new size (the canvas is only resized).
  void EnterSizeView(int width, int height);
  // Run code 3: Relayout at the new size and re-centre the open dialog box.
  void RebuildAtSize(int width, int height);
  // Every panel re-lays out at the current window size (daily counter panel, engine
  // panels, reply boxes, writing wizard); after a new window size is chosen.
  void RelayoutPanels();

  // --- hit testing and keys ----------------------------------------------------------
  // -2 top bar, -7 resize grip, -5 options tab, 10 writing wizard box, 1..7 a panel,
  // -1 board area. All rectangles are tested strictly (an edge is outside).
  int HitTest(int x, int y) const;
  // Delivers one key code to exactly one receiver (or runs a shell command).
  void RouteKey(int code);

  // --- lock ---------------------------------------------------------------------------
  bool Locked() const { return locked_ != 0; }
  // Sets the locked flag and opens the unlock box (nothing when already locked).
  void Lock();
  // Called by the unlock box when the password is right.
  void Unlock() { locked_ = 0; }
  // The lock screen in place of the board (the frame presents it).
  void DrawLockScreen();

  // --- objects and state (panels, boxes and tests read these) -------------------------
  Image& Canvas() { return canvas_; }
  const Image& Canvas() const { return canvas_; }
  TopBar& Bar() { return *topBar_; }
  OptionsTab& Tab() { return *optionsTab_; }
  DailyCounterPanel& Daily() { return *daily_; }
  AboutBox& About() { return *about_; }
  UpdateNotice& Update() { return *update_; }
  EnginePanel& Engine(int engine) { return engine == 1 ? *engine1_ : *engine2_; }
  ReplyBox& Reply(int engine) { return engine == 1 ? *reply1_ : *reply2_; }
  ContextMenu& Menu() { return *menu_; }
  DialogBox& Box() { return *box_; }
  const EngineButtons& EngineButtonPositions() const { return *engineButtons_; }
  WritingWizard& Wizard() { return *wizard_; }
  Badge& UpdateBadge() { return badge_; }
  // The panel object of an id 1..7, or null.
  Panel* PanelById(int id);

  const MouseMsg& LastMouse() const { return lastMouse_; }
  int PressX() const { return pressX_; }
  int PressY() const { return pressY_; }
  int RightPressX() const { return rightPressX_; }
  int RightPressY() const { return rightPressY_; }
  int GripX() const { return gripX_; }
  int GripY() const { return gripY_; }

 private:
  void ResetLayoutValues(int width, int height);
  void DrawBoardView(Painter& p);
  void DrawWizardView(Painter& p);
  void DrawSizeView(Painter& p);
  void DrawBorderLines(Painter& p);
  void DrawReplyResizeOutline(Painter& p);
  void DrawGrip(Painter& p);
  void Present();
  // Damage check: false (and counted) when the frame differs from what its marks showed.
  bool CheckDamage(int width, int height);
  // A painter over the canvas limited to the part of this frame's damage being drawn.
  Painter FramePainter();
  // The rectangles a frame is drawn in, one pass each: the damage, rectangles
  // close together joined.
  static std::vector<DamageRect> DrawPasses(const std::vector<DamageRect>& rects);
  bool CloseReleased() const;

  void HandleLeftPress(const MouseMsg& m, bool* endStep);
  void HandleLeftRelease(const MouseMsg& m);
  void HandleRightPress(const MouseMsg& m);
  void HandleRightRelease(const MouseMsg& m);
  void HandleMove(const MouseMsg& m);
  void HandleWheel(const MouseMsg& m);
  void PanelHover(int x, int y);
  void BoxPointer(int x, int y);
  void FullClickOnMaximise();
  void RightClickMenu(int x, int y);
  void RestoreFocusAfterClose();
  void NewFragmentCommand();
  void LayoutEngines(int width, int height);
  void ApplyWindowSize(int width, int height, bool maximise);
  void MenuClosed(int panelType);
  // The context menu's view of the window, and what its items do (menu_commands.cpp).
  MenuHooks MenuHooksForWindow();
  void RunMenuItem(int item);
  void ToggleAbout();
  void ShowUpdateNotice();

  // layout values, reset together by every layout pass
  int layoutAX_ = 0, layoutAY_ = 77, layoutBX_ = 0, layoutBY_ = 80;
  int gripX_ = 0, gripY_ = 0;

  Image canvas_;
  std::vector<DamageRect> frameRects_;  // this frame's damage, presented at its end
  DamageRect frameLimit_;               // the bounds the frame's drawing is held to
  Image shown_;                         // the damage check: what the window shows
  int lockMinute_ = -1;                 // the lock screen's clock as last drawn
  int drawnWhole_ = -1;                 // view mode, theme and lock as last drawn
  Image helpBack_;                      // "WHITE_HELP_BACK"
  Image helpLayer_;                     // helpBack_ laid over the board colour helpLayerBoard_
  uint32_t helpLayerBoard_ = 0;
  Image gripImages_[4];
  bool gripImagesLoaded_ = false;
  int loadedTheme_ = -1;

  MouseMsg lastMouse_;
  int pressX_ = 0, pressY_ = 0;
  int rightPressX_ = 0, rightPressY_ = 0;
  int gripOffsetX_ = 0, gripOffsetY_ = 0;
  int pressSlot_ = 0;  // which press time the next left press fills
  int pressesSeen_ = 0;
  InteractionMode modeBeforeKey_ = InteractionMode::kIdle;  // the interaction mode before the keyboard step set 8
  bool inKeyboardStep_ = false;
  bool doubleClickPress_ = false;  // the held press was the second of a double click
  uint8_t locked_ = 0;
  int shownWaiting_ = 0;  // the console's "待保存" figure as last drawn

  std::unique_ptr<OptionsTab> optionsTab_;
  std::unique_ptr<TopBar> topBar_;
  std::unique_ptr<DailyCounterPanel> daily_;
  std::unique_ptr<AboutBox> about_;
  std::unique_ptr<UpdateNotice> update_;
  std::unique_ptr<EnginePanel> engine1_;
  std::unique_ptr<ReplyBox> reply1_;
  std::unique_ptr<EnginePanel> engine2_;
  std::unique_ptr<ReplyBox> reply2_;
  std::unique_ptr<ContextMenu> menu_;
  Badge badge_;
  std::unique_ptr<DialogBox> box_;
  std::unique_ptr<EngineButtons> engineButtons_;
  std::unique_ptr<WritingWizard> wizard_;
};

// The main window as the frame loops see it (the real loop and the headless tests).
class MainWindowFrames : public FrameClient {
 public:
  explicit MainWindowFrames(CMainWindow& w) : w_(w) {}
  void HoverUpdate() override { w_.HoverUpdate(); }
  void KeyboardStep() override { w_.KeyboardStep(); }
  void MouseStep() override { w_.MouseStep(); }
  void WritingStep() override { w_.WritingStep(); }
  int DrawFrame() override { return w_.DrawFrame(); }
  int QuietWaitMs() override { return w_.QuietWaitMs(); }
  void EnterSizeView(int width, int height) override { w_.EnterSizeView(width, height); }
  void Rebuild(int width, int height) override { w_.RebuildAtSize(width, height); }

 private:
  CMainWindow& w_;
};

// Weekday index of a date, 0 Monday .. 6 Sunday (January and February count as
// months 13 and 14 of the previous year).
int WeekdayIndex(int year, int month, int day);
// The lock screen's date line, "%d月%d日, %s" with the weekday name (GBK).
std::string LockScreenDate(const LocalTime& time);

}  // namespace kv
