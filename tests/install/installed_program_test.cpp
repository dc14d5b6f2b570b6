// The installed program: the Debian package is made with cpack and unpacked into a
// clean root; its desktop entry, icons and the program are checked, then the program
// is started as the desktop starts it (the entry's Exec, in the root folder, with a
// home and XDG folders of its own) and used under X from outside: a scene named in
// the real save dialog, the wizard typed in Chinese and ASCII, both engines writing
// against the local chat service into the per-user folder, a smaller window, quit,
// start again, the scene opened from the recent list with its size and the wizard's
// texts kept, which the next prompts carry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ai/local_chat_service.h"
#include "e2e/x11_driver.h"
#include "support/chinese_corpus.h"

namespace kv::e2e {
namespace {

namespace fs = std::filesystem;

std::set<std::string> TreeOf(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.insert(it->path().string());
  return out;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value of `key=` in a desktop entry, "" when absent.
std::string EntryValue(const std::string& entry, const std::string& key) {
  std::istringstream in(entry);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "";
}

void Type(const std::string& utf8) {
  e2e::Run({"xdotool", "type", "--delay", e2e::TypeDelayFor(utf8), utf8});
  SleepMs(300);
}

void Key(const std::string& name) {
  e2e::Run({"xdotool", "key", name});
  SleepMs(150);
}

class InstalledProgram : public ::testing::Test {
 protected:
  // The package is made once, from this build, and unpacked into a clean root.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/korvalin-installed-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    int rc = -1;
    packLog_ = e2e::Run({"cpack", "-G", "DEB", "--config", KV_CPACK_CONFIG, "-B", dir_ + "/package"}, &rc);
    if (rc != 0) return;
    for (const auto& e : fs::directory_iterator(dir_ + "/package"))
      if (e.path().extension() == ".deb") deb_ = e.path();
    if (deb_.empty()) return;
    e2e::Run({"dpkg-deb", "-x", deb_.string(), dir_ + "/root"}, &rc);
    unpacked_ = rc == 0;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!dir_.empty() && !failed_) fs::remove_all(dir_, ec);
  }
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    ASSERT_FALSE(deb_.empty()) << packLog_;
    ASSERT_TRUE(unpacked_);
    prefix_ = dir_ + "/root/usr";
    home_ = dir_ + "/home-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(home_);
  }
  void TearDown() override { failed_ = failed_ || HasFailure(); }
  // The environment of a desktop session whose home is the temp folder's.
  std::vector<std::string> Env(const std::string& serviceUrl) const {
    return {"HOME=" + home_,
            "XDG_DATA_HOME=" + home_ + "/.local/share",
            "XDG_CONFIG_HOME=" + home_ + "/.config",
            "XDG_CACHE_HOME=" + home_ + "/.cache",
            "PATH=" + prefix_ + "/bin:" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
            "KORVALIN_LOG_LEVEL=debug",
            "KORVALIN_API_URL=" + serviceUrl,
            "KORVALIN_API_KEY=local-test-key"};
  }

  static inline std::string dir_, packLog_;
  static inline fs::path deb_;
  static inline bool unpacked_ = false, failed_ = false;
  std::string prefix_, home_;
};

TEST_F(InstalledProgram, PackageHoldsTheProgramItsEntryAndIcons) {
  EXPECT_EQ(deb_.filename().string().rfind(std::string("korvalin_") + KV_VERSION + "_", 0), 0u) << deb_;
  int rc = -1;
  const std::string info = e2e::Run({"dpkg-deb", "-f", deb_.string(), "Depends"}, &rc);
  for (const char* dep : {"libsdl2", "libpixman", "libfreetype", "libfontconfig", "libcurl", "libssl", "fonts-noto-cjk",
                          "zenity", "xdg-utils"})
    EXPECT_NE(info.find(dep), std::string::npos) << dep << " missing from: " << info;

  // Everything lies under the prefix: no file of the package anywhere else.
  for (const auto& e : fs::directory_iterator(dir_ + "/root")) EXPECT_EQ(e.path().filename(), "usr");
  const std::string entry = ReadFile(prefix_ + "/share/applications/korvalin.desktop");
  EXPECT_EQ(EntryValue(entry, "Name"), "Korvalin");
  EXPECT_EQ(EntryValue(entry, "Name[zh_CN]"), "墨隼");
  EXPECT_EQ(EntryValue(entry, "Categories"), "Office;");
  EXPECT_EQ(EntryValue(entry, "Icon"), "korvalin");
  EXPECT_FALSE(EntryValue(entry, "Comment").empty());
  EXPECT_FALSE(EntryValue(entry, "Comment[zh_CN]").empty());
  EXPECT_EQ(EntryValue(entry, "Exec"), "korvalin");
  int valid = -1;
  const std::string complaints = e2e::Run(
      {"sh", "-c", "desktop-file-validate \"$0\" 2>&1", prefix_ + "/share/applications/korvalin.desktop"}, &valid);
  EXPECT_EQ(valid, 0) << complaints;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string s = std::to_string(size);
    const fs::path icon = prefix_ + "/share/icons/hicolor/" + s + "x" + s + "/apps/korvalin.png";
    ASSERT_TRUE(fs::exists(icon)) << icon;
    const std::string png = ReadFile(icon);
    ASSERT_GT(png.size(), 24u);
    auto be32 = [&](size_t at) {
      return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
             (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), uint32_t(size)) << icon;  // IHDR width
    EXPECT_EQ(be32(20), uint32_t(size)) << icon;  // IHDR height
  }
  EXPECT_TRUE(fs::exists(prefix_ + "/share/icons/hicolor/scalable/apps/korvalin.svg"));

  // --version and --help answer without a display; a bad folder is an error.
  const std::string exe = prefix_ + "/bin/korvalin";
  EXPECT_EQ(e2e::Run({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", exe, "--version"}, &rc),
            std::string("korvalin ") + KV_VERSION + "\n");
  EXPECT_EQ(rc, 0);
  EXPECT_NE(e2e::Run({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", exe, "--help"}, &rc).find("--folder DIR"),
            std::string::npos);
  EXPECT_EQ(rc, 0);
  e2e::Run({"env", "-u", "DISPLAY", exe, "--folder", exe}, &rc);
  EXPECT_EQ(rc, 2);
  e2e::Run({"env", "-u", "DISPLAY", exe, "--no-such-option"}, &rc);
  EXPECT_EQ(rc, 2);
}

TEST_F(InstalledProgram, DesktopStartWritesIntoThePerUserFolderAndKeepsTheScene) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  int rc = 0;
  e2e::Run({"xdotool", "version"}, &rc);
  if (rc != 0) GTEST_SKIP() << "xdotool missing";

  // Every answer is an article of its own (long enough, and no near-copy of another).
  kvtest::LocalChatService service;
  std::atomic<int> served{0};
  service.SetScriptFunction([&](const kvtest::ReceivedRequest&) {
    kvtest::ServiceScript script;
    script.body = kvtest::SseStream(kvtest::CorpusAnswer("《装好的程序》\n", static_cast<uint32_t>(++served)));
    script.pieceSize = 48;
    script.pieceDelayMs = 40;
    return script;
  });
  ASSERT_TRUE(service.Start());

  // Started as the desktop starts it: the entry's Exec through PATH, in "/".
  const std::string exec = EntryValue(ReadFile(prefix_ + "/share/applications/korvalin.desktop"), "Exec");
  ASSERT_EQ(exec, "korvalin");
  const std::string exe = prefix_ + "/bin/" + exec;
  const std::set<std::string> installed = TreeOf(dir_ + "/root");
  const bool rootHadConfig = fs::exists("/config.cfg"), rootHadText = fs::exists("/text");
  const fs::path work = home_ + "/.local/share/korvalin";
  const fs::path scene = work / "workspace" / "copy";
  Geometry size;  // the window's size when the program was closed

  {
    Program app(exe, "/", Env(service.Url()));
    unsigned long win = WaitForWindow("Korvalin", 90000);
    ASSERT_NE(win, 0u) << "no window appeared; the program " << (app.Running() ? "still runs" : "ended");
    Geometry g = WindowGeometry(win);
    ASSERT_TRUE(WaitForPixel(g.x + 100, g.y + 650, 0xFFEEF1F5, 20000));
    EXPECT_TRUE(fs::is_directory(work / "workspace")) << "the per-user folder holds the program's files";
    EXPECT_TRUE(fs::exists(work / "config.cfg"));

    // "创建场景", and the scene named in the real save dialog, which opens in the
    // per-user workspace folder.
    Click(g.x + 470 + 90, g.y + 90 + 16);
    const unsigned long dialog = WaitForWindow("创建场景", 60000);
    ASSERT_NE(dialog, 0u) << "the save dialog did not open";
    SleepMs(500);
    e2e::Run({"xdotool", "windowfocus", "--sync", std::to_string(dialog)});
    SleepMs(300);
    Type("copy");
    Key("Return");
    win = WaitForWindow("copy - Korvalin", 30000);
    ASSERT_NE(win, 0u) << "the scene did not open";
    for (int i = 0; i < 200 && WindowGeometry(win).width != 1800; ++i) SleepMs(50);
    g = WindowGeometry(win);
    ASSERT_EQ(g.width, 1800);
    ASSERT_TRUE(fs::exists(scene.string() + ".dv4"));
    ASSERT_TRUE(WaitForPixel(g.x + 5, g.y + 300, 0xFFFFFFFF, 20000)) << "the wizard";

    // The wizard's four pages, Chinese and ASCII.
    const char* pages[4][2] = {
        {"Phone X", "老干妈辣酱"}, {"night photos", "下饭"}, {"省心省力", ""}, {"material 材料", ""}};
    for (int page = 0; page < 4; ++page) {
      SleepMs(400);  // never a double click
      Click(g.x + 300, g.y + 77 + 277 + 40);
      SleepMs(400);
      Type(pages[page][0]);
      if (*pages[page][1]) {
        Key("Return");
        Type(pages[page][1]);
      }
      SleepMs(400);
      Click(g.x + g.width - 180 + 50, g.y + g.height - 100 + 20);
      SleepMs(400);
    }
    for (int i = 0; i < 100 && !fs::exists(scene / "qaa.bin"); ++i) SleepMs(50);
    ASSERT_TRUE(fs::exists(scene / "qaa.bin"));
    EXPECT_TRUE(WaitForPixel(g.x + 5, g.y + 400, 0xFFEAEFF3, 20000)) << "the board after the wizard";

    // Batch writing: articles in the day's folder under the per-user folder.
    Click(g.x + 51, g.y + 149 + 14 + 9);
    const fs::path day = work / "text" / DayFolderName();
    const auto t0 = std::chrono::steady_clock::now();
    while (ArticlesIn(day).size() < 2 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60)) SleepMs(100);
    ASSERT_GE(ArticlesIn(day).size(), 2u) << "articles land in the per-user folder's day folder";
    Click(g.x + 51, g.y + 149 + 14 + 9);  // stop; running requests finish and are saved
    SleepMs(3000);
    EXPECT_EQ(ArticlesIn(day).size(), service.RequestCount());

    // A smaller window by its resize grip (the last 16 pixels of both sides).
    MoveMouse(g.x + g.width - 6, g.y + g.height - 6);
    SleepMs(150);
    MouseDown(1);
    SleepMs(150);
    for (int i = 1; i <= 10; ++i) {
      MoveMouse(g.x + g.width - 6 - 20 * i, g.y + g.height - 6 - 10 * i);
      SleepMs(40);
    }
    SleepMs(200);
    MouseUp(1);
    for (int i = 0; i < 100 && WindowGeometry(win).width == 1800; ++i) SleepMs(50);
    SleepMs(500);
    g = WindowGeometry(win);
    ASSERT_LT(g.width, 1800) << "the window did not follow the resize grip";
    ASSERT_LT(g.height, 950);
    size = g;
    Click(g.x + g.width - 22, g.y + 14);  // the close button
    ASSERT_EQ(app.Wait(15000), 0);
  }
  const size_t articles = ArticlesIn(work / "text" / DayFolderName()).size();

  // Again, from the recent list: the first row of the list at (40, 230), 320 x 50.
  {
    Program app(exe, "/", Env(service.Url()));
    unsigned long win = WaitForWindow("Korvalin", 90000);
    ASSERT_NE(win, 0u);
    Geometry g = WindowGeometry(win);
    ASSERT_TRUE(WaitForPixel(g.x + 100, g.y + 650, 0xFFEEF1F5, 20000));
    Click(g.x + 40 + 60, g.y + 230 + 25);
    win = WaitForWindow("copy - Korvalin", 30000);
    ASSERT_NE(win, 0u) << "the scene did not open from the recent list";
    for (int i = 0; i < 200 && WindowGeometry(win).width != size.width; ++i) SleepMs(50);
    g = WindowGeometry(win);
    EXPECT_EQ(g.width, size.width) << "the window size is kept with the scene";
    EXPECT_EQ(g.height, size.height);
    // The board, not the wizard: the scene's writing options were read back.
    EXPECT_TRUE(WaitForPixel(g.x + 5, g.y + 400, 0xFFEAEFF3, 20000));
    EXPECT_TRUE(WaitForPixel(g.x + 5, g.y + 300, 0xFFEAEFF3, 5000));

    // Writing again: the new prompts carry the wizard's texts.
    const size_t before = service.RequestCount();
    Click(g.x + 51, g.y + 149 + 14 + 9);
    const auto t0 = std::chrono::steady_clock::now();
    while (service.RequestCount() < before + 1 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30))
      SleepMs(100);
    Click(g.x + 51, g.y + 149 + 14 + 9);
    ASSERT_GT(service.RequestCount(), before);
    bool sawTexts = false;
    const auto requests = service.Requests();
    for (size_t i = before; i < requests.size(); ++i)
      sawTexts = sawTexts || requests[i].body.find("Phone X") != std::string::npos ||
                 requests[i].body.find("老干妈辣酱") != std::string::npos;
    EXPECT_TRUE(sawTexts) << "the wizard's texts were kept";
    SleepMs(3000);
    EXPECT_GT(ArticlesIn(work / "text" / DayFolderName()).size(), articles);
    Click(g.x + g.width - 22, g.y + 14);
    EXPECT_EQ(app.Wait(15000), 0);
  }
  service.Stop();

  // The wizard's texts in the scene's options file, in GBK.
  const std::string options = ReadFile(scene / "qaa.bin");
  ASSERT_EQ(options.size(), 270368u);
  EXPECT_STREQ(options.data() + 4, "Phone X");
  EXPECT_STREQ(options.data() + 4 + 256, "\xC0\xCF\xB8\xC9\xC2\xE8\xC0\xB1\xBD\xB4");  // 老干妈辣酱

  // Nothing was written into the installation, or into the folder it started in.
  EXPECT_EQ(TreeOf(dir_ + "/root"), installed);
  EXPECT_EQ(fs::exists("/config.cfg"), rootHadConfig);
  EXPECT_EQ(fs::exists("/text"), rootHadText);
}

}  // namespace
}  // namespace kv::e2e
