// The text widget's speed: one keystroke in a long text (edit, layout, rendering
// the text image, drawing the box), and drawing a box that did not change.
#include <benchmark/benchmark.h>

#include <string>

#include "board/text_box.h"
#include "gfx/painter.h"
#include "platform/encoding.h"

namespace kv {
namespace {

// About 65,000 bytes of mixed lines: Latin words and two-byte characters.
std::string LongText() {
  const std::string zh = Utf8ToGbk("营销文案写作的长段落");
  std::string text;
  for (int i = 0; text.size() < 65000 - 200; ++i) {
    text += "line " + std::to_string(i) + ": ";
    for (int k = 0; k < (i % 5) + 1; ++k) text += zh;
    text += " some words to wrap the line\n";
  }
  text.resize(65000 - 3, 'x');
  return text;
}

void BM_KeystrokeIn65000Bytes(benchmark::State& state) {
  TextBox box;
  box.Create(0, 0, 900, 700, LongText(), 0);
  for (int i = 0; i < 12; ++i) box.Key(-9);  // the caret in the middle of the view
  Image canvas(900, 700, 0xFF000000);
  Painter painter(&canvas);
  box.Draw(painter, true, 1);
  bool insert = true;
  for (auto _ : state) {
    // Typing and taking back keeps the text at its length.
    box.Key(insert ? 'x' : 8);
    insert = !insert;
    box.Draw(painter, true, 1);
    benchmark::DoNotOptimize(canvas.Pixels());
  }
  state.counters["bytes"] = static_cast<double>(box.Text().size());
}
BENCHMARK(BM_KeystrokeIn65000Bytes)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_DrawUnchanged900x700(benchmark::State& state) {
  TextBox box;
  box.Create(0, 0, 900, 700, LongText(), 0);
  Image canvas(900, 700, 0xFF000000);
  Painter painter(&canvas);
  box.Draw(painter, true, 1);
  int blink = 0;
  for (auto _ : state) {
    box.Draw(painter, true, blink);
    blink ^= 1;
    benchmark::DoNotOptimize(canvas.Pixels());
  }
}
BENCHMARK(BM_DrawUnchanged900x700)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace kv

BENCHMARK_MAIN();
