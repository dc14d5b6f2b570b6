// Start-up, in order:
//   1 profile index 7          2 working paths          3 private temp folder
//   4 text and workspace       5 serial seed            6-7 recent scenes and flags
//   8 configuration            9 engine slot tables     10 network library
//   11 locks (in the states)   12 start page            13-15 window placement
//   16 main window             17 one-second thread     18 outer loop
// then shutdown: window closed, articles saved, main window destroyed, updater on
// -99; what start-up took (StartupResources) is given back on this and every other
// way out.
#include "app/startup.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ai/article_checks.h"
#include "ai/article_file.h"
#include "ai/chat_channel.h"
#include "ai/engine_cycle.h"
#include "ai/engine_slot.h"
#include "ai/service_settings.h"
#include "ai/usage_meter.h"
#include "ai/writing_options.h"
#include "ai/writing_state.h"
#include "ai/writing_step.h"
#include "app/app_state.h"
#include "app/command_line.h"
#include "app/frame_loop.h"
#include "app/main_window.h"
#include "app/timers.h"
#include "gfx/theme.h"
#include "gfx/theme_colors.h"
#include "platform/clock.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/large_block.h"
#include "platform/log.h"
#include "platform/program_start.h"
#include "storage/clock.h"
#include "storage/config.h"
#include "storage/scene_file.h"
#include "storage/scene_store.h"
#include "storage/serial.h"
#include "storage/storage_state.h"
#include "storage/workspace.h"
#include "ui/start/start_page.h"
#include "ui/writing/engine_panel.h"

namespace kv {
namespace {

constexpr const char* kPrivateTempName = "{0319-0407-0119-0418-dc85ec87209e}";
// Where the welcome text points users; settings with these defaults.
constexpr const char* kDefaultFeedbackAddress = "feedback@korvalin.cn";
constexpr const char* kDefaultWebsite = "www.korvalin.cn";

// Start-up steps are logged at debug level with the time since the program began,
// so a slow start can be diagnosed (KORVALIN_LOG_LEVEL=debug).
const auto g_programStart = std::chrono::steady_clock::now();
void StepDone(const char* step) {
  KV_LOG_DEBUG("start-up: %s at %.1f ms", step,
               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_programStart).count());
}

std::string Setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return Utf8ToGbk((v && *v) ? v : fallback);
}

// Reads the optional logging settings: KORVALIN_LOG_LEVEL (debug, info, warn, error,
// off) and KORVALIN_LOG_FILE (a file name in the working directory).
void ConfigureLogging(const std::string& workDir) {
  if (const char* level = std::getenv("KORVALIN_LOG_LEVEL")) {
    static const struct {
      const char* name;
      LogLevel level;
    } kLevels[] = {{"debug", LogLevel::Debug},
                   {"info", LogLevel::Info},
                   {"warn", LogLevel::Warn},
                   {"error", LogLevel::Error},
                   {"off", LogLevel::Off}};
    for (const auto& l : kLevels)
      if (std::strcmp(level, l.name) == 0) SetLogLevel(l.level);
  }
  if (const char* file = std::getenv("KORVALIN_LOG_FILE")) {
    if (*file && !std::strpbrk(file, "/\\")) SetLogFile(workDir + "/" + Utf8ToGbk(file));
  }
}

}  // namespace

void InitWorkingPaths(const std::string& workDirGbk, bool hasArguments) {
  AppState& app = App();
  app.workDir = workDirGbk;
  app.tmpPath = hasArguments ? std::string() : workDirGbk + "/tmp";
  app.workspacePath = workDirGbk + "/workspace";
  app.textPath = workDirGbk + "/text";
  app.recentListPath = workDirGbk + "/table.cfg";
  app.configPath = workDirGbk + "/config.cfg";
}

std::string MakePrivateTempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && *tmp) ? tmp : "/tmp";
  if (base.back() != '/') base += '/';
  std::string path = Utf8ToGbk(base) + kPrivateTempName + "/";
  MakeFolder(path);
  return path;
}

WindowPlacement PlaceWindow(int savedWidth, int savedHeight, const WorkArea& workArea) {
  WindowPlacement p;
  const int W = workArea.right - workArea.left;
  const int H = workArea.bottom - workArea.top;
  if (savedWidth != 0 && savedHeight != 0) {
    if (savedWidth > W || savedHeight > H) {
      p.width = W;
      p.height = H;
      p.savedSizeChanged = true;
      p.centred = 0;
    } else {
      p.width = savedWidth;
      p.height = savedHeight;
      p.x = (W - savedWidth) / 2;
      p.y = (H - savedHeight) / 2;
      p.centred = -1;
    }
  } else {
    p.width = W;
    p.height = H;
    p.savedSizeChanged = true;
  }
  // The work area need not start at the screen's corner (a taskbar at the top or
  // left, a second monitor): the window stands inside it.
  p.x += workArea.left;
  p.y += workArea.top;
  p.savedWidth = static_cast<uint16_t>(p.width);
  p.savedHeight = static_cast<uint16_t>(p.height);
  return p;
}

namespace {

// Storage changes a few shell values when a scene opens; they reach the shell here.
void WireStorageHooks() {
  StorageHooks hooks;
  hooks.setFrameRates = [](int baseRate, int frameRate) {
    App().baseRate = baseRate;
    App().frameRate = frameRate;
  };
  hooks.newerVersionFlag = [] { return App().newerVersion; };
  hooks.setBoostCountdown = [](int seconds) { App().boostCountdown = seconds; };
  hooks.setCaption = [](const std::string& caption) { App().caption = caption; };
  SetStorageHooks(hooks);
}

// What start-up takes and shutdown gives back: the engines' slot tables, the
// network library, the timer threads and the scene file. One owner releases them
// on every way out of RunProgram, in the order that keeps each safe: request
// workers stopped before the tables go, timers joined, the scene file closed.
class StartupResources {
 public:
  explicit StartupResources(WritingState& writing) : writing_(writing) {}
  StartupResources(const StartupResources&) = delete;
  StartupResources& operator=(const StartupResources&) = delete;
  ~StartupResources() { Release(); }

  [[nodiscard]] bool TakeSlotTables() { return slotTables_ = AllocateSlotTables(writing_) == 0; }
  [[nodiscard]] bool TakeNetwork() { return network_ = InitNetwork() == 0; }
  // The start page starts the half-second thread, the main window's road the
  // one-second thread; both are this object's to stop.
  void TimersStarted() { timers_ = true; }
  void SceneFileOpened() { sceneFile_ = true; }

  void Release() {
    if (network_) StopRequests(writing_);  // no worker writes into the tables after this
    if (timers_) StopTimerThreads();
    if (slotTables_) FreeSlotTables(writing_);
    if (network_) ShutdownNetwork();
    if (sceneFile_) {
      CloseSceneFile();
      ReleaseSceneFile();  // the scene lock goes with the process
    }
    slotTables_ = network_ = timers_ = sceneFile_ = false;
  }

 private:
  WritingState& writing_;
  bool slotTables_ = false, network_ = false, timers_ = false, sceneFile_ = false;
};

}  // namespace

bool StartUpdater(const std::string& workDirGbk) {
  const std::string updater = workDirGbk + "/Update.exe";
  if (!PathExists(updater)) {
    KV_LOG_WARN("shutdown: no updater (%s) in the working directory; nothing started", "Update.exe");
    return false;
  }
  if (!Sys().LaunchProgram(updater)) {
    KV_LOG_WARN("shutdown: the updater could not be started");
    return false;
  }
  return true;
}

int RunProgram(int argc, char** argv, const std::string* workingFolder) {
  AppState& app = App();
  Platform& sys = Sys();
  // The storage layer's state: current until RunProgram returns, and torn down after
  // everything below that uses it (its scene-load worker joined, its scene file let go).
  auto storage = std::make_unique<StorageState>();
  CurrentStorage currentStorage(*storage);
  // The writing layer's state (both engines, their slot tables once taken, the
  // service, the writing day): current until the program ends, torn down after
  // everything that uses it.
  auto writing = std::make_unique<WritingState>();
  CurrentWriting currentWriting(*writing);

  // 1-2. Profile and working paths. The working folder is the one named with
  // --folder, the current one, or the per-user one (ChooseWorkingFolder); other
  // arguments only leave the tmp path empty.
  app.profileIndex = 7;
  const CommandLine commandLine = ParseCommandLine(argc, argv);
  if (commandLine.action != CommandLine::Action::kRun) {
    KV_LOG_ERROR("start-up: the command line asks for no window (%s)", commandLine.error.c_str());
    return 2;
  }
  std::string folder = workingFolder ? *workingFolder : std::string(), folderError;
  if (!workingFolder && !ResolveWorkingFolder(commandLine, &folder, &folderError)) {
    KV_LOG_ERROR("start-up: %s", folderError.c_str());
    return 2;
  }
  const bool hasArguments = commandLine.hasArguments;
  InitWorkingPaths(Utf8ToGbk(folder), hasArguments);
  SetWorkspacePaths(MakeWorkspacePaths(app.workDir, !hasArguments));
  SetProgramVersion(ProgramVersion{kVersionMajor, kVersionMinor, kVersionBuild});
  ConfigureLogging(app.workDir);
  WireStorageHooks();

  StepDone("paths");

  // 3-4. Folders (errors, an existing folder among them, are ignored).
  app.privateTempDir = MakePrivateTempFolder();
  MakeFolder(app.textPath);
  MakeFolder(app.workspacePath);

  StepDone("folders");
  // 5. The serial generator starts from the tick count.
  SeedSerial(static_cast<int32_t>(sys.Ticks()));

  // 6-7. Recent scene files, with their in-use and locked flags.
  (void)LoadRecentScenes();
  PruneRecentScenes();
  ExamineRecentScenes();

  StepDone("recent scenes");
  // 8. Configuration; saving at once stamps the program version.
  (void)LoadConfig();
  (void)SaveConfig();
  app.highPerformance = ActiveProfile().options[kOptionHighPerformance] != 0;
  // The chat service's address, model and keys (service.cfg and the environment).
  SetServiceSettings(*writing, LoadServiceSettings(app.workDir));
  BeginLoadingKeyringKeys(*writing);  // when the file says the keys live in the keyring
  // What each request cost goes into the monthly ledger under "usage/".
  {
    const std::string usage =
        (app.workDir.empty() || app.workDir.back() == '/' ? app.workDir : app.workDir + "/") + "usage";
    SetUsageFolder(writing->usage, usage);
    // Rows are costed by the price table (prices.cfg, the defaults without one).
    std::string priceProblem;
    SetPrices(writing->usage, LoadPriceTable(app.workDir, &priceProblem));
    if (!priceProblem.empty()) KV_LOG_WARN("prices: %s", priceProblem.c_str());
    // What today already cost before this start counts against the day's budgets.
    const LocalTime now = sys.Now();
    const LedgerDayTotals spent = LedgerTotalsOn(usage, now, CurrentPrices(writing->usage));
    if (spent.tokens > 0 || spent.estimated)
      AddTodayTokens(writing->usage, DateNumber(now), spent.tokens, spent.estimated);
    if (spent.cost > 0) AddTodayCost(writing->usage, DateNumber(now), spent.cost);
  }
  // What a finished answer must pass before it counts (article_checks.cfg and the
  // advertising-law word list, both created on first start).
  writing->guard.Configure(LoadArticleCheckSettings(app.workDir), LoadTermList(app.workDir));

  StepDone("configuration");
  // 9. The engines' slot tables. Neither engine can work without its table, so a
  // machine that cannot give the memory ends the program here, before any window.
  StartupResources resources(*writing);
  if (!resources.TakeSlotTables()) {
    KV_LOG_ERROR("the engine slot tables (about 172 MB) could not be allocated");
    ShowStartupError(
        "korvalin: the engines' working memory (about 172 MB) could not be allocated; close other programs and start "
        "again\n");
    return -1;
  }

  StepDone("slot tables");
  // 10. The network library; without it nothing can be written.
  if (!resources.TakeNetwork()) {
    KV_LOG_ERROR("the network library could not be started");
    ShowStartupError("korvalin: the network library could not be started\n");
    return -1;
  }

  StepDone("network");
  // 11. The locks: the writing state's and the other layers' own, built with them.

  // 12. The start page, until a scene file is loaded. Closing it ends the program,
  // also when it was closed while a scene file loaded (the load has finished).
  StartPageSettings pageSettings;
  pageSettings.startHalfSecondThread = StartHalfSecondThread;
  resources.TimersStarted();
  resources.SceneFileOpened();
  if (RunStartPage(pageSettings) != 0) {
    ReleaseStartPage();
    sys.CloseWindow();
    return 0;
  }
  ReleaseStartPage();
  ReleaseKeptLargeBlocks();  // the start page's canvases are not coming back

  StepDone("start page");
  // 13-14. Place the window on the work area.
  SceneFileHeader& header = SceneHeader();
  const WindowPlacement place = PlaceWindow(header.width, header.height, sys.DesktopWorkArea());
  header.width = place.savedWidth;
  header.height = place.savedHeight;
  if (place.savedSizeChanged) {
    const SceneFileResult saved = SaveSceneFileHeader();
    if (saved != SceneFileResult::kOk && saved != SceneFileResult::kNoPath)
      KV_LOG_WARN("scene file header not saved: %s", SceneFileResultName(saved));
  }
  app.savedWidth = place.savedWidth;
  app.savedHeight = place.savedHeight;
  app.windowX = place.x;
  app.windowY = place.y;
  app.centred = place.centred;
  app.windowWidth = place.width;
  app.windowHeight = place.height;
  if (!sys.OpenWindow(place.width, place.height, place.x, place.y)) {
    KV_LOG_ERROR("the window could not be opened");
    ShowStartupError("korvalin: the window could not be opened\n");
    return -1;
  }
  sys.MoveWindow(place.x, place.y);

  // 15. The first frame: the background colour, shown at once.
  {
    std::vector<uint32_t> first(static_cast<size_t>(place.width) * place.height, ThemeColor(kThemeBoard));
    sys.Present(first.data(), place.width, place.height, place.width);
    sys.PaceFrame(50);
  }

  // 16-18. The main window, the one-second thread, the loop. The engines' first
  // slots hold the welcome texts; saving the writing options switches the view
  // (the main window sets that hook).
  CreateWelcomeSlots(*writing, Setting("KORVALIN_FEEDBACK_ADDRESS", kDefaultFeedbackAddress),
                     Setting("KORVALIN_WEBSITE", kDefaultWebsite));
  // Articles are saved by the save queue's writer, never by a frame; one that
  // cannot be saved is held beside the scene (or in the working folder), and those
  // an earlier run left there are saved now.
  writing->wakeFrame = [] { Sys().WakeFrame(); };
  writing->saves.SetPendingRoots({CurrentScenePaths().sceneFolder, app.workDir});
  writing->saves.StartWriter(*writing);
  auto window = std::make_unique<CMainWindow>();
  (void)writing->saves.RestorePending(*writing, ArticleTextPath(*writing), FixedPhrases(writing->options));
  // A sign-out or a restart for updates may end the process as soon as the window
  // has answered: the articles and the scene state are saved before it answers.
  bool savedAtSessionEnd = false;
  sys.SetSessionEndSave([&] {
    SaveArticlesAtClose(*writing, EngineClockMs());
    window->SaveSceneState();
    savedAtSessionEnd = true;
  });
  StartOneSecondThread();
  RunCode code;
  {
    MainWindowFrames client(*window);
    code = RunOuterLoop(client);
  }
  sys.SetSessionEndSave(nullptr);

  // Shutdown. Running requests are aborted and their workers joined before the
  // window, the slot tables and the scene go: no worker writes into freed memory.
  // Every finished article is saved, and a running one keeps the text it has; then
  // the scene state, and only then does the window go.
  if (!savedAtSessionEnd) SaveArticlesAtClose(*writing, EngineClockMs());
  window.reset();  // records the scene state in the header and saves it
  sys.CloseWindow();
  if (code == kRunQuitUpdate) {
    ReleaseSceneFile();  // the updater may replace what the scene lock holds
    StartUpdater(app.workDir);
  }
  resources.Release();
  return 0;
}

}  // namespace kv
