// The shell's commands end to end: new fragment, lock and unlock, the window-size
// box, and the window buttons.
#include <algorithm>
#include <filesystem>

#include "app/top_bar.h"
#include "shell_fixture.h"
#include "storage/stamp.h"
#include "ui/writing/writing_wizard.h"

namespace kv {
namespace {

using kvtest::ShellTest;

class CommandsTest : public ShellTest {
 protected:
  int FragmentCount() {
    const SceneRecord* s = SceneAt(0, ElementModel().currentScene);
    return s ? static_cast<int>(s->fragmentCount) : -1;
  }
  std::string LastFragmentFile() {
    const SceneRecord* s = SceneAt(0, ElementModel().currentScene);
    const Stamp& st = s->fragments[s->fragmentCount - 1];
    return StampPathString(st.kind, st, 0);
  }
  // The middle of a top-bar button.
  void ClickButton(int button) { Click(Window().Bar().ButtonX(button) + 22, 14); }
};

TEST_F(CommandsTest, CtrlNWithQuickCreationMakesTheFragmentAtOnce) {
  Window();
  ASSERT_GE(FragmentCount(), 0);
  const int before = FragmentCount();
  ActiveProfile().options[kOptionQuickCreate] = 1;
  Key(14);
  EXPECT_EQ(OpenBoxType(), kBoxNone);
  ASSERT_EQ(FragmentCount(), before + 1);
  EXPECT_TRUE(std::filesystem::exists(HostPath(LastFragmentFile())));
  // The new fragment's place: the middle of the window.
  EXPECT_EQ(CurrentView().mouseX, kW / 2 - 133);
  EXPECT_EQ(CurrentView().mouseY, kH / 2 - 66);
}

TEST_F(CommandsTest, CtrlNWithoutQuickCreationAsksForTheName) {
  Window();
  const int before = FragmentCount();
  ActiveProfile().options[kOptionQuickCreate] = 0;
  Key(14);
  ASSERT_EQ(OpenBoxType(), kBoxNewFragment);
  EXPECT_EQ(Window().Box().kind, 102);
  EXPECT_EQ(FragmentCount(), before);
  // While the box is open keys go to it, Ctrl+L included.
  Type(Utf8ToGbk("卖点") + "A");
  Key(12);
  EXPECT_FALSE(Window().Locked());
  Key(13);
  EXPECT_EQ(OpenBoxType(), kBoxNone);
  ASSERT_EQ(FragmentCount(), before + 1);
  const SceneRecord* s = SceneAt(0, ElementModel().currentScene);
  const FragmentRecord* r = FragmentAt(MakeFragmentAddress(0, ElementModel().currentScene, s->fragmentCount - 1));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(GbkToUtf8(r->name), "卖点A");
  EXPECT_TRUE(std::filesystem::exists(HostPath(LastFragmentFile())));
}

TEST_F(CommandsTest, LockWrongPasswordThenUnlock) {
  std::strcpy(SceneHeader().password, "k9");
  CMainWindow& w = Window();
  ASSERT_TRUE(w.Locked());  // a scene with a password starts locked
  ASSERT_EQ(OpenBoxType(), kBoxUnlock);
  Type("k9");
  Key(13);
  ASSERT_FALSE(w.Locked());
  EXPECT_EQ(OpenBoxType(), kBoxNone);

  Key(12);  // Ctrl+L
  ASSERT_TRUE(w.Locked());
  ASSERT_EQ(OpenBoxType(), kBoxUnlock);
  Key(27);  // Esc leaves it locked
  EXPECT_TRUE(w.Locked());
  Type("nope");
  Key(13);
  EXPECT_TRUE(w.Locked());
  EXPECT_EQ(w.Box().message, 3);
  Frame();
  ASSERT_TRUE(platform_->WritePresentedPng(PngPath("shell_lock_screen")));
  const PresentedImage img = platform_->Presented();
  EXPECT_EQ(img.At(20, 20) & 0xFFFFFF, 0x161418u);       // the backdrop
  EXPECT_EQ(img.At(kW - 20, 20) & 0xFFFFFF, 0x161418u);  // no top bar over it
  int bright = 0;                                        // the clock's strokes
  for (int y = 110; y < 200; ++y)
    for (int x = 50; x < 300; ++x)
      if ((img.At(x, y) & 0xFF) > 0xC0) ++bright;
  EXPECT_GT(bright, 200);

  // While locked, the board's keys are dead but the window buttons still work.
  ActiveProfile().options[kOptionQuickCreate] = 1;
  const int before = FragmentCount();
  ClickButton(TopBar::kMin);
  EXPECT_TRUE(platform_->IsMinimized());
  EXPECT_EQ(FragmentCount(), before);

  Key(1);  // Ctrl+A, then the right password
  Type("k9");
  Key(13);
  EXPECT_FALSE(w.Locked());
}

TEST_F(CommandsTest, WindowSizeBoxLimitsTheSize) {
  CMainWindow& w = Window();
  ClickButton(TopBar::kReWin);
  ASSERT_EQ(OpenBoxType(), kBoxWindowSize);
  runCodes_.clear();
  Type("200");
  Key(9);
  Type("5000");
  Key(13);
  EXPECT_EQ(OpenBoxType(), kBoxNone);
  // 5000 is held to the box's 3840, and that to the work area: a window never
  // opens larger than its monitor's work area.
  const WorkArea area = Sys().DesktopWorkArea();
  EXPECT_EQ(App().windowWidth, 300);
  EXPECT_EQ(App().windowHeight, std::min(3840, area.bottom - area.top));
  EXPECT_EQ(App().savedWidth, 300);
  EXPECT_EQ(SceneHeader().width, 300);
  EXPECT_EQ(SceneHeader().height, App().windowHeight);
  EXPECT_FALSE(w.Bar().Maximised());
  EXPECT_NE(App().centred, 0);
  EXPECT_NE(std::find(runCodes_.begin(), runCodes_.end(), kRunRebuild), runCodes_.end());
  EXPECT_EQ(w.Canvas().Width(), 300);
}

TEST_F(CommandsTest, WindowSizeBoxWithEmptyFieldsMaximises) {
  CMainWindow& w = Window();
  ClickButton(TopBar::kReWin);
  ASSERT_EQ(OpenBoxType(), kBoxWindowSize);
  Key(13);
  EXPECT_EQ(App().windowWidth, 1920);
  EXPECT_EQ(App().windowHeight, 1040);
  EXPECT_TRUE(w.Bar().Maximised());
  EXPECT_EQ(App().centred, 0);
}

TEST_F(CommandsTest, TheWindowSizeButtonDoesNothingWhileLocked) {
  Window().Lock();
  ClickButton(TopBar::kReWin);
  EXPECT_EQ(OpenBoxType(), kBoxUnlock);
}

TEST_F(CommandsTest, CloseButtonEndsTheProgramOnlyOnARelease) {
  CMainWindow& w = Window();
  // Pressed, then left before the release: nothing.
  const int x = w.Bar().ButtonX(TopBar::kClose) + 22;
  Move(x, 14);
  Frame();
  Press(x, 14);
  Frame();
  Frame();
  EXPECT_EQ(w.Bar().State(TopBar::kClose), 2);
  Move(600, 14, kMouseLeft);
  Frame();
  Release(600, 14);
  Frame();
  Frames(2);
  EXPECT_EQ(std::count(runCodes_.begin(), runCodes_.end(), kRunQuit), 0);

  platform_->AdvanceTime(1000);
  ClickButton(TopBar::kClose);
  EXPECT_EQ(runCodes_.back(), kRunQuit);
}

TEST_F(CommandsTest, CloseInTheWizardViewReturnsToTheBoardSeenBefore) {
  SceneHeader().viewMode = 1;
  Window();
  App().viewMode = 0;
  Frame();
  ASSERT_TRUE(platform_->WritePresentedPng(PngPath("shell_wizard_view")));
  ClickButton(TopBar::kClose);
  EXPECT_EQ(App().viewMode, 1);
  EXPECT_EQ(std::count(runCodes_.begin(), runCodes_.end(), kRunQuit), 0);
}

TEST_F(CommandsTest, CloseInTheWizardViewOfANewSceneEndsTheProgram) {
  SceneHeader().viewMode = 0;
  Window();
  ASSERT_EQ(App().viewMode, 0);
  ClickButton(TopBar::kClose);
  EXPECT_EQ(runCodes_.back(), kRunQuit);
}

TEST_F(CommandsTest, InTheWizardViewKeysGoToTheWizard) {
  SceneHeader().viewMode = 0;
  CMainWindow& w = Window();
  ActiveProfile().options[kOptionQuickCreate] = 1;
  const int before = FragmentCount();
  for (int code : {14, 12, 27}) {
    Key(code);
    EXPECT_EQ(w.Wizard().LastKey(), code);
  }
  EXPECT_FALSE(w.Locked());
  EXPECT_EQ(FragmentCount(), before);

  // The window-size box opened over the wizard is shown and takes the keys.
  ClickButton(TopBar::kReWin);
  ASSERT_EQ(OpenBoxType(), kBoxWindowSize);
  Type("640");
  EXPECT_STREQ(w.Box().fields[0].text, "640");
  EXPECT_EQ(w.Wizard().LastKey(), 27);
  ASSERT_TRUE(platform_->WritePresentedPng(PngPath("shell_wizard_size_box")));
  const PresentedImage img = platform_->Presented();
  int drawn = 0;  // the box over the wizard's white
  for (int y = kH / 2 - 90; y < kH / 2 + 90; ++y)
    for (int x = kW / 2 - 127; x < kW / 2 + 128; ++x)
      if (img.At(x, y) != 0xFFFFFFFFu) ++drawn;
  EXPECT_GT(drawn, 2000);
}

}  // namespace
}  // namespace kv
