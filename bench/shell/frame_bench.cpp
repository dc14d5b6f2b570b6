// What one frame of the main window costs: the board view (help backdrop, top bar,
// options tab, every panel, the grip and the border, then the present), the lock
// screen, and the input steps of a frame with a few mouse messages. The frame loop
// runs at 30 to 60 frames per second, so a frame's drawing must stay well under
// 16 ms at a full-screen size.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/main_window.h"
#include "gfx/theme.h"
#include "platform/headless/headless_platform.h"
#include "storage/config.h"
#include "storage/scene_file.h"
#include "storage/scene_store.h"
#include "storage/workspace.h"

namespace {

struct Shell {
  std::string dir;
  std::unique_ptr<kv::HeadlessPlatform> platform;
  std::unique_ptr<kv::CMainWindow> window;

  Shell(int w, int h) {
    char tmpl[] = "/tmp/kv_shell_bench_XXXXXX";
    dir = std::string(mkdtemp(tmpl)) + "/";
    platform = std::make_unique<kv::HeadlessPlatform>();
    kv::SetPlatform(platform.get());
    kv::SetWorkspacePaths(kv::MakeWorkspacePaths(dir, true));
    kv::ResetConfig(&kv::Config());
    kv::AppState& app = kv::App();
    app.windowWidth = w;
    app.windowHeight = h;
    app.savedWidth = static_cast<uint16_t>(w);
    app.savedHeight = static_cast<uint16_t>(h);
    app.centred = -1;
    app.textPath = dir + "text";
    kv::SetCurrentTheme(3);
    platform->OpenWindow(w, h, 0, 0);
    const std::string scene = dir + "bench.dv4";
    kv::SetSceneFilePath(scene.c_str());
    kv::RunSceneLoad();
    kv::SceneHeader().viewMode = 1;
    window = std::make_unique<kv::CMainWindow>();
  }
  ~Shell() {
    window.reset();
    kv::JoinSceneLoad();
    kv::ReleaseSceneFile();
    kv::CloseSceneFile();
    kv::SetPlatform(nullptr);
    platform.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_BoardViewFrame(benchmark::State& state) {
  Shell shell(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(shell.window->DrawFrame());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BoardViewFrame)->Args({1280, 800})->Args({1920, 1040})->Unit(benchmark::kMillisecond);

void BM_LockScreenFrame(benchmark::State& state) {
  Shell shell(1920, 1040);
  shell.window->Lock();
  for (auto _ : state) benchmark::DoNotOptimize(shell.window->DrawFrame());
}
BENCHMARK(BM_LockScreenFrame)->Unit(benchmark::kMillisecond);

// The input steps of one frame with four pointer moves over the panels.
void BM_InputStepsFrame(benchmark::State& state) {
  Shell shell(1920, 1040);
  int x = 400;
  for (auto _ : state) {
    for (int i = 0; i < 4; ++i) {
      x = x >= 1800 ? 400 : x + 7;
      shell.platform->PushMouseMove(x, 500, shell.platform->Frame());
    }
    shell.window->HoverUpdate();
    shell.window->KeyboardStep();
    shell.window->MouseStep();
  }
}
BENCHMARK(BM_InputStepsFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
