// The writing wizard end to end on the headless window: typing on the four pages,
// the back, next and finish buttons, "qaa.bin" and the board view after a finish,
// "工作设置" bringing the wizard back, the page cap, a new window size, and the
// scene opened again.
#include <cstring>
#include <filesystem>
#include <string>

#include "ai/writing_options.h"
#include "app/top_bar.h"
#include "board/context_menu.h"
#include "board/text_box.h"
#include "shell_fixture.h"
#include "storage/scene_file.h"
#include "storage/workspace.h"
#include "ui/writing/writing_wizard.h"

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <functional>

namespace kv {
namespace {

using kvtest::ShellTest;

std::string G(const char* utf8) { return Utf8ToGbk(utf8); }

class WizardTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    SceneHeader().viewMode = 0;  // a new scene: the wizard shows, no options yet
    std::filesystem::remove(OptionsFile());
  }
  WritingWizard& Wiz() { return Window().Wizard(); }
  void ClickNext() {
    platform_->AdvanceTime(1000);  // never a double click
    Click(Wiz().NextX() + 50, Wiz().NextY() + 20);
  }
  void ClickBack() {
    platform_->AdvanceTime(1000);
    Click(Wiz().BackX() + 50, Wiz().BackY() + 20);
  }
  // Typed text as the text view keeps it: the view closes every text with line feeds.
  static std::string Kept(const std::string& typed) { return typed + "\n\n\n"; }
  // Enter is character 13.
  void TypeLines(const std::string& gbk) {
    std::string keys = gbk;
    for (char& c : keys)
      if (c == '\n') c = '\r';
    Type(keys);
  }
  std::string OptionsFile() { return HostPath(CurrentScenePaths().sceneFolder + "/" + kWritingOptionsFile); }
  // Fills all four pages and finishes.
  void FillAndFinish() {
    TypeLines(G("手机\n\n耳机"));
    ClickNext();
    TypeLines(G("夜拍好\n续航长"));
    ClickNext();
    TypeLines("5G");
    ClickNext();
    TypeLines(G("材料 A"));
    ClickNext();
  }
};

TEST_F(WizardTest, FinishingStoresTheOptionsAndTheBoardReturns) {
  Window();
  ASSERT_EQ(App().viewMode, 0);
  ASSERT_EQ(Wiz().Page(), 0);
  ASSERT_FALSE(std::filesystem::exists(OptionsFile()));
  FillAndFinish();
  EXPECT_EQ(App().viewMode, 1);
  EXPECT_EQ(SceneHeader().viewMode, 1);
  ASSERT_TRUE(std::filesystem::exists(OptionsFile()));
  EXPECT_EQ(std::filesystem::file_size(OptionsFile()), sizeof(WritingOptions));
  // Three lines with one empty: two targets.
  const WritingOptions& o = Options();
  ASSERT_EQ(o.targets.count, 2);
  EXPECT_EQ(GbkToUtf8(o.targets.entries[0]), "手机");
  EXPECT_EQ(GbkToUtf8(o.targets.entries[1]), "耳机");
  ASSERT_EQ(o.requirements.count, 2);
  EXPECT_EQ(GbkToUtf8(o.requirements.entries[1]), "续航长");
  ASSERT_EQ(o.focusPoints.count, 1);
  EXPECT_STREQ(o.focusPoints.entries[0], "5G");
  EXPECT_EQ(GbkToUtf8(o.material), "材料 A\n\n\n");
  EXPECT_EQ(o.styles.count, 26);
  // The board is drawn from here on: the console stands where the wizard's white was.
  Frame();
  EXPECT_EQ(platform_->Presented().At(5, 400), 0xFFEAEFF3u);
}

// "qaa.bin" cannot be written: the wizard stays on its last page with every answer,
// says so in the window, and the answers saved before stay whole on disk. Root
// writes anywhere, so the failures are a folder in the file's place and a file-size
// limit that stops the write half-way, as a full disk does.
TEST_F(WizardTest, AnAnswerFileThatCannotBeWrittenKeepsTheWizardAndSaysSo) {
  struct Case {
    const char* name;
    std::function<void()> breakIt, mendIt;
  };
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  const Case cases[] = {
      {"a folder where the file goes",
       [this] {
         std::filesystem::remove(OptionsFile());
         std::filesystem::create_directories(OptionsFile() + "/taken");
       },
       [this] { std::filesystem::remove_all(OptionsFile()); }},
      {"the disk fills half-way",
       [&before] {
         rlimit small = before;
         small.rlim_cur = 64 * 1024;
         ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
       },
       [&before] { ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0); }},
  };
  Window();
  FillAndFinish();  // answers saved once
  ASSERT_EQ(App().viewMode, 1);
  std::vector<char> saved(sizeof(WritingOptions));
  {
    std::ifstream in(OptionsFile(), std::ios::binary);
    in.read(saved.data(), static_cast<std::streamsize>(saved.size()));
  }
  App().viewMode = 0;
  SceneHeader().viewMode = 0;
  Frame();
  const PresentedImage clean = platform_->Presented();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App().viewMode = 0;
    SceneHeader().viewMode = 0;
    Frame();
    ASSERT_EQ(Wiz().Page(), 3);
    Type("+");
    c.breakIt();
    ClickNext();
    c.mendIt();
    EXPECT_EQ(App().viewMode, 0) << "the wizard stays";
    EXPECT_EQ(Wiz().Page(), 3);
    EXPECT_FALSE(Wiz().SaveFailure().empty());
    EXPECT_NE(Wiz().PageText(3).find('+'), std::string_view::npos) << "the answer typed is kept";
    EXPECT_EQ(GbkToUtf8(Options().targets.entries[0]), "手机") << "the options in use stay";
    // The message stands above the buttons.
    Frame();
    int changed = 0;
    const PresentedImage now = platform_->Presented();
    for (int y = Wiz().NextY() - 30; y < Wiz().NextY() - 8; ++y)
      for (int x = Wiz().BackX(); x < Wiz().BackX() + 400; ++x) changed += now.At(x, y) != clean.At(x, y);
    EXPECT_GT(changed, 50);
    if (std::filesystem::is_regular_file(OptionsFile())) {
      std::ifstream in(OptionsFile(), std::ios::binary);
      std::vector<char> onDisk(saved.size());
      in.read(onDisk.data(), static_cast<std::streamsize>(onDisk.size()));
      EXPECT_EQ(onDisk, saved) << "the answers saved before stay whole";
    }
    for (const auto& e : std::filesystem::directory_iterator(CurrentScenePaths().sceneFolder))
      EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << "no temporary file left: " << e.path();
  }
  std::signal(SIGXFSZ, oldHandler);
  // Written again once the folder is sound: the board returns, the message goes.
  ClickNext();
  EXPECT_EQ(App().viewMode, 1);
  EXPECT_TRUE(Wiz().SaveFailure().empty());
  EXPECT_NE(std::string(Options().material).find('+'), std::string::npos);
}

TEST_F(WizardTest, PageMovesKeepWhatWasTypedAndBackDoesNothingOnPageOne) {
  Window();
  Frame();
  ASSERT_TRUE(platform_->WritePresentedPng(PngPath("wizard_page_1")));
  {
    // Page 1 draws no back button: the white background stands where it would be.
    const PresentedImage img = platform_->Presented();
    EXPECT_EQ(img.At(Wiz().BackX() + 50, Wiz().BackY() + 20), 0xFFFFFFFFu);
    EXPECT_NE(img.At(Wiz().NextX() + 10, Wiz().NextY() + 20), 0xFFFFFFFFu);
    EXPECT_EQ(img.At(5, 120), ThemeColor(106));  // the band in the wizard colour
    EXPECT_EQ(img.At(5, 77 + 200), 0xFFFFFFFFu);
  }
  // The next button in its hovered image while the pointer is on it; its edge is
  // not the button.
  Move(Wiz().NextX() + 10, Wiz().NextY() + 20);
  Frames(3);  // the hover target follows the pointer one frame after the move
  EXPECT_TRUE(Wiz().NextHovered());
  EXPECT_EQ(platform_->Presented().At(Wiz().NextX() + 10, Wiz().NextY() + 5), 0xFF3B82C8u);
  Move(Wiz().NextX(), Wiz().NextY() + 20);
  Frames(3);
  EXPECT_FALSE(Wiz().NextHovered());
  EXPECT_EQ(platform_->Presented().At(Wiz().NextX() + 10, Wiz().NextY() + 5), 0xFF2B6CB0u);

  TypeLines("one");
  ClickBack();
  EXPECT_EQ(Wiz().Page(), 0);
  EXPECT_EQ(Wiz().EditedText(), Kept("one"));

  ClickNext();
  TypeLines(G("二"));
  ClickNext();
  ASSERT_EQ(Wiz().Page(), 2);
  TypeLines("three");
  ClickBack();
  ASSERT_EQ(Wiz().Page(), 1);
  EXPECT_EQ(Wiz().EditedText(), Kept(G("二")));
  EXPECT_EQ(Wiz().PageText(2), Kept("three"));
  TypeLines("+");  // a page comes back with the caret at its start
  ClickNext();
  EXPECT_EQ(Wiz().Page(), 2);
  EXPECT_EQ(Wiz().EditedText(), Kept("three"));
  EXPECT_EQ(Wiz().PageText(1), "+" + Kept(G("二")));
  EXPECT_EQ(Wiz().PageText(0), Kept("one"));

  // The hit tests are strict: the button's edge is not the button.
  platform_->AdvanceTime(1000);
  Click(Wiz().NextX(), Wiz().NextY() + 20);
  EXPECT_EQ(Wiz().Page(), 2);
  Frame();
  ASSERT_TRUE(platform_->WritePresentedPng(PngPath("wizard_page_3")));
}

TEST_F(WizardTest, WorkSettingsReopensOnTheLastPageWithTheStoredTexts) {
  CMainWindow& w = Window();
  FillAndFinish();
  ASSERT_EQ(App().viewMode, 1);
  // The settings menu's "工作设置".
  ASSERT_EQ(w.Menu().OpenMenu(-2, kSettingsMenuX, kSettingsMenuY, -1), -1);
  Frame();
  platform_->AdvanceTime(1000);
  Click(w.Menu().ItemX(kItemWorkSettings) + 60, w.Menu().ItemY(kItemWorkSettings) + 10);
  ASSERT_EQ(App().viewMode, 0);
  EXPECT_EQ(Wiz().Page(), 3);
  EXPECT_EQ(GbkToUtf8(std::string(Wiz().EditedText())), "材料 A\n\n\n");
  ClickBack();
  EXPECT_EQ(Wiz().Page(), 2);
  EXPECT_EQ(Wiz().EditedText(), Kept("5G"));
  // Keys go to the wizard's page again; finishing once more stores the change.
  TypeLines("LTE\n");
  ClickNext();
  ClickNext();
  EXPECT_EQ(App().viewMode, 1);
  ASSERT_EQ(Options().focusPoints.count, 2);
  EXPECT_STREQ(Options().focusPoints.entries[0], "LTE");
  EXPECT_STREQ(Options().focusPoints.entries[1], "5G");
}

TEST_F(WizardTest, APageHoldsAtMostItsSixteenThousandBytes) {
  Window();
  platform_->SetClipboardFromTest(std::string(20000, 'a'));
  Key(22);  // Ctrl+V
  EXPECT_LT(Wiz().EditedText().size(), WritingWizard::kPageSize);
  Type("bbbb");
  EXPECT_LT(Wiz().EditedText().size(), WritingWizard::kPageSize);
  ClickNext();
  EXPECT_LT(Wiz().PageText(0).size(), WritingWizard::kPageSize);
  EXPECT_GT(Wiz().PageText(0).size(), WritingWizard::kPageSize - 64);

  // The material page too, and what reaches the record stays inside the page size.
  ClickNext();
  ClickNext();
  platform_->SetClipboardFromTest(std::string(10000, 'x') + G("汉字") + std::string(10000, 'y'));
  Key(22);
  ClickNext();
  ASSERT_EQ(App().viewMode, 1);
  EXPECT_LT(strnlen(Options().material, kMaterialSize), WritingWizard::kPageSize);
  EXPECT_EQ(Options().targets.count, 1);  // one long line, cut to an entry
}

TEST_F(WizardTest, ANewWindowSizeKeepsTheText) {
  CMainWindow& w = Window();
  ClickNext();
  TypeLines(G("夜拍"));
  // The window-size box from the top bar, over the wizard.
  platform_->AdvanceTime(1000);
  Click(w.Bar().ButtonX(TopBar::kReWin) + 22, 14);
  ASSERT_EQ(OpenBoxType(), kBoxWindowSize);
  Type("1000");
  Key(9);
  Type("700");
  Key(13);
  ASSERT_EQ(App().windowWidth, 1000);
  ASSERT_EQ(App().windowHeight, 700);
  EXPECT_EQ(Wiz().Page(), 1);
  EXPECT_EQ(Wiz().EditedText(), Kept(G("夜拍")));
  EXPECT_EQ(Wiz().Width(), 1000);
  EXPECT_EQ(Wiz().NextX(), 1000 - 180);
  EXPECT_EQ(Wiz().NextY(), 700 - 100);
  EXPECT_EQ(Wiz().View().X(), 80);
  EXPECT_EQ(Wiz().View().Y(), 277);
  EXPECT_EQ(Wiz().View().Width(), 1000 - 280);
  EXPECT_EQ(Wiz().View().Height(), 700 - 77 - 417);
  // The text view was made again: typing goes in at its start.
  Type("!");
  ClickNext();
  EXPECT_EQ(Wiz().PageText(1), "!" + Kept(G("夜拍")));
}

TEST_F(WizardTest, TopBarMenuOverTheWizardIsSeenAndTakesEsc) {
  CMainWindow& w = Window();
  RightClick(600, 40);
  ASSERT_TRUE(w.Menu().IsOpen());
  ASSERT_TRUE(platform_->WritePresentedPng(PngPath("wizard_top_bar_menu")));
  EXPECT_EQ(platform_->Presented().At(w.Menu().ItemX(7) + 100, w.Menu().ItemY(7) + 1), 0xFFFCFCFCu);
  Key(27);
  EXPECT_FALSE(w.Menu().IsOpen());
  EXPECT_NE(Wiz().LastKey(), 27);
  Key(27);
  EXPECT_EQ(Wiz().LastKey(), 27);
}

TEST_F(WizardTest, AFinishedWizardSurvivesOpeningTheSceneAgain) {
  Window();
  FillAndFinish();
  ASSERT_EQ(App().viewMode, 1);
  window_.reset();

  // The scene file opened again, as the start page does.
  const std::string scene = dir_ + "plan.dv4";
  JoinSceneLoad();
  ReleaseSceneFile();
  CloseSceneFile();
  std::memset(&Options(), 0, sizeof(WritingOptions));
  ASSERT_EQ(SetSceneFilePath(scene.c_str()), 0);
  RunSceneLoad();
  ASSERT_EQ(SceneHeader().viewMode, 1);

  Window();
  EXPECT_EQ(App().viewMode, 1);
  ASSERT_EQ(Options().targets.count, 2);
  // The wizard's pages come from the stored options, for "工作设置" later.
  EXPECT_EQ(Wiz().Page(), 0);
  EXPECT_EQ(Wiz().PageText(0), Kept(G("手机\n耳机")));  // shown: the view closed it
  EXPECT_EQ(Wiz().PageText(1), G("夜拍好\n续航长\n"));
  EXPECT_EQ(GbkToUtf8(std::string(Wiz().PageText(3))), "材料 A\n\n\n");
}

TEST_F(WizardTest, ASceneShownBeforeButWithoutOptionsOpensInTheWizard) {
  SceneHeader().viewMode = 1;
  Window();
  EXPECT_EQ(App().viewMode, 0);
  EXPECT_EQ(Wiz().Page(), 0);
  EXPECT_EQ(Wiz().PageText(0).find_first_not_of('\n'), std::string_view::npos);
}

}  // namespace
}  // namespace kv
