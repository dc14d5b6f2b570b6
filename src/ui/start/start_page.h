// The start page: a fixed 1100 x 690 page shown in the program's window before the
// main window exists. It lists the recent scene files, creates or loads a scene file
// through the file dialogs, opens the help pages, and shows the scene-load worker's
// progress. RunStartPage returns once a scene file is loaded.
//
// Sections:
//   [settings]   what start-up hands the page
//   [StartPage]  state, preparation, input and click handling, drawing
//   [entry]      RunStartPage / ReleaseStartPage
#pragma once

#include <functional>
#include <string>

#include "gfx/image.h"
#include "gfx/painter.h"
#include "platform/platform.h"

namespace kv {

// ---------------------------------------------------------------- [settings]
// The maker's help site. KORVALIN_HELP_HOST in the environment replaces it.
inline constexpr const char* kDefaultHelpHost = "https://help.korvalin.cn";

struct StartPageSettings {
  // Initial folder of the file dialogs (GBK); empty: Workspace().workspace.
  std::string workspaceDir;
  // Scheme and host of the help pages, no trailing '/'; empty: the environment's
  // KORVALIN_HELP_HOST, else kDefaultHelpHost.
  std::string helpHost;
  // Starts the half-second timer thread; called once when the page opens.
  std::function<void()> startHalfSecondThread;
};

// The help site's host as the page uses it (settings, environment, default).
std::string HelpHost(const StartPageSettings& settings);

// The file name a create or load dialog answer becomes, or "" when it is refused.
// Create: unless the name's tail from its first dot is exactly ".dv4", ".dv4" is
// appended. Load: names without that exact tail are refused.
std::string SceneFileForCreate(const std::string& gbkPath);
std::string SceneFileForLoad(const std::string& gbkPath);

// ---------------------------------------------------------------- [StartPage]
struct StartPageArt;

class StartPage {
 public:
  static constexpr int kWidth = 1100, kHeight = 690;
  static constexpr int kListX = 40, kListY = 230, kListW = 320, kListH = 430;
  static constexpr int kRowHeight = 50, kVisibleRows = 8;
  static constexpr int kTrackX = 397, kTrackY = 200, kTrackW = 10, kTrackH = 430;

  struct Link {
    int x, y;
    const char* label;  // UTF-8 in the table; empty: no row
    const char* path;
  };

  explicit StartPage(const StartPageSettings& settings);

  // The button images, loaded again when the page is shown again.
  void LoadImages();
  // The canvases that depend on the recent list: list, strip, scroll bar. The
  // canvas, background, highlight and buttons come from BeginStartPageArt's worker
  // (or are built in the constructor when it was not begun).
  void Prepare();

  // One round of the host loop without pacing: polls the mouse queue, runs the click
  // handler, draws and presents. Returns -1 when the user closed the page with the
  // close button, else 0.
  int Step();
  void Draw(Painter& p);
  Image& Canvas() { return canvas_; }
  // A scene file was handed to the loader from this page.
  bool Opened() const { return opening_; }
  // The loader refused the scene file: the page is ready for another choice.
  void OpenRefused() { opening_ = false; }
  void Present();

  // --- state read by tests ---
  int LoadState() const;  // -1 idle, 0 loading
  bool Loading() const;
  // Nothing is loading, held or waiting to be drawn: the page changes only with
  // input from now on.
  bool Quiet() const;
  int firstRow = 0;
  int hoveredRow = -1;
  int RowCount() const;
  int minState = 0, closeState = 0, createState = 0, loadState = 0;
  int linkHover[2][9] = {};
  double thumbPos = 0;
  bool thumbDragged = false;
  std::string statusText;   // GBK, shown when not loading
  std::string versionText;  // GBK

  int ThumbLength() const;
  double RowStep() const;

 private:
  std::string drawnStatus_;  // the status line as last drawn
  enum Target { kNone, kMin, kClose, kCreate, kLoad, kRow, kLink, kThumb, kStrip };
  struct Hit {
    Target target = kNone;
    int index = -1;  // row (absolute entry index) or link (group * 9 + row)
    bool operator==(const Hit&) const = default;
  };

  Hit HitAt(int x, int y) const;
  int LinkWidth(int group, int row) const;
  void PollMouse();
  int ClickHandler();
  void Scroll(int rows);
  void SyncThumb();
  void CreateScene();
  void LoadScene();
  void OpenPicked(const std::string& path);
  void OpenRow(int entry);
  void OpenLink(int group, int row);
  void TakeButtons(StartPageArt* art);

  StartPageSettings settings_;
  Image canvas_;
  Image background_, list_, highlight_, strip_, track_, thumb_[3];
  Image min_[3], close_[3], new_[2], open_[2], feat_, abc_, lock_;

  // Pointer and press state of the current round.
  int mouseX_ = -1, mouseY_ = -1;
  bool held_ = false;
  bool releasedThisRound_ = false;
  bool pressedThisRound_ = false;
  Hit pressHit_;
  int pressX_ = 0, pressY_ = 0;
  int moveCount_ = 0;
  int dragFirstRow_ = 0;
  bool opening_ = false;  // OpenSceneFile accepted; the worker may not have started yet
  // The links' label widths, measured once: the hit test runs every round, and
  // measuring there converted and measured every label 120 times a second.
  mutable int linkWidths_[2][9] = {{-1, -1, -1, -1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1, -1, -1, -1}};
};

// ---------------------------------------------------------------- [entry]
// Start-up work for the page's first frame, each on a worker thread so that it
// overlaps the rest of start-up; the page waits for both when it is constructed,
// and either may be left out. Idempotent. Both are begun only after the window
// system has started: its start-up may fork a helper, which must not happen while
// another thread runs.
// The fonts: fontconfig, the CJK face, the glyphs of the page's fixed labels.
void BeginStartPageFonts();
// The fixed pictures: the blurred wallpaper background, the row highlight, the
// buttons.
void BeginStartPageArt();
// Waits for both workers. Start-up calls it before it ends without showing the
// page, so no worker outlives what it uses.
void FinishStartPageWork();
// Opens the page's window and runs it until a scene file is loaded (returns 0) or the
// user closes the page first (returns -1; start-up then ends the process with 0). A
// close through the system while a scene file loads waits for the load, then
// returns -1 as well.
int RunStartPage(const StartPageSettings& settings = StartPageSettings());
// Deletes the page and its images.
void ReleaseStartPage();
// The page while it exists (tests look at it), else null.
StartPage* CurrentStartPage();
// The status-line text (GBK) for how the last opening went: refused (held by another
// instance, cannot be opened), read-only, or what the loader repaired; "" when
// there is nothing to tell.
std::string SceneOpenNotice();

}  // namespace kv
