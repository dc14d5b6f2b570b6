// Start-up, in order:
//   1 profile index 7          2 working paths          3 private temp folder
//   4 text and workspace       5 serial seed            6-7 recent scenes and flags
//   8 configuration            9 engine slot tables     10 network library
//   11 locks (static)          12 start page            13-15 window placement
//   16 main window             17 one-second thread     18 outer loop
// then shutdown: window closed, main window destroyed, updater on -99, slot tables
// freed, scene file closed.
#include "app/startup.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/app_state.h"
#include "app/frame_loop.h"
#include "app/timers.h"
#include "gfx/theme.h"
#include "platform/encoding.h"
#include "platform/log.h"
#include "storage/serial.h"

namespace kv {
namespace {

constexpr const char* kPrivateTempName = "{0319-0407-0119-0418-dc85ec87209e}";

void MakeFolder(const std::string& gbkPath) {
  ::mkdir(HostPath(gbkPath).c_str(), 0755);  // errors (an existing folder too) are ignored
}

// Reads the optional logging settings: KORVALIN_LOG_LEVEL (debug, info, warn, error,
// off) and KORVALIN_LOG_FILE (a file name in the working directory).
void ConfigureLogging(const std::string& workDir) {
  if (const char* level = std::getenv("KORVALIN_LOG_LEVEL")) {
    static const struct { const char* name; LogLevel level; } kLevels[] = {
        {"debug", LogLevel::Debug}, {"info", LogLevel::Info}, {"warn", LogLevel::Warn},
        {"error", LogLevel::Error}, {"off", LogLevel::Off}};
    for (const auto& l : kLevels)
      if (std::strcmp(level, l.name) == 0) SetLogLevel(l.level);
  }
  if (const char* file = std::getenv("KORVALIN_LOG_FILE")) {
    if (*file && !std::strchr(file, '/')) SetLogFile(HostPath(workDir) + "/" + file);
  }
}

// A window with nothing to draw but the background: what the program shows until
// the main window exists.
class PlainWindow : public FrameClient {
 public:
  void HoverUpdate() override {}
  void KeyboardStep() override {
    KeyMsg k;
    App().noKeyMessage = Sys().HasKeyMsg() ? 0 : 1;
    while (Sys().NextKeyMsg(&k)) {
    }
  }
  void MouseStep() override {
    MouseMsg m;
    while (Sys().NextMouseMsg(&m)) {
    }
  }
  int DrawFrame() override {
    const AppState& app = App();
    size_t n = static_cast<size_t>(app.windowWidth) * app.windowHeight;
    if (canvas_.size() != n) canvas_.assign(n, 0);
    std::fill(canvas_.begin(), canvas_.end(), ThemeColor(86));
    Sys().Present(canvas_.data(), app.windowWidth, app.windowHeight, app.windowWidth);
    return 0;
  }
  void EnterSizeView(int, int) override {}
  void Rebuild(int, int) override {}

 private:
  std::vector<uint32_t> canvas_;
};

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
  p.savedWidth = static_cast<uint16_t>(p.width);
  p.savedHeight = static_cast<uint16_t>(p.height);
  return p;
}

int RunProgram(int argc, char** argv) {
  (void)argv;
  AppState& app = App();
  Platform& sys = Sys();

  // 1-2. Profile and working paths.
  app.profileIndex = 7;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return -1;
  InitWorkingPaths(Utf8ToGbk(cwd), argc > 1);
  ConfigureLogging(app.workDir);

  // 3-4. Folders.
  app.privateTempDir = MakePrivateTempFolder();
  MakeFolder(app.textPath);
  MakeFolder(app.workspacePath);

  // 5. The serial generator starts from the tick count.
  SeedSerial(static_cast<int32_t>(sys.Ticks()));

  // 10. The network library; without it nothing can be written, so the program ends
  // before any window.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    KV_LOG_ERROR("the network library could not be started");
    return -1;
  }

  // 13-15. Place the window and paint the first frame.
  const WindowPlacement place = PlaceWindow(app.savedWidth, app.savedHeight, sys.DesktopWorkArea());
  app.savedWidth = place.savedWidth;
  app.savedHeight = place.savedHeight;
  app.windowX = place.x;
  app.windowY = place.y;
  app.centred = place.centred;
  app.windowWidth = place.width;
  app.windowHeight = place.height;
  if (!sys.OpenWindow(place.width, place.height, place.x, place.y)) {
    KV_LOG_ERROR("the window could not be opened");
    return -1;
  }
  sys.MoveWindow(place.x, place.y);

  // 16-18. The window's content, the one-second thread, the loop.
  auto client = std::make_unique<PlainWindow>();
  client->DrawFrame();
  sys.PaceFrame(50);
  StartOneSecondThread();
  const int code = RunOuterLoop(*client);

  // Shutdown.
  sys.CloseWindow();
  client.reset();
  if (code == kRunQuitUpdate) sys.LaunchProgram(app.workDir + "/Update.exe");
  StopTimerThreads();
  return 0;
}

}  // namespace kv
