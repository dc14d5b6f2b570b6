// Chinese through a real input method: fcitx5 with pinyin on a private session bus
// and a private X display, the program started the way a desktop starts it for an
// input method (SDL_IM_MODULE=fcitx, XMODIFIERS=@im=fcitx). "zhongguo" typed on
// the wizard's first page shows its candidates beside the caret, inside the window;
// a space commits "中国", which the finished wizard stores in "qaa.bin" as GBK.
//
// The run owns its display: an input method takes the X server's input-method
// selection and may set the server's keyboard layout, which the other real-window
// tests on the shared display must not inherit; and a display of its own lets it
// run beside them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "e2e/session.h"
#include "e2e/x11_driver.h"

namespace kv::e2e {
namespace {

namespace fs = std::filesystem;

bool OnPath(const std::string& tool) {
  int rc = 0;
  kv::e2e::Run({"sh", "-c", "command -v " + tool}, &rc);
  return rc == 0;
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The private bus: a session bus that listens in the test's runtime folder only.
void WriteBusConfig(const std::string& path, const std::string& runtimeDir) {
  std::ofstream f(path);
  f << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
       "<busconfig>\n  <type>session</type>\n  <listen>unix:dir="
    << runtimeDir
    << "</listen>\n  <auth>EXTERNAL</auth>\n"
       "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
       "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
}

// English keys first, pinyin second: switching the input method on picks pinyin.
void WritePinyinProfile(const std::string& configHome) {
  fs::create_directories(configHome + "/fcitx5");
  std::ofstream f(configHome + "/fcitx5/profile");
  f << "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=pinyin\n\n"
       "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
       "[Groups/0/Items/1]\nName=pinyin\nLayout=\n\n"
       "[GroupOrder]\n0=Default\n";
}

bool BusNameOwned(const std::string& name) {
  std::string out = kv::e2e::Run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                  "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name});
  return out.find("boolean true") != std::string::npos;
}

template <typename F>
bool WaitUntil(F f, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    if (f()) return true;
    SleepMs(50);
  }
  return f();
}

// The program's input context as fcitx5 lists it (its debug listing): set up when
// SDL's capabilities (client-side preedit) reached it.
bool ProgramContextReady(std::string* listing) {
  *listing = kv::e2e::Run({"dbus-send", "--session", "--print-reply", "--dest=org.fcitx.Fcitx5", "/controller",
                           "org.fcitx.Fcitx.Controller1.DebugInfo"});
  // A context of an earlier, ended start may still be listed.
  for (size_t at = listing->find("program:korvalin "); at != std::string::npos;
       at = listing->find("program:korvalin ", at + 1)) {
    const std::string line = listing->substr(at, listing->find('\n', at) - at);
    if (line.find(" cap:") != std::string::npos && line.find(" cap:0 ") == std::string::npos) return true;
  }
  return false;
}

// The candidate window of the input method: a visible window of fcitx5's own.
bool FindCandidateWindow(const Geometry& app, Geometry* out) {
  std::string ids = kv::e2e::Run({"xdotool", "search", "--onlyvisible", "--class", "fcitx"});
  size_t pos = 0;
  while (pos < ids.size()) {
    size_t end = ids.find('\n', pos);
    if (end == std::string::npos) end = ids.size();
    unsigned long id = std::strtoul(ids.substr(pos, end - pos).c_str(), nullptr, 10);
    pos = end + 1;
    if (!id) continue;
    Geometry g = WindowGeometry(id);
    // Not a 1 x 1 helper window, and not the program's own window.
    if (g.width > 20 && g.height > 10 && !(g.x == app.x && g.y == app.y && g.width == app.width)) {
      *out = g;
      return true;
    }
  }
  return false;
}

TEST(RealInputMethod, PinyinCommitReachesTheWizardAndTheCandidatesStandBelowTheCaret) {
  for (const char* tool : {"Xvfb", "dbus-daemon", "dbus-send", "fcitx5", "fcitx5-remote", "xdotool", "import"})
    if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";

  TempFolder tmp;
  ASSERT_FALSE(tmp.Path().empty());
  const std::string root = tmp.Path();
  const std::string home = root + "/home", config = root + "/config", data = root + "/data", cache = root + "/cache",
                    runtime = root + "/run", work = root + "/work";
  for (const auto& d : {home, config, data, cache, runtime, work}) fs::create_directories(d);
  ::chmod(runtime.c_str(), 0700);
  WritePinyinProfile(config);
  WriteBusConfig(root + "/bus.conf", runtime);

  // Everything started from here (the program, fcitx5, the tools) sees the private
  // folders, display and bus only.
  for (const auto& [name, value] : {std::pair<const char*, std::string>{"HOME", home},
                                    {"XDG_CONFIG_HOME", config},
                                    {"XDG_DATA_HOME", data},
                                    {"XDG_CACHE_HOME", cache},
                                    {"XDG_RUNTIME_DIR", runtime}})
    setenv(name, value.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");

  // -displayfd: the server takes the first free display number and reports it once
  // it accepts clients.
  HelperProcess xvfb({"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"}, {},
                     root + "/xvfb.log", true);
  ASSERT_FALSE(xvfb.FirstLine().empty()) << "the private X server did not start";
  const std::string display = ":" + Trim(xvfb.FirstLine());
  setenv("DISPLAY", display.c_str(), 1);

  // The bus and the input method run at a raised priority where that is allowed
  // (root, as in CI; elsewhere nice warns and runs them as they are): SDL waits only
  // 300 ms for the input method's answer when it sets up the program's input
  // context, and gives the input method up for good when the answer comes later.
  HelperProcess bus(
      {"nice", "-n", "-10", "dbus-daemon", "--config-file=" + root + "/bus.conf", "--nofork", "--print-address=1"}, {},
      root + "/bus.log", true);
  ASSERT_NE(bus.FirstLine().find("unix:"), std::string::npos) << "the private session bus did not start";
  setenv("DBUS_SESSION_BUS_ADDRESS", Trim(bus.FirstLine()).c_str(), 1);

  // Wayland has nothing to connect to here.
  HelperProcess fcitx({"nice", "-n", "-10", "fcitx5", "--disable=wayland,waylandim"}, {}, root + "/fcitx5.log");
  // SDL looks for the input method once, when its video starts: the bus name must
  // be there before the program starts.
  ASSERT_TRUE(WaitUntil([] { return BusNameOwned("org.freedesktop.portal.Fcitx"); }, 30000))
      << "fcitx5 did not come up on the private bus; see " << root << "/fcitx5.log";

  const std::string scene = work + "/workspace/pinyin";
  // When SDL gave the input method up at start-up (its 300 ms passed on a loaded
  // machine), fcitx5 holds the program's context without the capabilities SDL sets
  // right after creating it: the program is started again, as a user would, at
  // most twice more. A context set up in time is the only one the test goes on with.
  std::unique_ptr<Program> app;
  std::string contexts;
  for (int attempt = 0; attempt < 3; ++attempt) {
    app = std::make_unique<Program>(
        KORVALIN_EXE, work,
        std::vector<std::string>{"KORVALIN_LOG_LEVEL=debug", "KORVALIN_DIALOG_ANSWER=" + scene, "SDL_IM_MODULE=fcitx",
                                 "XMODIFIERS=@im=fcitx"});
    ASSERT_GT(WaitForStartPage().width, 0)
        << "no start page; the program " << (app->Running() ? "still runs" : "ended");
    if (WaitUntil([&] { return ProgramContextReady(&contexts); }, 5000)) break;
    std::fprintf(stderr, "input method: the program's context was not set up in time (attempt %d):\n%s\n", attempt + 1,
                 contexts.c_str());
    app.reset();
  }
  ASSERT_TRUE(app) << "SDL never set up the program's input context; fcitx5 knows:\n" << contexts;
  const Geometry g = CreateSceneFromStartPage("pinyin");
  ASSERT_EQ(g.width, 1800) << "the scene did not open";
  ASSERT_TRUE(WaitForPixel(g.x + 5, g.y + 300, 0xFFFFFFFF, 20000)) << "the wizard did not show";

  // The window gets the keyboard focus as a window manager would give it: without
  // one the server's focus follows the pointer, which SDL does not take for focus,
  // and the program's input context would never be the focused one. Then the first
  // page's text view takes the keys, and the input method is switched on for the
  // program's input context.
  kv::e2e::Run({"xdotool", "windowfocus", "--sync", std::to_string(WaitForWindow("pinyin - Korvalin", 1000))});
  ClickWizardText(g);
  std::string state, name;
  ASSERT_TRUE(WaitUntil(
      [&] {
        kv::e2e::Run({"fcitx5-remote", "-o"});
        state = Trim(kv::e2e::Run({"fcitx5-remote"}));
        name = Trim(kv::e2e::Run({"fcitx5-remote", "-n"}));
        return state == "2" && name == "pinyin";
      },
      10000))
      << "pinyin could not be switched on (state '" << state << "', input method '" << name
      << "'): the program's input context is not the focused one; fcitx5 knows:\n"
      << kv::e2e::Run({"dbus-send", "--session", "--print-reply", "--dest=org.fcitx.Fcitx5", "/controller",
                       "org.fcitx.Fcitx.Controller1.DebugInfo"});

  TypeText("zhongguo");
  Geometry candidates;
  ASSERT_TRUE(WaitUntil([&] { return FindCandidateWindow(g, &candidates); }, 5000)) << "no candidate window showed";
  SleepMs(300);  // the candidates are drawn
  const char* shots = std::getenv("KORVALIN_E2E_SHOTS");
  if (shots && *shots) SaveScreenshotPng(std::string(shots) + "/pinyin_candidates.png");
  // The caret of the empty text view stands at the view's top left, (80, 277) in
  // the window, one 24-pixel line high; the candidates open below that line, at the
  // caret's x, inside the window (not at its middle nor below its corner).
  const int viewX = g.x + 80, viewY = g.y + 277;
  EXPECT_GE(candidates.x, g.x);
  EXPECT_GE(candidates.y, g.y);
  EXPECT_LE(candidates.x + candidates.width, g.x + g.width);
  EXPECT_LE(candidates.y + candidates.height, g.y + g.height);
  EXPECT_GE(candidates.y, viewY + 24) << "the candidates stand below the caret";
  EXPECT_LT(candidates.y, viewY + 100) << "the candidates stand right below the caret, not elsewhere";
  EXPECT_GE(candidates.x, viewX - 10);
  EXPECT_LT(candidates.x, viewX + 100) << "the candidates stand at the caret's x";
  // The composition is drawn at the caret, not typed: dark pixels of the pinyin in
  // the view's first line.
  {
    const Screenshot shot = TakeScreenshot();
    size_t dark = 0;
    for (int y = viewY; y < candidates.y; ++y)
      for (int x = viewX; x < viewX + 200; ++x) dark += (shot.At(x, y) & 0xFF) < 0x60;
    EXPECT_GT(dark, 100u) << "the composition is not drawn at the caret";
  }

  Key("space");  // commits the first candidate
  SleepMs(500);
  for (int page = 0; page < 4; ++page) ClickWizardNext(g);

  const std::string options = scene + "/qaa.bin";
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(options); }, 5000)) << "finishing the wizard stores the options";
  const std::string bytes = ReadFileBytes(options);
  ASSERT_EQ(bytes.size(), 270368u);
  int32_t count = 0;
  std::memcpy(&count, bytes.data(), 4);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(bytes.data() + 4, "\xD6\xD0\xB9\xFA") << "中国 in GBK, and none of the typed letters";

  Click(g.x + g.width - 22, g.y + 14);  // the close button
  EXPECT_EQ(app->Wait(15000), 0);
}

}  // namespace
}  // namespace kv::e2e
