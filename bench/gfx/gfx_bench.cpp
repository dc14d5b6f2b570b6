// Compositing at the canvas size of a large window (1800 x 950): each piece of a
// frame, the whole frame, and a plain memcpy of the canvas as the floor they are
// compared with. Run:
//   build/bench/gfx/gfx_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/painter.h"
#include "gfx/resources.h"
#include "platform/encoding.h"

namespace kv {
namespace {

constexpr int kW = 1800, kH = 950;

struct Scene {
  Image canvas{kW, kH, 0xFF202020};
  Image backdrop{kW, kH, 0xFF161418};
  Image panel{300, 200, 0xFF406080};
  Image keyed{300, 200, 0xFF000000};
  Image picture{300, 200, 0xFF000000};  // per-pixel alpha: opaque body, soft edges
  std::vector<std::string> lines;

  Scene() {
    // A keyed image with half its pixels on the key, in blocks as buttons have.
    for (int y = 0; y < keyed.Height(); ++y)
      for (int x = 0; x < keyed.Width(); ++x)
        if ((x / 8 + y / 8) % 2) keyed.Set(x, y, 0xFFE0E0E0);
    for (int y = 0; y < picture.Height(); ++y)
      for (int x = 0; x < picture.Width(); ++x) {
        const int edge = std::min({x, y, picture.Width() - 1 - x, picture.Height() - 1 - y});
        const uint32_t a = edge >= 8 ? 255 : edge * 32;
        picture.Set(x, y, (a << 24) | 0x00407090u);
      }
    const std::string sample = Utf8ToGbk("春风十里不如你文案写作营销标题正文结尾一二三");
    for (int i = 0; i < 100; ++i) lines.push_back(sample.substr((i % 3) * 2, 40));  // 20 characters
  }
};

Scene& TheScene() {
  static Scene s;
  return s;
}

void Clear(Painter& p) {
  p.SetBackgroundColor(0xFF161418);
  p.Clear();
}
void Copy(Painter& p, Scene& s) { p.Blit(0, 0, s.backdrop); }
void Blends(Painter& p, Scene& s) {
  for (int i = 0; i < 20; ++i) p.BlitBlend(40 + (i % 5) * 340, 40 + (i / 5) * 220, s.panel, 160);
}
void Keys(Painter& p, Scene& s) {
  for (int i = 0; i < 20; ++i) p.BlitColorKey(60 + (i % 5) * 340, 50 + (i / 5) * 220, s.keyed, 0xFF000000, 255);
}
void Alphas(Painter& p, Scene& s) {
  for (int i = 0; i < 20; ++i) p.BlitAlpha(50 + (i % 5) * 340, 45 + (i / 5) * 220, s.picture);
}
void Text(Painter& p, Scene& s) {
  p.SetFont(-16, 0, Utf8ToGbk("微软雅黑"));
  p.SetColor(0xFFF0F0F0);
  p.SetBackgroundMode(BackgroundMode::Transparent);
  for (int i = 0; i < 100; ++i) p.Text(20 + (i % 5) * 350, 10 + (i / 5) * 46, s.lines[i]);
}

void BM_MemcpyFloor(benchmark::State& st) {
  Scene& s = TheScene();
  const size_t bytes = sizeof(uint32_t) * kW * kH;
  for (auto _ : st) {
    std::memcpy(s.canvas.Pixels(), s.backdrop.Pixels(), bytes);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes));
}
BENCHMARK(BM_MemcpyFloor)->Unit(benchmark::kMicrosecond);

template <typename F>
void Run(benchmark::State& st, F f) {
  Scene& s = TheScene();
  Painter p(&s.canvas);
  f(p, s);  // warm the font and glyph caches
  for (auto _ : st) {
    f(p, s);
    benchmark::ClobberMemory();
  }
}

void BM_Clear(benchmark::State& st) { Run(st, [](Painter& p, Scene&) { Clear(p); }); }
void BM_FullCopy(benchmark::State& st) { Run(st, Copy); }
void BM_Blend20(benchmark::State& st) { Run(st, Blends); }
void BM_ColorKey20(benchmark::State& st) { Run(st, Keys); }
void BM_Alpha20(benchmark::State& st) { Run(st, Alphas); }
void BM_Text2000Glyphs(benchmark::State& st) { Run(st, Text); }
void BM_Frame(benchmark::State& st) {
  Run(st, [](Painter& p, Scene& s) {
    Clear(p);
    Copy(p, s);
    Blends(p, s);
    Keys(p, s);
    Text(p, s);
  });
}
BENCHMARK(BM_Clear)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Blend20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColorKey20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Alpha20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Text2000Glyphs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame)->Unit(benchmark::kMicrosecond);

// A 1100 x 690 wallpaper blurred three times, as the start page prepares it once.
void BM_BlurStartWallpaper(benchmark::State& st) {
  Image img(1100, 690, 0xFF808080);
  for (auto _ : st) {
    for (int i = 0; i < 3; ++i) BlurImage(&img, 47, 256);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BlurStartWallpaper)->Unit(benchmark::kMillisecond);

// Every embedded image decoded once, as a relayout reloads a window's images. This
// is what a decoded-image cache would save.
void BM_LoadAllResources(benchmark::State& st) {
  const std::vector<std::string_view> names = ResourceNames();
  size_t pixels = 0;
  for (auto _ : st) {
    pixels = 0;
    for (std::string_view name : names) {
      Image img = LoadResourceImage(name);
      pixels += static_cast<size_t>(img.Width()) * img.Height();
      benchmark::DoNotOptimize(img.Pixels());
    }
  }
  st.counters["images"] = static_cast<double>(names.size());
  st.counters["pixels"] = static_cast<double>(pixels);
}
BENCHMARK(BM_LoadAllResources)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kv

BENCHMARK_MAIN();
