// [SECTION] settings and names
// [SECTION] preparation
// [SECTION] state
// [SECTION] input
// [SECTION] actions
// [SECTION] drawing
// [SECTION] entry
#include "ui/start/start_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gfx/font.h"
#include "gfx/resources.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/frame_damage.h"
#include "platform/log.h"
#include "storage/config.h"
#include "storage/scene_file.h"
#include "storage/scene_store.h"
#include "storage/workspace.h"
#include "ui/ui_state.h"

namespace kv {

namespace {

std::string G(std::string_view utf8) { return Utf8ToGbk(utf8); }

constexpr double kPageFps = 120;
// The longest a quiet page sleeps without input: a window-system event or a pushed
// event wakes it at once; this only bounds what nothing announces.
constexpr int kQuietWaitMs = 500;

// Help links: group 0 has nine row places laid out column by column (columns 498,
// 620, 742; rows 258, 288, 318), group 1 six laid out row by row (columns 492, 712;
// rows 423, 453, 483). Empty labels are no rows.
const StartPage::Link kLinks[2][9] = {
    {{498, 258, "Korvalin 是什么？", "/quick/?article_id=59"},
     {498, 288, "Korvalin 有哪些特性？", "/quick/?article_id=60"},
     {498, 318, "Korvalin 如何加速写作过程？", "/quick/?article_id=61"},
     {620, 258, "", ""},
     {620, 288, "", ""},
     {620, 318, "", ""},
     {742, 258, "特殊模块及其作用", "/quick/?article_id=62"},
     {742, 288, "", ""},
     {742, 318, "", ""}},
    {{492, 423, "设置场景", "/quick/?article_id=64"},
     {712, 423, "", ""},
     {492, 453, "自动批量写作", "/quick/?article_id=65"},
     {712, 453, "", ""},
     {492, 483, "", ""},
     {712, 483, "", ""},
     {0, 0, "", ""},
     {0, 0, "", ""},
     {0, 0, "", ""}},
};
constexpr int kLinkRows[2] = {9, 6};
constexpr int kLinkHeadingY[2] = {218, 383};

// The create and load dialogs offer scene files first, then every file.
std::vector<FileFilter> SceneFileFilters() { return {{G("场景文件(*.dv4)"), "*.dv4"}, {"All Files(*.*)", "*.*"}}; }

bool Inside(int x, int y, int l, int t, int w, int h) { return x >= l && x < l + w && y >= t && y < t + h; }

// The file name part of a path (after the last separator).
std::string_view NamePart(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool HasExactSceneTail(std::string_view name) {
  size_t dot = name.find('.');
  return dot != std::string_view::npos && name.substr(dot) == ".dv4";
}

std::unique_ptr<StartPage>& PageSlot() { return Ui().startPage; }

}  // namespace

// ---------------------------------------------------------------------------------
// [SECTION] settings and names
// ---------------------------------------------------------------------------------

std::string HelpHost(const StartPageSettings& settings) {
  std::string host = settings.helpHost;
  if (host.empty()) {
    const char* env = std::getenv("KORVALIN_HELP_HOST");
    host = env && *env ? env : kDefaultHelpHost;
  }
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}

std::string SceneFileForCreate(const std::string& path) {
  if (path.empty()) return "";
  std::string result = path;
  if (!HasExactSceneTail(NamePart(path))) result += ".dv4";
  // A scene file needs a name in front of ".dv4", and every path buffer of the
  // program holds kPathSize characters with the zero.
  if (NamePart(result).size() <= 4 || result.size() >= kPathSize) return "";
  return result;
}

std::string SceneFileForLoad(const std::string& path) {
  std::string_view name = NamePart(path);
  if (!HasExactSceneTail(name) || name.size() <= 4 || path.size() >= kPathSize) return "";
  return path;
}

// ---------------------------------------------------------------------------------
// [SECTION] preparation
// ---------------------------------------------------------------------------------

namespace {

void LoadButtons(StartPageArt* art) {
  for (int s = 0; s < 3; ++s) {
    art->min[s] = LoadResourceImage("START_MIN_" + std::to_string(s));
    art->close[s] = LoadResourceImage("START_CLOSE_" + std::to_string(s));
  }
  for (int s = 0; s < 2; ++s) {
    art->create[s] = LoadResourceImage("START_NEW_" + std::to_string(s));
    art->open[s] = LoadResourceImage("START_OPEN_" + std::to_string(s));
  }
  art->feat = LoadResourceImage("START_FEAT");
  art->abc = LoadResourceImage("START_ABC");
  art->lock = LoadResourceImage("START_LOCK");
}

std::unique_ptr<StartPageArt> BuildArt() {
  auto art = std::make_unique<StartPageArt>();
  art->canvas = Image(StartPage::kWidth, StartPage::kHeight, 0xFFFCFCFC);

  // Background: a light page, the wallpaper blurred three times and laid over it
  // faintly from x 210, and the left pane.
  art->background = Image(StartPage::kWidth, StartPage::kHeight, 0xFFFCFCFC);
  {
    Image wallpaper = LoadResourceImage("START_WALLPAPER", ResourceUse::kOnce);
    for (int i = 0; i < 3; ++i) BlurImage(&wallpaper, 47, 256);
    Painter p(&art->background);
    p.BlitBlend(210, 0, wallpaper, 47);
    p.SetFillColor(0xFFEEF1F5);
    p.Bar(0, 0, 408, StartPage::kHeight);
  }

  // Row highlight: rounded ends from the images, the middle in their colour.
  constexpr int kListW = StartPage::kListW, kRowHeight = StartPage::kRowHeight;
  art->highlight = Image(kListW + 20, kRowHeight, 0xFFEEF1F5);
  {
    Painter p(&art->highlight);
    p.SetFillColor(0xFFDCE4EB);
    p.Bar(4, 0, kListW + 16, kRowHeight);
    p.BlitAlpha(0, 0, LoadResourceImage("START_SELECT_LEFT"));
    p.BlitAlpha(kListW + 15, 0, LoadResourceImage("START_SELECT_RIGHT"));
  }
  LoadButtons(art.get());
  return art;
}

// Opens the page's font at each size it is drawn in and renders the glyphs of the
// fixed labels, so the first frame finds them cached (the font cache has its own lock).
void WarmUpFonts() {
  const std::string yahei = G("微软雅黑");
  const struct {
    int height;
    const char* text;
  } kTexts[] = {{42, "Korvalin"},
                {28, "最近使用过的..."},
                {-20, "abcdefghijklmnopqrstuvwxyz0123456789.-_"},
                {17, "这个场景正在使用，不能重复打开。"},
                {24, "创建场景载入场景"},
                {20, "了解快速入门"},
                {-14, "0123456789.%"},
                {12, "墨隼 0123456789."}};
  for (const auto& t : kTexts) MeasureText(FontSpec{t.height, 0, yahei}, G(t.text));
  for (const auto& group : kLinks)
    for (const auto& link : group)
      if (*link.label) MeasureText(FontSpec{-16, 0, yahei}, G(link.label));
}

StartPageWork& TheArtWorker() { return Ui().startPageWork; }

void JoinWorkers() {
  StartPageWork& w = TheArtWorker();
  std::thread art, fonts;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    art = std::move(w.art);
    fonts = std::move(w.fonts);
  }
  if (art.joinable()) art.join();
  if (fonts.joinable()) fonts.join();
}

std::unique_ptr<StartPageArt> TakeArt() {
  StartPageWork& w = TheArtWorker();
  JoinWorkers();
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.result) return std::move(w.result);
  }
  return BuildArt();
}

}  // namespace

void BeginStartPageFonts() {
  StartPageWork& w = TheArtWorker();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (w.fonts.joinable()) return;
  try {
    w.fonts = std::thread(WarmUpFonts);
  } catch (...) {
    // No thread to be had: the glyphs are made as the page draws them.
  }
}

void FinishStartPageWork() { JoinWorkers(); }

void BeginStartPageArt() {
  StartPageWork& w = TheArtWorker();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (w.art.joinable() || w.result) return;
  try {
    w.art = std::thread([&w] {
      std::unique_ptr<StartPageArt> art = BuildArt();
      std::lock_guard<std::mutex> lock(w.mutex);
      w.result = std::move(art);
    });
  } catch (...) {
    // No thread to be had: the page builds its art when it opens.
  }
}

StartPage::StartPage(const StartPageSettings& settings) : settings_(settings) {
  if (settings_.workspaceDir.empty()) settings_.workspaceDir = Workspace().workspace;
  const ProgramVersion v = CurrentProgramVersion();
  char text[64];
  std::snprintf(text, sizeof(text), G("墨隼 %u.%u.%u").c_str(), v.major, v.minor, v.patch);
  versionText = text;
  std::unique_ptr<StartPageArt> art = TakeArt();
  canvas_ = std::move(art->canvas);
  background_ = std::move(art->background);
  highlight_ = std::move(art->highlight);
  TakeButtons(art.get());
  Prepare();
  Damage().Reset();  // a new page is drawn whole
}

void StartPage::TakeButtons(StartPageArt* art) {
  for (int s = 0; s < 3; ++s) {
    min_[s] = std::move(art->min[s]);
    close_[s] = std::move(art->close[s]);
  }
  for (int s = 0; s < 2; ++s) {
    new_[s] = std::move(art->create[s]);
    open_[s] = std::move(art->open[s]);
  }
  feat_ = std::move(art->feat);
  abc_ = std::move(art->abc);
  lock_ = std::move(art->lock);
}

void StartPage::LoadImages() {
  StartPageArt art;
  LoadButtons(&art);
  TakeButtons(&art);
}

void StartPage::Prepare() {
  list_ = Image(kListW, kListH, 0xFFEEF1F5);
  strip_ = Image(490, 32, 0xFFEBEFF5);

  // Scroll bar: the track and the thumb in its three looks; the thumb's corner pixels
  // take the track colour so it looks rounded.
  track_ = Image(kTrackW, kTrackH, 0xFFEEF1F5);
  const uint32_t looks[3] = {0xFFD8DCE0, 0xFFCCD0D4, 0xFFC2C6CA};
  const int len = ThumbLength();
  for (int s = 0; s < 3; ++s) {
    thumb_[s] = Image(kTrackW, std::max(len, 2), looks[s]);
    const int h = thumb_[s].Height();
    for (auto [x, y] : {std::pair{0, 0}, {kTrackW - 1, 0}, {0, h - 1}, {kTrackW - 1, h - 1}})
      thumb_[s].Set(x, y, 0xFFEEF1F5);
  }
}

// ---------------------------------------------------------------------------------
// [SECTION] state
// ---------------------------------------------------------------------------------

int StartPage::LoadState() const { return LoadSignals().loadState.load(); }

bool StartPage::Loading() const { return (opening_ || LoadState() == 0) && LoadSignals().sceneReady.load() == 0; }

bool StartPage::Quiet() const {
  return !Loading() && !held_ && !thumbDragged && !Damage().Dirty() && statusText == drawnStatus_;
}

int StartPage::RowCount() const { return static_cast<int>(std::min<uint32_t>(RecentScenes().count, kMaxRecentScenes)); }

int StartPage::ThumbLength() const {
  const int count = std::max(RowCount(), 1);
  return std::min(kTrackH, kTrackH * kVisibleRows / count);
}

double StartPage::RowStep() const { return static_cast<double>(kTrackH) / std::max(RowCount(), 1); }

void StartPage::SyncThumb() { thumbPos = firstRow * RowStep(); }

void StartPage::Scroll(int rows) {
  const int count = RowCount();
  for (; rows < 0; ++rows)
    if (firstRow > 0) --firstRow;
  for (; rows > 0; --rows)
    if (firstRow + kVisibleRows < count) ++firstRow;
  SyncThumb();
}

// ---------------------------------------------------------------------------------
// [SECTION] input
// ---------------------------------------------------------------------------------

int StartPage::LinkWidth(int group, int row) const {
  int& w = linkWidths_[group][row];
  if (w < 0) w = MeasureText(FontSpec{-16, 0, G("微软雅黑")}, G(kLinks[group][row].label));
  return w;
}

StartPage::Hit StartPage::HitAt(int x, int y) const {
  if (Inside(x, y, 1009, 1, 45, 29)) return {kMin, -1};
  if (Inside(x, y, 1054, 1, 45, 29)) return {kClose, -1};
  if (Inside(x, y, 470, 90, 180, 32)) return {kCreate, -1};
  if (Inside(x, y, 680, 90, 180, 32)) return {kLoad, -1};
  if (RowCount() > kVisibleRows && Inside(x, y, kTrackX, kTrackY + static_cast<int>(thumbPos), kTrackW, ThumbLength()))
    return {kThumb, -1};
  if (Inside(x, y, kListX, kListY, kListW, kListH)) {
    const int entry = firstRow + (y - kListY) / kRowHeight;
    if ((y - kListY) / kRowHeight < kVisibleRows && entry < RowCount()) return {kRow, entry};
  }
  for (int g = 0; g < 2; ++g) {
    for (int r = 0; r < kLinkRows[g]; ++r) {
      const Link& link = kLinks[g][r];
      if (!*link.label) continue;
      if (Inside(x, y, link.x, link.y, LinkWidth(g, r), 30)) return {kLink, g * 9 + r};
    }
  }
  if (y < 90 && x < 1009) return {kStrip, -1};
  return {kNone, -1};
}

void StartPage::PollMouse() {
  MouseMsg msg;
  while (Sys().NextMouseMsg(&msg)) {
    mouseX_ = msg.x;
    mouseY_ = msg.y;
    switch (msg.kind) {
      case kMousePress:
        if (!(msg.flags & kMouseLeft)) break;
        held_ = true;
        pressedThisRound_ = true;
        pressX_ = msg.x;
        pressY_ = msg.y;
        pressHit_ = HitAt(msg.x, msg.y);
        moveCount_ = 0;
        if (pressHit_.target == kThumb) {
          thumbDragged = true;
          dragFirstRow_ = firstRow;
        }
        break;
      case kMouseRelease:
        if (!(msg.flags & kMouseLeft)) break;
        held_ = false;
        releasedThisRound_ = true;
        thumbDragged = false;
        SyncThumb();
        break;
      case kMouseWheel: {
        // One row per notch; a delta smaller than a notch still counts as one.
        int notches = msg.wheel / 120;
        if (notches == 0 && msg.wheel != 0) notches = msg.wheel > 0 ? 1 : -1;
        Scroll(-notches);
        break;
      }
      case kMouseMove:
        if (!held_) break;
        if (pressHit_.target == kStrip) {
          // The borderless window follows the pointer, moving on every second message.
          if (++moveCount_ % 2 == 0) {
            int wx = 0, wy = 0;
            Sys().WindowPosition(&wx, &wy);
            Sys().MoveWindow(wx + msg.x - pressX_, wy + msg.y - pressY_);
          }
        } else if (thumbDragged) {
          const int count = RowCount();
          const int rows = static_cast<int>(std::lround((msg.y - pressY_) / RowStep()));
          firstRow = std::clamp(dragFirstRow_ + rows, 0, std::max(count - kVisibleRows, 0));
          SyncThumb();
        }
        break;
      default: break;
    }
  }
}

int StartPage::ClickHandler() {
  const Hit over = HitAt(mouseX_, mouseY_);
  // A release acts on the target the press began on, when the pointer is still there.
  const bool click = releasedThisRound_ && over == pressHit_;
  const bool loading = Loading();
  const bool pressingHere = held_ && over == pressHit_;

  minState = over.target == kMin ? (pressingHere ? 2 : 1) : 0;
  closeState = over.target == kClose ? (pressingHere ? 2 : 1) : 0;
  createState = over.target == kCreate ? 1 : 0;
  loadState = over.target == kLoad ? 1 : 0;
  std::memset(linkHover, 0, sizeof(linkHover));
  if (over.target == kLink) linkHover[over.index / 9][over.index % 9] = 1;
  hoveredRow = over.target == kRow ? over.index : -1;

  int result = 0;
  if (click) {
    switch (over.target) {
      case kMin: Sys().Minimize(); break;
      case kClose:
        if (!loading) result = -1;
        break;
      case kCreate:
        if (!loading) CreateScene();
        break;
      case kLoad:
        if (!loading) LoadScene();
        break;
      case kRow:
        if (!loading) OpenRow(over.index);
        break;
      case kLink: OpenLink(over.index / 9, over.index % 9); break;
      default: break;
    }
  }
  releasedThisRound_ = false;
  pressedThisRound_ = false;
  return result;
}

// ---------------------------------------------------------------------------------
// [SECTION] actions
// ---------------------------------------------------------------------------------

void StartPage::CreateScene() {
  FileDialogRequest request;
  request.save = true;
  request.title = G("创建场景...");
  request.initialDir = settings_.workspaceDir;
  request.filters = SceneFileFilters();
  const std::string path = SceneFileForCreate(Sys().FileDialog(request));
  if (!path.empty()) OpenPicked(path);
}

void StartPage::LoadScene() {
  FileDialogRequest request;
  request.save = false;
  request.title = G("载入场景...");
  request.initialDir = settings_.workspaceDir;
  request.filters = SceneFileFilters();
  const std::string path = SceneFileForLoad(Sys().FileDialog(request));
  if (!path.empty()) OpenPicked(path);
}

void StartPage::OpenPicked(const std::string& path) {
  // A path the scene file would refuse never enters the recent list, where it
  // would stay and do nothing when clicked.
  if (CheckSceneFilePath(path.c_str()) != SceneFileResult::kOk) {
    KV_LOG_WARN("start page: the chosen path cannot hold a scene file");
    statusText = G("这个路径不能用作场景文件。");
    Damage().MarkDirty();
    return;
  }
  int index = FindRecentScene(path.c_str());
  if (index < 0) {
    index = AddRecentScene(std::string(NamePart(path)).c_str(), path.c_str());
    SaveRecentScenes();
  }
  OpenRow(index);
}

void StartPage::OpenRow(int entry) {
  if (entry < 0 || entry >= RowCount()) return;
  RecentScene& scene = RecentScenes().entries[entry];
  // The flag was taken at start-up, or kept from table.cfg when the start-up
  // examination stopped early; another instance may have opened or released the
  // file since, so it is asked again.
  scene.inUse =
      FileExists(std::string(scene.path, strnlen(scene.path, sizeof(scene.path)))) && IsSceneFileInUse(scene.path) ? 1
                                                                                                                   : 0;
  if (scene.inUse == 1) {
    hoveredRow = entry;
    return;
  }
  const SceneFileResult r = OpenSceneFile(entry);
  if (r == SceneFileResult::kOk) {
    opening_ = true;
    firstRow = 0;  // the entry moved to the top of the list
    SyncThumb();
  } else {
    KV_LOG_WARN("start page: the scene file could not be opened (%s)", SceneFileResultName(r));
  }
}

void StartPage::OpenLink(int group, int row) {
  const Link& link = kLinks[group][row];
  if (!*link.label) return;
  // The address is the configured host and a fixed path; it goes to the desktop's
  // handler directly, never through a shell.
  Sys().OpenInShell(HelpHost(settings_) + link.path);
}

// ---------------------------------------------------------------------------------
// [SECTION] drawing
// ---------------------------------------------------------------------------------

void StartPage::Draw(Painter& p) {
  p.ResetViewport();
  p.Blit(0, 0, background_);
  p.SetBackgroundMode(BackgroundMode::Transparent);

  p.BlitAlpha(1009, 1, min_[minState]);
  p.BlitAlpha(1054, 1, close_[closeState]);

  const std::string yahei = G("微软雅黑");
  p.SetFont(42, 0, yahei);
  p.SetTextColor(0xFF000000);
  p.Text(39, 69, "Korvalin");
  p.Text(40, 70, "Korvalin");
  p.SetFont(28, 0, yahei);
  p.Text(41, 175, G("最近使用过的..."));

  // The recent list.
  p.Blit(kListX, kListY, list_);
  const int count = RowCount();
  bool hoveredInUse = false;
  p.SetFont(-20, 0, yahei);
  for (int i = 0; i < kVisibleRows && firstRow + i < count; ++i) {
    const int entry = firstRow + i;
    const RecentScene& scene = RecentScenes().entries[entry];
    const int y = kListY + kRowHeight * i;
    const bool hovered = entry == hoveredRow;
    if (hovered) {
      PainterScope band(p, kListX - 10, kListY, kListX + kListW + 10, kListY + kListH);
      p.Blit(0, y - kListY, highlight_);
    }
    {
      PainterScope list(p, kListX, kListY, kListX + kListW, kListY + kListH);
      p.SetTextColor(hovered ? 0xFF000000 : 0xFF323232);
      const std::string name(scene.name, strnlen(scene.name, sizeof(scene.name)));
      p.Text(0, y - kListY + (kRowHeight - p.TextHeight(name)) / 2, name);
    }
    if (scene.inUse == 1) {
      p.BlitAlpha(kListX - lock_.Width() - 6, y + (kRowHeight - lock_.Height()) / 2, lock_);
      if (hovered) hoveredInUse = true;
    }
  }
  if (hoveredInUse) {
    p.SetFont(17, 0, yahei);
    p.SetTextColor(0xFFD83B3B);
    p.Text(500, 570, G("这个场景正在使用，不能重复打开。"));
  }
  if (count > kVisibleRows) {
    p.Blit(kTrackX, kTrackY, track_);
    const int look = thumbDragged ? 2 : (HitAt(mouseX_, mouseY_).target == kThumb ? 1 : 0);
    p.Blit(kTrackX, kTrackY + static_cast<int>(thumbPos), thumb_[look]);
  }

  // Create and load.
  p.BlitAlpha(470, 90, new_[createState]);
  p.BlitAlpha(680, 90, open_[loadState]);
  p.SetFont(24, 0, yahei);
  p.SetTextColor(createState ? 0xFF000000 : 0xFF2D2D2D);
  p.Text(470 + 36, 90 + 4, G("创建场景"));
  p.SetTextColor(loadState ? 0xFF000000 : 0xFF2D2D2D);
  p.Text(680 + 36, 90 + 4, G("载入场景"));

  // Help links.
  const char* headings[2] = {"了解", "快速入门"};
  const Image* icons[2] = {&feat_, &abc_};
  for (int g = 0; g < 2; ++g) {
    p.BlitAlpha(498 - icons[g]->Width() - 8, kLinkHeadingY[g] + 2, *icons[g]);
    p.SetFont(20, 0, yahei);
    p.SetTextColor(0xFF000000);
    p.Text(498, kLinkHeadingY[g], G(headings[g]));
    p.SetFont(-16, 0, yahei);
    for (int r = 0; r < kLinkRows[g]; ++r) {
      const Link& link = kLinks[g][r];
      if (!*link.label) continue;
      const std::string label = G(link.label);
      const bool hover = linkHover[g][r] != 0;
      p.SetTextColor(hover ? 0xFF0066B4 : 0xFF2D2D2D);
      p.Text(link.x, link.y, label);
      if (hover) {
        p.SetColor(0xFF0066B4);
        const int under = link.y + p.TextHeight(label);
        p.Line(link.x, under, link.x + p.TextWidth(label), under);
      }
    }
  }

  // Status line: the load progress, or the status text.
  p.SetFont(-14, 0, yahei);
  if (Loading()) {
    const float pct = std::clamp(LoadPercent(), 0.0f, 100.0f);
    p.Blit(492, 584, strip_);
    p.SetFillColor(0xFF9BCAEF);
    p.Bar(492, 584, 492 + static_cast<int>(pct * 4.9f), 584 + 32);
    char text[128];
    const std::string name = LoadName();
    std::snprintf(text, sizeof(text), "%.1f%%   %.63s", pct, name.c_str());
    p.SetTextColor(0xFF050505);
    p.Text(498, 590, text);
  } else if (!statusText.empty()) {
    p.SetTextColor(0xFF050505);
    p.Text(498, 590, statusText);
  }

  // Version, right- and bottom-aligned at (1092, 684).
  p.SetFont(12, 0, yahei);
  p.SetTextColor(0xFF7F7F7F);
  p.Text(1092 - p.TextWidth(versionText), 684 - p.TextHeight(versionText), versionText);

  p.SetColor(0xFFD7D6D5);
  p.Rectangle(0, 0, kWidth, kHeight);
}

void StartPage::Present() { Sys().Present(canvas_.Pixels(), canvas_.Width(), canvas_.Height(), canvas_.Pitch()); }

int StartPage::Step() {
  // Keys do nothing here; they are taken off the queue so none of them reaches the
  // main window later.
  KeyMsg key;
  while (Sys().NextKeyMsg(&key)) {
  }
  // The page changes with the mouse (hover, presses, the list), while a scene
  // loads and when its status line changes; a page left alone is not drawn again.
  if (Sys().HasMouseMsg()) Damage().MarkInput();
  PollMouse();
  const int result = ClickHandler();
  if (Loading() || statusText != drawnStatus_) Damage().MarkDirty();
  if (!Damage().Dirty()) return result;
  (void)Damage().Take(canvas_.Width(), canvas_.Height());
  drawnStatus_ = statusText;
  Painter p(&canvas_);
  Draw(p);
  Present();
  return result;
}

// ---------------------------------------------------------------------------------
// [SECTION] entry
// ---------------------------------------------------------------------------------

std::string SceneOpenNotice() {
  if (LoadSignals().sceneReady.load() == 0) return std::string();
  const SceneFileResult open = LoadSignals().openResult.load();
  if (open == SceneFileResult::kHeldElsewhere) return G("这个场景正在使用，不能重复打开。");
  if (SceneFileNotOpened(open)) return G("场景文件无法打开。");
  if (SceneFileReadOnly()) return G("场景文件是只读的：窗口和视图的设置不会保存。");
  const SceneRepairReport& r = SceneRepair();
  if (!r.Any()) return std::string();
  std::string text = "场景已修复：";
  const char* sep = "";
  char part[96];
  auto add = [&](const char* piece) {
    text += sep;
    text += piece;
    sep = "，";
  };
  if (r.creationRedone) add("未完成的创建已重做");
  if (r.rootRebuilt) add("框架表已重建");
  if (r.recordsResized) {
    std::snprintf(part, sizeof part, "%d 个残缺记录已读入", r.recordsResized);
    add(part);
  }
  if (r.scenesFreed || r.fragmentsDropped) {
    std::snprintf(part, sizeof part, "%d 个打不开的场景、%d 个碎片已移出", r.scenesFreed, r.fragmentsDropped);
    add(part);
  }
  if (r.emptyBodies) {
    std::snprintf(part, sizeof part, "%d 个碎片正文读不出", r.emptyBodies);
    add(part);
  }
  return G(text + "。");
}

StartPage* CurrentStartPage() { return PageSlot().get(); }

void ReleaseStartPage() { PageSlot().reset(); }

int RunStartPage(const StartPageSettings& settings) {
  Platform& sys = Sys();
  const WorkArea area = sys.DesktopWorkArea();
  const int screenW = area.right - area.left, screenH = area.bottom - area.top;
  const int x = area.left + screenW / 2 - StartPage::kWidth / 2;
  const int y = area.top + screenH / 2 - StartPage::kHeight / 2;
  sys.OpenWindow(StartPage::kWidth, StartPage::kHeight, x, y);
  sys.MoveWindow(x, y);
  sys.SetCaption(G("起始页 - Korvalin"));
  KV_LOG_DEBUG("start page: window open");

  if (!PageSlot())
    PageSlot() = std::make_unique<StartPage>(settings);
  else
    PageSlot()->LoadImages();
  StartPage& page = *PageSlot();
  if (settings.startHalfSecondThread) settings.startHalfSecondThread();

  {
    Damage().Reset();
    (void)Damage().Take(page.Canvas().Width(), page.Canvas().Height());
    Painter p(&page.Canvas());
    page.Draw(p);
    page.Present();
  }
  KV_LOG_DEBUG("start page: first frame presented");
  // 0 until the scene is ready; then 1 for no notice, else when the notice ends.
  uint32_t noticeUntil = 0;
  constexpr uint32_t kNoticeMs = 3000;
  for (;;) {
    // Whether the scene was ready when this round began: a close seen below ends the
    // program unless it was.
    const bool ready = page.Opened() && LoadSignals().sceneReady.load() != 0;
    if (!sys.IsRunning()) {
      // Closed through the system. A worker still writing the scene folder finishes
      // first, so nothing it writes is cut off; then the program ends (also while a
      // repair notice stands: the user closed the page before the window came).
      JoinSceneLoad();
      return ready && noticeUntil <= 1 ? 0 : -1;
    }
    if (ready) {
      const SceneFileResult open = LoadSignals().openResult.load();
      if (SceneFileNotOpened(open)) {
        // Refused before anything was read: the page stays and says why.
        JoinSceneLoad();
        if (open == SceneFileResult::kHeldElsewhere && RecentScenes().count > 0) RecentScenes().entries[0].inUse = 1;
        page.statusText = SceneOpenNotice();
        page.OpenRefused();
        continue;
      }
      // What had to be repaired (or that the file is read-only) stays on the status
      // line for a moment before the main window comes.
      if (noticeUntil == 0) {
        page.statusText = SceneOpenNotice();
        noticeUntil = page.statusText.empty() ? 1 : sys.Ticks() + kNoticeMs;
        if (noticeUntil == 0) noticeUntil = 1;
      }
      if (noticeUntil != 1 && static_cast<int32_t>(sys.Ticks() - noticeUntil) < 0) {
        Painter p(&page.Canvas());
        page.Draw(p);
        page.Present();
        sys.PaceFrame(kPageFps);
        continue;
      }
      sys.PaceFrame(kPageFps);
      JoinSceneLoad();
      return 0;
    }
    const int result = page.Step();
    if (result == -1) return -1;
    // A page left alone waits for input instead of waking every frame.
    if (page.Quiet())
      sys.PaceFrameUntilInput(kPageFps, kQuietWaitMs);
    else
      sys.PaceFrame(kPageFps);
  }
}

}  // namespace kv
