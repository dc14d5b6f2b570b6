// The text widget's speed: one keystroke in a long text (edit, layout, rendering
// the text image, drawing the box), drawing a box that did not change, and laying
// out a streaming reply once per piece.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/board_state.h"
#include "board/text_box.h"
#include "gfx/gfx_state.h"
#include "gfx/painter.h"
#include "platform/encoding.h"
#include "platform/headless/headless_platform.h"
#include "storage/storage_state.h"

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

// The states a text box works with and a platform for its clipboard, fresh for
// each benchmark.
struct States {
  States() { SetPlatform(&platform); }
  ~States() { SetPlatform(nullptr); }
  GfxState gfx;
  CurrentGfx currentGfx{gfx};
  BoardState board;
  CurrentBoard currentBoard{board};
  StorageState storage;
  CurrentStorage currentStorage{storage};
  HeadlessPlatform platform;
};

void BM_KeystrokeIn65000Bytes(benchmark::State& state) {
  States states;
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
  States states;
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

// A reply streaming in: an article of about 12 KB arrives in pieces of a few
// characters (Chinese with its punctuation, Latin words, numbers), and after each
// piece the reply box's view takes the whole text and lays it out again, as it
// does when it follows a stream. Per article; set against copying the same texts
// into the view's buffer, the floor of taking the text over.
const std::vector<std::string>& StreamPieces() {
  static const std::vector<std::string> pieces = [] {
    const char* words[] = {"夜拍清晰，", "续航持久，", "影像出众。", "Korvalin ",     "5000mAh ",
                           "“墨隼”",     "……",         "（实测）",   "battery life ", "12.5%\n"};
    std::vector<std::string> out;
    size_t total = 0;
    for (int i = 0; total < 12000; ++i) {
      out.push_back(Utf8ToGbk(words[(i * 7) % 10]));
      total += out.back().size();
    }
    return out;
  }();
  return pieces;
}

void BM_StreamLayoutPerPiece(benchmark::State& state) {
  TextModel model(kSlotTextSize);
  // A reply box's text area of that width with "黑体" 18 cells.
  model.SetGeometry({static_cast<int>(state.range(0)), 600, 9, 25});
  std::string text;
  for (auto _ : state) {
    text.clear();
    for (const std::string& piece : StreamPieces()) {
      text += piece;
      model.SetText(text);
    }
    benchmark::DoNotOptimize(model.LineCount());
  }
  state.counters["pieces"] = static_cast<double>(StreamPieces().size());
  state.counters["lines"] = static_cast<double>(model.LineCount());
}
BENCHMARK(BM_StreamLayoutPerPiece)
    ->Arg(400)
    ->Arg(800)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_StreamCopyFloor(benchmark::State& state) {
  std::vector<char> buffer(kSlotTextSize);
  std::string text;
  for (auto _ : state) {
    text.clear();
    for (const std::string& piece : StreamPieces()) {
      text += piece;
      std::memcpy(buffer.data(), text.data(), text.size());
      benchmark::DoNotOptimize(buffer.data());
    }
  }
}
BENCHMARK(BM_StreamCopyFloor)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace kv

BENCHMARK_MAIN();
