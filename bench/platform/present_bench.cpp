// Present of a full 1800 x 950 frame through the two SDL paths (window surface and
// streaming texture). Needs a display (run under Xvfb: DISPLAY=:n).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "platform/sdl2/sdl_platform.h"

namespace kv {
namespace {

constexpr int kW = 1800, kH = 950;

void PresentFrame(benchmark::State& state, PresentPath path) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs a display");
    return;
  }
  auto p = CreateSdlPlatform(SdlOptions{path});
  if (!p || !p->OpenWindow(kW, kH, 0, 0)) {
    state.SkipWithError("no window");
    return;
  }
  if (p->present_path() != path) {
    state.SkipWithError("path not available here");
    return;
  }
  // A canvas with a wider pitch than the window, as the program's canvas may have.
  const int pitch = kW + 64;
  std::vector<uint32_t> canvas(size_t(pitch) * kH);
  uint32_t colour = 0xFF000000u;
  for (auto _ : state) {
    colour += 0x010203u;
    canvas[size_t(kH / 2) * pitch + kW / 2] = colour;  // frames differ
    p->Present(canvas.data(), kW, kH, pitch);
    p->PumpEvents();
  }
  state.SetLabel(p->RendererName());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BM_PresentWindowSurface(benchmark::State& state) { PresentFrame(state, PresentPath::kWindowSurface); }
void BM_PresentStreamingTexture(benchmark::State& state) { PresentFrame(state, PresentPath::kStreamingTexture); }
// Wall time: most of a present is the display server's work, not ours.
BENCHMARK(BM_PresentWindowSurface)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PresentStreamingTexture)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
}  // namespace kv

BENCHMARK_MAIN();
