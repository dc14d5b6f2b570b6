// A main window on the headless platform over a freshly created scene file in a
// temporary working directory, with fresh storage and shell states (current for the test), and a frame driver that
// runs the frame loop's own frames (RunOneFrame) and answers run codes 3 and 4 the way the outer loop does.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ai/writing_options.h"
#include "app/app_state.h"
#include "app/frame_loop.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "board/element_model.h"
#include "gfx/theme.h"
#include "platform/encoding.h"
#include "platform/headless/headless_platform.h"
#include "storage/config.h"
#include "storage/scene_file.h"
#include "storage/scene_store.h"
#include "storage/storage_state.h"
#include "storage/workspace.h"
#include "support/test_support.h"
#include "support/writing_fixture.h"
#include "ui/boxes/dialog_box.h"

namespace kvtest {

class ShellTest : public ::testing::Test {
 protected:
  static constexpr int kW = 1280, kH = 800;

  void SetUp() override {
    ASSERT_TRUE(temp_.Ok());
    dir_ = temp_.Path() + "/";
    kv::HeadlessOptions options;
    options.startTime = kvtest::kTestMonday;
    platform_ = std::make_unique<kv::HeadlessPlatform>(options);
    kv::SetPlatform(platform_.get());
    kv::SetWorkspacePaths(kv::MakeWorkspacePaths(dir_, true));
    std::filesystem::create_directories(dir_ + "text");
    ASSERT_EQ(kv::LoadConfig(), 1);  // a first start: config.cfg made with new-file values

    kv::AppState& app = kv::App();
    app.windowWidth = kW;
    app.windowHeight = kH;
    app.savedWidth = kW;
    app.savedHeight = kH;
    app.windowX = 100;
    app.windowY = 80;
    app.centred = -1;
    app.textPath = dir_ + "text";
    platform_->OpenWindow(kW, kH, app.windowX, app.windowY);

    const std::string scene = dir_ + "plan.dv4";
    ASSERT_EQ(kv::SetSceneFilePath(scene.c_str()), kv::SceneFileResult::kOk);
    kv::RunSceneLoad();
    kv::SceneHeader().viewMode = 1;
    // The scene has its writing options, so it opens on the board.
    ASSERT_EQ(kv::SaveWritingOptions(kv::Utf8ToGbk("墨隼手机\n"), kv::Utf8ToGbk("夜拍清晰\n"), kv::Utf8ToGbk("影像\n"),
                                     kv::Utf8ToGbk("补充材料")),
              0);
  }

  void TearDown() override {
    frames_.reset();
    window_.reset();
    kv::JoinSceneLoad();
    kv::ReleaseSceneFile();
    kv::CloseSceneFile();
    kv::SetPlatform(nullptr);
    platform_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  kv::CMainWindow& Window() {
    if (!window_) window_ = std::make_unique<kv::CMainWindow>();
    return *window_;
  }

  // One frame of the frame loop. A run code 3 or 4 it left is answered at once as
  // the outer loop does (rebuild or window-size view, the window re-created, the
  // loop entered again), so the next call runs a frame at the new size. Returns the
  // code the loop would leave with (-1 after the close button), else 0.
  int Frame() {
    kv::AppState& app = kv::App();
    kv::CMainWindow& w = Window();
    if (!frames_ || framesOf_ != &w) {  // a test may have made a new main window
      frames_ = std::make_unique<kv::MainWindowFrames>(w);
      framesOf_ = &w;
    }
    const kv::RunCode code = kv::RunOneFrame(*frames_);
    runCodes_.push_back(app.runCode);
    if (app.runCode == kv::kRunSizeView || app.runCode == kv::kRunRebuild) {
      kv::RecreateWindow(*frames_, app.runCode);
      kv::EnterFrameLoop();
    }
    return code == kv::kRunRunning ? 0 : static_cast<int>(code);
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }

  // Input visible from the next frame on.
  uint64_t Now() { return platform_->Frame(); }
  void Move(int x, int y, int flags = 0) { platform_->PushMouseMove(x, y, Now(), flags); }
  void Press(int x, int y) { platform_->PushMousePress(x, y, Now()); }
  void Release(int x, int y) { platform_->PushMouseRelease(x, y, Now()); }
  // Move there, press, release: three frames, then one more for the hover update
  // that acts on the release.
  void Click(int x, int y) {
    Move(x, y);
    Frame();
    Press(x, y);
    Frame();
    Release(x, y);
    Frame();
    Frame();
  }
  void RightClick(int x, int y) {
    Move(x, y);
    Frame();
    platform_->PushMousePress(x, y, Now(), kv::kMouseRight);
    Frame();
    platform_->PushMouseRelease(x, y, Now(), kv::kMouseRight);
    Frame();
  }
  // Character messages, one per frame (the keyboard step takes one per frame).
  void Type(const std::string& gbk) {
    for (char c : gbk) {
      kv::KeyMsg k;
      k.kind = kv::kKeyChar;
      k.code = static_cast<unsigned char>(c);
      platform_->PushKey(k, Now());
      Frame();
    }
  }
  void Key(int code) { Type(std::string(1, static_cast<char>(code))); }

  std::vector<int> Stack() {
    std::vector<int> ids;
    for (int i = 0; i < kv::PanelStackCount(); ++i) ids.push_back(kv::PanelAt(i));
    return ids;
  }

  std::string PngPath(const std::string& name) { return std::string(KV_BINARY_DIR) + "/" + name + ".png"; }

  kv::ShellStates states_;  // first made, last gone
  FreshWriting writing_;    // the writing layer of a new process; outlives the window
  kvtest::TempDir temp_{"kv_shell"};
  std::string dir_;
  kv::StorageState storage_;
  kv::CurrentStorage currentStorage_{storage_};
  std::unique_ptr<kv::HeadlessPlatform> platform_;
  std::unique_ptr<kv::CMainWindow> window_;
  std::unique_ptr<kv::MainWindowFrames> frames_;
  const kv::CMainWindow* framesOf_ = nullptr;
  std::vector<kv::RunCode> runCodes_;
};

}  // namespace kvtest
