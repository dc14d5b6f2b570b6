// Each dialog box's apply rule against the real stores (scene folder, scene header,
// config.cfg), and a look at every box as drawn.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>

#include "board/element_model.h"
#include "board/panel_stack.h"
#include "gfx/painter.h"
#include "gfx/theme.h"
#include "platform/encoding.h"
#include "platform/headless/headless_platform.h"
#include "storage/storage_fixture.h"
#include "support/fresh_states.h"
#include "ui/boxes/dialog_box.h"

namespace kv {
namespace {

std::string G(const char* utf8) { return Utf8ToGbk(utf8); }

class DialogBoxTest : public kvtest::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    SetPlatform(&platform_);
    box_ = DialogBox(DefaultBoxHooks());
    box_.Hooks().windowSize = [](int* w, int* h) {
      *w = 1200;
      *h = 800;
    };
    box_.Hooks().unlocked = [this] { ++unlocks_; };
    box_.Hooks().applyWindowSize = [this](int w, int h, bool maximise) { applied_ = {w, h, maximise ? 1 : 0}; };
    box_.Hooks().savedSize = [](int* w, int* h) {
      *w = 1800;
      *h = 950;
    };
    box_.Hooks().blinkPhase = [] { return 1; };
  }
  void TearDown() override {
    box_.Close();
    StorageTest::TearDown();
    SetPlatform(nullptr);
  }
  void Type(const std::string& gbk) {
    for (unsigned char c : gbk) box_.BoxKey(c);
  }
  // The box drawn over a window-sized canvas in the window colour, kept as a PNG.
  void Shot(const std::string& name) {
    Image canvas(1200, 800, ThemeColor(86));
    Painter p(&canvas);
    box_.DrawBox(p);
    platform_.Present(canvas.Pixels(), canvas.Width(), canvas.Height(), canvas.Pitch());
    std::filesystem::create_directories(std::string(KV_BINARY_DIR) + "/ui_shots");
    ASSERT_TRUE(platform_.WritePresentedPng(std::string(KV_BINARY_DIR) + "/ui_shots/" + name + ".png"));
  }

  kvtest::FreshUi fresh_;
  HeadlessPlatform platform_;
  DialogBox box_;
  int unlocks_ = 0;
  std::array<int, 3> applied_{-1, -1, -1};
};

TEST_F(DialogBoxTest, NewFragmentBoxCreatesAFragmentOnDisk) {
  ASSERT_EQ(OpenScene(), 1);
  BeginElementModel(0);
  CurrentView().mouseX = 100;
  CurrentView().mouseY = 120;

  box_.OpenBox(kBoxNewFragment, 0, 102);
  EXPECT_EQ(box_.left, 100);
  EXPECT_EQ(box_.top, 120);
  Type(G("新想法"));
  Shot("box_new_fragment");
  box_.BoxKey(13);
  EXPECT_EQ(OpenBoxType(), kBoxNone);
  ASSERT_EQ(FragmentsInScene(), 1);
  EXPECT_TRUE(std::filesystem::exists(HostPath(FragmentPathOf(0, 0))));
  FragmentRecord* record = FragmentAt(MakeFragmentAddress(0, 0, 0));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(std::string(record->name), G("新想法"));

  // An empty name closes the box and creates nothing.
  box_.OpenBox(kBoxNewFragment, 0, 102);
  box_.BoxKey(13);
  EXPECT_EQ(OpenBoxType(), kBoxNone);
  EXPECT_EQ(FragmentsInScene(), 1);

  // A full scene keeps the box open, with its text.
  storage_.fragmentLimit = 1;
  box_.OpenBox(kBoxNewFragment, 0, 102);
  Type("more");
  box_.BoxKey(13);
  EXPECT_EQ(OpenBoxType(), kBoxNewFragment);
  EXPECT_EQ(FragmentsInScene(), 1);
  // The OK button applies too; the close button closes without creating.
  storage_.fragmentLimit = 50;
  box_.BoxRelease(box_.okX + 10, box_.okY + 10);
  EXPECT_EQ(OpenBoxType(), kBoxNone);
  EXPECT_EQ(FragmentsInScene(), 2);

  // A box anchored at the window's corner stays inside the window; after a resize it
  // moves to the centre.
  CurrentView().mouseX = 1190;
  CurrentView().mouseY = 790;
  box_.OpenBox(kBoxNewFragment, 0, 102);
  EXPECT_EQ(box_.right, 1200);
  EXPECT_EQ(box_.bottom, 800);
  box_.RelayoutBox();
  EXPECT_EQ(box_.left, 600 - 133);
  EXPECT_EQ(box_.top, 400 - 66);
  EXPECT_EQ(box_.fields[0].x, box_.left + 26);
  EXPECT_EQ(box_.okY, box_.top + 87);
}

TEST_F(DialogBoxTest, UnlockBoxWantsTheScenePassword) {
  ASSERT_EQ(OpenScene(), 1);
  // A new scene file has no password: an empty entry unlocks.
  box_.OpenBox(kBoxUnlock, 0, 0);
  EXPECT_EQ(box_.left, 600 - 117);
  EXPECT_EQ(box_.top, (800 - 65) / 2 + 49);
  Shot("box_unlock_empty");
  box_.BoxKey(13);
  EXPECT_EQ(OpenBoxType(), kBoxNone);
  EXPECT_EQ(unlocks_, 1);

  std::strcpy(SceneHeader().password, "abc");
  box_.OpenBox(kBoxUnlock, 0, 0);
  box_.BoxKey(13);  // empty no longer matches
  Type("abd");
  box_.BoxKey(13);
  EXPECT_EQ(OpenBoxType(), kBoxUnlock);
  EXPECT_EQ(box_.message, 3);
  EXPECT_EQ(unlocks_, 1);
  Shot("box_unlock_wrong");
  box_.BoxKey(27);  // Esc leaves the window locked
  EXPECT_EQ(OpenBoxType(), kBoxUnlock);
  box_.BoxKey(1);
  Type("abc");
  box_.BoxKey(13);
  EXPECT_EQ(OpenBoxType(), kBoxNone);
  EXPECT_EQ(unlocks_, 2);
}

TEST_F(DialogBoxTest, WindowSizeBoxLimitsAndMaximises) {
  struct Case {
    const char* width;
    const char* height;
    int w, h, maximise;
  } cases[] = {
      {"200", "5000", 300, 3840, 0}, {"", "900", 1920, 900, 0},   {"1280", "", 1280, 1040, 0},
      {"", "", 1920, 1040, 1},       {"abc", "x", 1920, 1040, 1}, {"-5", "99999", 300, 3840, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.width) + " x " + c.height);
    applied_ = {-1, -1, -1};
    box_.OpenBox(kBoxWindowSize, 0, 0);
    Type(c.width);
    box_.BoxKey(9);
    Type(c.height);
    box_.BoxKey(13);
    EXPECT_EQ(OpenBoxType(), kBoxNone);
    EXPECT_EQ(applied_, (std::array<int, 3>{c.w, c.h, c.maximise}));
  }
  applied_ = {-1, -1, -1};
  box_.OpenBox(kBoxWindowSize, 0, 0);
  EXPECT_EQ(box_.left, 600 - 127);
  EXPECT_EQ(box_.okX, 600 - 50);
  EXPECT_EQ(box_.okY, 400 + 45);
  Type("1600");
  box_.BoxPress(box_.fields[1].x + 2, box_.fields[1].y + 2);
  Type("900");
  box_.BoxHover(box_.okX + 5, box_.okY + 5);
  Shot("box_window_size");
  box_.BoxRelease(box_.closeX + 5, box_.closeY + 5);
  EXPECT_EQ(OpenBoxType(), kBoxNone);
  EXPECT_EQ(applied_[0], -1);
}

// However a box closes, a drag that went on inside it ends with it; a box that stays
// open keeps the drag.
TEST_F(DialogBoxTest, ClosingABoxEndsTheDragInIt) {
  struct Case {
    const char* how;
    int type;
    std::function<void(DialogBox&)> act;
    bool closes;
  } cases[] = {
      {"Esc", kBoxNewFragment, [](DialogBox& b) { b.BoxKey(27); }, true},
      {"close button", kBoxWindowSize, [](DialogBox& b) { b.BoxRelease(b.closeX + 5, b.closeY + 5); }, true},
      {"Enter on an empty field", kBoxDailyTarget, [](DialogBox& b) { b.BoxKey(13); }, true},
      {"OK", kBoxWindowSize, [](DialogBox& b) { b.BoxRelease(b.okX + 5, b.okY + 5); }, true},
      {"Esc in the unlock box", kBoxUnlock, [](DialogBox& b) { b.BoxKey(27); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    box_.OpenBox(c.type, 0, 0);
    Input().dragState = kDragInBox;
    c.act(box_);
    EXPECT_EQ(OpenBoxType(), c.closes ? kBoxNone : c.type);
    EXPECT_EQ(Input().dragState, c.closes ? kDragNone : kDragInBox);
    box_.Close();
  }
}

TEST_F(DialogBoxTest, DailyTargetIsTakenModuloTheBound) {
  ASSERT_GE(LoadConfig(), 0);
  struct Case {
    long long bound;
    const char* typed;
    long long stored;
  } cases[] = {
      {200, "250", 49}, {9999, "250", 250}, {200, "-250", -49}, {200, "", 7},  // an empty field stores nothing
      {-1, "250", 7},                                                          // a damaged bound stores nothing either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Config().dailyTarget = 7;
    Config().dailyTargetBound = c.bound;
    ASSERT_EQ(SaveConfig(), 0);
    box_.OpenBox(kBoxDailyTarget, 0, 0);
    Type(c.typed);
    box_.BoxKey(13);
    EXPECT_EQ(OpenBoxType(), kBoxNone);
    Config().dailyTarget = 0;
    ASSERT_GE(LoadConfig(), 0);
    EXPECT_EQ(static_cast<long long>(Config().dailyTarget), c.stored);  // a packed field, read by value
  }
  std::strcpy(Config().reservedText0, "e.g. 30");
  CurrentView().mouseX = 200;
  CurrentView().mouseY = 150;
  box_.OpenBox(kBoxDailyTarget, 0, 0);
  Shot("box_daily_target");
}

}  // namespace
}  // namespace kv
