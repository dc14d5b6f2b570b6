// Compositing at the canvas size of a large window (1800 x 950): each piece of a
// frame, the whole frame, and a plain memcpy of the canvas as the floor they are
// compared with; text drawn in runs and glyph by glyph (as before runs), over its
// own earlier ink and on freshly filled panel rows; and pixman's composite beside
// the hand kernels for the same modes. Run:
//   build/bench/gfx/gfx_bench
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "gfx/font.h"
#include "gfx/font_cache.h"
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

// The same lines as the program draws them: each on its row's panel colour, filled
// just before (a list row, a label on its panel).
void TextOnPanels(Painter& p, Scene& s) {
  p.SetFont(-16, 0, Utf8ToGbk("微软雅黑"));
  p.SetColor(0xFF202020);
  p.SetFillColor(0xFFF4F6F8);
  p.SetBackgroundMode(BackgroundMode::Transparent);
  for (int i = 0; i < 100; ++i) {
    const int x = 20 + (i % 5) * 350, y = 10 + (i / 5) * 46;
    p.Bar(x, y, x + 340, y + 24);
    p.Text(x, y, s.lines[i]);
  }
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

void BM_Clear(benchmark::State& st) {
  Run(st, [](Painter& p, Scene&) { Clear(p); });
}
void BM_FullCopy(benchmark::State& st) { Run(st, Copy); }
void BM_Blend20(benchmark::State& st) { Run(st, Blends); }
void BM_ColorKey20(benchmark::State& st) { Run(st, Keys); }
void BM_Alpha20(benchmark::State& st) { Run(st, Alphas); }
void BM_Text2000Glyphs(benchmark::State& st) { Run(st, Text); }
void BM_TextOnPanels2000Glyphs(benchmark::State& st) { Run(st, TextOnPanels); }
// The panel rows alone, to take from the two above.
void BM_TextPanelsOnly(benchmark::State& st) {
  Run(st, [](Painter& p, Scene&) {
    p.SetFillColor(0xFFF4F6F8);
    for (int i = 0; i < 100; ++i) {
      const int x = 20 + (i % 5) * 350, y = 10 + (i / 5) * 46;
      p.Bar(x, y, x + 340, y + 24);
    }
  });
}
// The same two workloads drawn glyph by glyph, as text was drawn before runs.
void BM_Text2000GlyphsGlyphByGlyph(benchmark::State& st) {
  SetTextRunsEnabled(false);
  Run(st, Text);
  SetTextRunsEnabled(true);
}
void BM_TextOnPanels2000GlyphsGlyphByGlyph(benchmark::State& st) {
  SetTextRunsEnabled(false);
  Run(st, TextOnPanels);
  SetTextRunsEnabled(true);
}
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
BENCHMARK(BM_Text2000GlyphsGlyphByGlyph)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextPanelsOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextOnPanels2000Glyphs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextOnPanels2000GlyphsGlyphByGlyph)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame)->Unit(benchmark::kMicrosecond);

// pixman's composite for the modes the painter blends by hand, on the same pieces.
// pixman rounds each step ((x + 128) / 255 style) where the painter divides down, so
// its pixels differ by one here and there: these runs compare speed only. pixman has
// no colour key, and it wants premultiplied pixels where the painter's images are
// straight, so the per-pixel-alpha picture is premultiplied for it first.
struct PixmanScene {
  pixman_image_t* canvas = nullptr;
  pixman_image_t* backdrop = nullptr;
  pixman_image_t* panel = nullptr;     // x8r8g8b8: its alpha ignored, as BlitBlend does
  pixman_image_t* picture = nullptr;   // premultiplied
  pixman_image_t* constant = nullptr;  // solid alpha 160
  pixman_image_t* ink = nullptr;       // the text colour
  Image premultiplied;
  struct Line {
    pixman_image_t* mask;
    int x, y;
  };
  std::vector<Line> lines;
  std::vector<std::vector<uint8_t>> masks;

  explicit PixmanScene(Scene& s) : premultiplied(s.picture) {
    auto wrap = [](pixman_format_code_t f, Image& img) {
      return pixman_image_create_bits(f, img.Width(), img.Height(), img.Pixels(), img.Pitch() * 4);
    };
    for (int y = 0; y < premultiplied.Height(); ++y)
      for (int x = 0; x < premultiplied.Width(); ++x) {
        const uint32_t p = premultiplied.At(x, y), a = p >> 24;
        uint32_t out = a << 24;
        for (int sh = 0; sh < 24; sh += 8) out |= (((p >> sh) & 0xFF) * a / 255) << sh;
        premultiplied.Set(x, y, out);
      }
    canvas = wrap(PIXMAN_a8r8g8b8, s.canvas);
    backdrop = wrap(PIXMAN_a8r8g8b8, s.backdrop);
    panel = wrap(PIXMAN_x8r8g8b8, s.panel);
    picture = wrap(PIXMAN_a8r8g8b8, premultiplied);
    const pixman_color_t c160 = {0, 0, 0, 160 * 257};
    constant = pixman_image_create_solid_fill(&c160);
    const pixman_color_t inkColor = {0xF0F0, 0xF0F0, 0xF0F0, 0xFFFF};
    ink = pixman_image_create_solid_fill(&inkColor);
    // The lines' coverage as the painter keeps it: one mask per line.
    std::lock_guard<std::mutex> lock(FontMutex());
    FontInstance* font = FindFont(FontSpec{-16, 0, Utf8ToGbk("微软雅黑")});
    for (int i = 0; i < 100; ++i) {
      const TextRun* run = FindTextRun(font, s.lines[i]);
      if (!run) continue;
      masks.push_back(run->coverage);
      pixman_image_t* m = pixman_image_create_bits(PIXMAN_a8, run->width, run->height,
                                                   reinterpret_cast<uint32_t*>(masks.back().data()), run->stride);
      lines.push_back({m, 20 + (i % 5) * 350 + run->left, 10 + (i / 5) * 46 + run->top});
    }
  }
};

PixmanScene& ThePixmanScene() {
  static PixmanScene s(TheScene());
  return s;
}

template <typename F>
void RunPixman(benchmark::State& st, F f) {
  PixmanScene& px = ThePixmanScene();
  f(px);
  for (auto _ : st) {
    f(px);
    benchmark::ClobberMemory();
  }
}

void BM_PixmanFullCopy(benchmark::State& st) {
  RunPixman(st, [](PixmanScene& px) {
    pixman_image_composite32(PIXMAN_OP_SRC, px.backdrop, nullptr, px.canvas, 0, 0, 0, 0, 0, 0, kW, kH);
  });
}
void BM_PixmanBlend20(benchmark::State& st) {
  RunPixman(st, [](PixmanScene& px) {
    for (int i = 0; i < 20; ++i)
      pixman_image_composite32(PIXMAN_OP_OVER, px.panel, px.constant, px.canvas, 0, 0, 0, 0, 40 + (i % 5) * 340,
                               40 + (i / 5) * 220, 300, 200);
  });
}
void BM_PixmanAlpha20(benchmark::State& st) {
  RunPixman(st, [](PixmanScene& px) {
    for (int i = 0; i < 20; ++i)
      pixman_image_composite32(PIXMAN_OP_OVER, px.picture, nullptr, px.canvas, 0, 0, 0, 0, 50 + (i % 5) * 340,
                               45 + (i / 5) * 220, 300, 200);
  });
}
void BM_PixmanText2000Glyphs(benchmark::State& st) {
  RunPixman(st, [](PixmanScene& px) {
    for (const auto& l : px.lines)
      pixman_image_composite32(PIXMAN_OP_OVER, px.ink, l.mask, px.canvas, 0, 0, 0, 0, l.x, l.y,
                               pixman_image_get_width(l.mask), pixman_image_get_height(l.mask));
  });
}
BENCHMARK(BM_PixmanFullCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanBlend20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanAlpha20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanText2000Glyphs)->Unit(benchmark::kMicrosecond);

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
