// The start page redraws completely every round at 120 frames per second, so one
// round (input, click handler, full draw, present) must stay well under 8.3 ms; the
// page's one-time preparation (three wallpaper blurs) is measured beside it. A
// dialog box is drawn as an overlay every frame of the main window.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "gfx/theme.h"
#include "platform/headless/headless_platform.h"
#include "storage/config.h"
#include "storage/storage_state.h"
#include "storage/workspace.h"
#include "ui/boxes/dialog_box.h"
#include "ui/start/start_page.h"

namespace {

struct PageSetup {
  kv::HeadlessPlatform platform;
  kv::StorageState storage;
  kv::CurrentStorage currentStorage{storage};
  PageSetup() {
    kv::SetPlatform(&platform);
    kv::SetWorkspacePaths(kv::MakeWorkspacePaths("/tmp/", false));
    for (int i = 0; i < 12; ++i) {
      const std::string name = "scene" + std::to_string(i) + ".dv4";
      kv::AddRecentScene(name.c_str(), ("/tmp/none/" + name).c_str());
    }
  }
  ~PageSetup() { kv::SetPlatform(nullptr); }
};

void BM_StartPageRound(benchmark::State& state) {
  PageSetup setup;
  kv::StartPage page{kv::StartPageSettings()};
  int y = 240;
  for (auto _ : state) {
    setup.platform.PushMouseMove(100, y, setup.platform.Frame());
    y = y >= 620 ? 240 : y + 7;
    benchmark::DoNotOptimize(page.Step());
  }
}
BENCHMARK(BM_StartPageRound)->Unit(benchmark::kMillisecond);

void BM_StartPagePrepare(benchmark::State& state) {
  PageSetup setup;
  for (auto _ : state) {
    kv::StartPage page{kv::StartPageSettings()};
    benchmark::DoNotOptimize(page.Canvas().Pixels());
  }
}
BENCHMARK(BM_StartPagePrepare)->Unit(benchmark::kMillisecond);

void BM_DrawWindowSizeBox(benchmark::State& state) {
  kv::HeadlessPlatform platform;
  kv::SetPlatform(&platform);
  kv::SetCurrentTheme(3);
  kv::DialogBox box;
  box.Hooks().windowSize = [](int* w, int* h) {
    *w = 1800;
    *h = 950;
  };
  box.Hooks().blinkPhase = [] { return 1; };
  box.OpenBox(kv::kBoxWindowSize, 0, 0);
  for (int c : {int('1'), int('6'), int('0'), int('0'), 9, int('9'), int('0'), int('0')}) box.BoxKey(c);
  kv::Image canvas(1800, 951, 0xFFEAEFF3);
  kv::Painter painter(&canvas);
  for (auto _ : state) box.DrawBox(painter);
  box.Close();
  kv::SetPlatform(nullptr);
}
BENCHMARK(BM_DrawWindowSizeBox)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
