// What one frame of the main window costs: the board view (help backdrop, top bar,
// options tab, every panel, the grip and the border, then the present), the lock
// screen, and the input steps of a frame with a few mouse messages. The frame loop
// runs at 30 to 60 frames per second, so a frame's drawing must stay well under
// 16 ms at a full-screen size. The streaming frame (both engines' lists holding 200
// slots, both reply boxes following a stream) is set against the memcpy floor of
// the same canvas, measured in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ai/chat_channel.h"
#include "ai/engine_cycle.h"
#include "ai/engine_slot.h"
#include "ai/writing_options.h"
#include "platform/encoding.h"
#include "ui/writing/engine_panel.h"
#include "ui/writing/reply_box.h"
#include "ui/writing/slot_text_view.h"

#include "app/app_state.h"
#include "app/frame_loop.h"
#include "app/main_window.h"
#include "gfx/theme.h"
#include "platform/frame_damage.h"
#include "platform/headless/headless_platform.h"
#include "storage/config.h"
#include "storage/scene_file.h"
#include "storage/scene_store.h"
#include "storage/storage_state.h"
#include "storage/workspace.h"
#include "support/writing_fixture.h"

namespace {

using kvtest::E;
using kvtest::W;

struct Shell {
  kvtest::FreshWriting writing;  // the writing layer of a new process; outlives the window
  std::string dir;
  kv::StorageState storage;
  kv::CurrentStorage currentStorage{storage};
  std::unique_ptr<kv::HeadlessPlatform> platform;
  std::unique_ptr<kv::CMainWindow> window;

  Shell(int w, int h) {
    char tmpl[] = "/tmp/kv_shell_bench_XXXXXX";
    dir = std::string(mkdtemp(tmpl)) + "/";
    platform = std::make_unique<kv::HeadlessPlatform>();
    kv::SetPlatform(platform.get());
    kv::SetWorkspacePaths(kv::MakeWorkspacePaths(dir, true));
    kv::ResetConfig(&storage.config);  // new-file values, as a first start saves them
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
    if (kv::SetSceneFilePath(scene.c_str()) != kv::SceneFileResult::kOk) abort();
    kv::RunSceneLoad();
    kv::SceneHeader().viewMode = 1;
    // With its writing options the scene opens on the board, not in the wizard.
    if (kv::SaveWritingOptions(kv::Utf8ToGbk("墨隼手机\n"), kv::Utf8ToGbk("夜拍\n"), kv::Utf8ToGbk("影像\n"), "") != 0)
      abort();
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

// A frame marked whole: everything drawn and presented.
void BM_BoardViewFrame(benchmark::State& state) {
  Shell shell(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    kv::Damage().MarkDirty();
    benchmark::DoNotOptimize(shell.window->DrawFrame());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BoardViewFrame)->Args({1280, 800})->Args({1920, 1040})->Unit(benchmark::kMillisecond);

// A frame in which nothing changed: neither drawn nor presented.
void BM_QuietBoardFrame(benchmark::State& state) {
  Shell shell(1920, 1040);
  (void)shell.window->DrawFrame();
  for (auto _ : state) {
    kv::Damage().NoteBlinkPhase(kv::App().blinkPhase.load());
    benchmark::DoNotOptimize(shell.window->DrawFrame());
  }
}
BENCHMARK(BM_QuietBoardFrame)->Unit(benchmark::kMicrosecond);

void BM_LockScreenFrame(benchmark::State& state) {
  Shell shell(1920, 1040);
  shell.window->Lock();
  for (auto _ : state) {
    kv::Damage().MarkDirty();
    benchmark::DoNotOptimize(shell.window->DrawFrame());
  }
}
BENCHMARK(BM_LockScreenFrame)->Unit(benchmark::kMillisecond);

// The lock screen's password caret turning: only its few pixels are drawn and shown.
void BM_LockScreenCaretBlinkFrame(benchmark::State& state) {
  Shell shell(1920, 1040);
  shell.window->Lock();
  (void)shell.window->DrawFrame();
  for (auto _ : state) {
    kv::App().blinkPhase = 1 - kv::App().blinkPhase.load();
    kv::Damage().NoteBlinkPhase(kv::App().blinkPhase.load());
    benchmark::DoNotOptimize(shell.window->DrawFrame());
  }
}
BENCHMARK(BM_LockScreenCaretBlinkFrame)->Unit(benchmark::kMicrosecond);

// From an injected right click on the top bar to the first presented frame that
// shows the menu, in frames of the frame loop (RunOneFrame on the virtual clock),
// with damage tracking (range 1) and with every frame marked whole as before it
// (range 0). Reported: the median in frames and in ms at the rate the loop ran.
void BM_ClickToPresentedFrame(benchmark::State& state) {
  Shell shell(1280, 800);
  kv::MainWindowFrames frames(*shell.window);
  kv::EnterFrameLoop();
  const bool tracked = state.range(0) != 0;
  auto frame = [&] {
    if (!tracked) kv::Damage().MarkDirty();
    (void)kv::RunOneFrame(frames);
  };
  std::vector<double> counts, ms;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) frame();
    const kv::PresentedImage before = shell.platform->Presented();
    const uint64_t f = shell.platform->Frame();
    const uint64_t t0 = shell.platform->VirtualMs();
    shell.platform->PushMouseMove(600, 40, f);
    shell.platform->PushMousePress(600, 40, f, kv::kMouseRight);
    shell.platform->PushMouseRelease(600, 40, f, kv::kMouseRight);
    int n = 0;
    for (; n < 20; ++n) {
      frame();
      if (shell.platform->Presented().pixels != before.pixels) break;
    }
    counts.push_back(n + 1);
    ms.push_back(static_cast<double>(shell.platform->VirtualMs() - t0));
    shell.platform->PushKey(kv::KeyMsg{kv::kKeyChar, 27, 0, {}}, shell.platform->Frame());
    for (int i = 0; i < 5; ++i) frame();
  }
  std::sort(counts.begin(), counts.end());
  std::sort(ms.begin(), ms.end());
  state.counters["median_frames"] = counts[counts.size() / 2];
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["rate"] = kv::App().frameRate;
}
BENCHMARK(BM_ClickToPresentedFrame)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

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

// Both engines stream: each list holds 200 slots, the last one running and
// selected; every frame a piece of text arrives for each engine (through the same
// write callback libcurl calls), then the frame runs its hover update and its
// writing step (the engines take the pieces over and the reply boxes follow) and
// draws and presents.
struct Streaming {
  std::unique_ptr<kv::StreamReceiver> rx[3];
  std::string piece = "data: {\"choices\":[{\"delta\":{\"content\":\"夜拍清晰，续航持久，影像出众。\"}}]}\n\n";

  explicit Streaming(kv::CMainWindow& w) {
    if (kv::AllocateSlotTables(W()) != 0) abort();
    for (int e = 1; e <= 2; ++e) {
      for (int i = 0; i < 200; ++i) {
        const std::string title = kv::Utf8ToGbk("《墨隼手机：夜色里的光》第 " + std::to_string(i) + " 篇");
        int s = kv::CreateSlot(E(e), title.c_str());
        kv::StoreSlotState(kv::Slot(E(e), s), i == 199 ? kv::kSlotRunning : kv::kSlotFinished);
      }
      kv::EngineCycle& c = E(e).cycle;
      c.runningSlot = c.selectedSlot = 199;
      kv::SetSlotGuard(E(e), 199);
      kv::ChatChannel& ch = E(e).channel;
      ch.slotIndex.store(199);
      ch.status.store(kv::kChannelReceiving);
      rx[e] = std::make_unique<kv::StreamReceiver>();
      rx[e]->engine = &E(e);
      rx[e]->textLock = &W().textLock;
      rx[e]->slotIndex = 199;
      Restart(e);
      w.Engine(e).LayoutList();
      w.Reply(e).ShowSlot(199, false);
    }
  }
  ~Streaming() {
    // No worker runs these streams: the channels are let go by hand.
    for (int e = 1; e <= 2; ++e) {
      E(e).channel.status.store(kv::kChannelIdle);
      E(e).channel.slotIndex.store(-1);
    }
  }
  // An article of about 12 KB, then the next one.
  void Restart(int e) {
    kv::ChatChannel& ch = E(e).channel;
    ch.answer[0] = '\0';
    ch.answerLen = 0;
    rx[e]->answerFull = false;
    kv::Slot(E(e), 199).reply[0] = '\0';
  }
  void Piece(int e) {
    if (E(e).channel.answerLen > 12000) Restart(e);
    kv::OnChunk(piece.data(), 1, piece.size(), rx[e].get());
  }
};

void BM_BoardFrameStreaming(benchmark::State& state) {
  Shell shell(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  Streaming streaming(*shell.window);
  for (auto _ : state) {
    streaming.Piece(1);
    streaming.Piece(2);
    shell.window->HoverUpdate();
    shell.window->WritingStep();
    kv::Damage().NoteBlinkPhase(kv::App().blinkPhase.load());
    benchmark::DoNotOptimize(shell.window->DrawFrame());
  }
}
BENCHMARK(BM_BoardFrameStreaming)->Args({1800, 950})->Unit(benchmark::kMillisecond);

// From a piece arriving to the presented frame that shows it. A worker thread
// delivers pieces at random moments through the write callback libcurl calls; the
// main thread runs frames paced at 60 per second (hover update, draw, present), as
// the frame loop does while a stream runs, and notes when the reply box first shows
// each piece. Reported: the median and the 90th percentile in milliseconds (a frame
// at 60 fps is 16.7 ms).
void BM_PieceToPresentedFrame(benchmark::State& state) {
  Shell shell(1800, 950);
  Streaming streaming(*shell.window);
  using Clock = std::chrono::steady_clock;
  constexpr int kPieces = 90;
  constexpr auto kFrame = std::chrono::microseconds(16667);
  std::vector<double> latencies;
  for (auto _ : state) {
    streaming.Restart(1);
    shell.window->HoverUpdate();
    shell.window->WritingStep();
    (void)shell.window->DrawFrame();
    struct Sent {
      Clock::time_point at;
      size_t length;
    };
    std::vector<Sent> sent(kPieces);
    std::atomic<int> delivered{0};
    kv::WritingState& writing = W();  // the worker takes the state it writes, as a request worker does
    std::thread worker([&] {
      std::mt19937 rng(7);
      std::uniform_int_distribution<int> pause(5000, 40000);  // microseconds
      for (int i = 0; i < kPieces; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause(rng)));
        streaming.Piece(1);
        size_t length = 0;
        {
          std::lock_guard<std::mutex> lock(writing.textLock);
          length = std::strlen(kv::Slot(writing.EngineAt(1), 199).reply);
        }
        sent[i] = Sent{Clock::now(), length};
        delivered.store(i + 1, std::memory_order_release);
      }
    });
    int shown = 0;
    auto next = Clock::now();
    while (shown < kPieces) {
      shell.window->HoverUpdate();
      shell.window->WritingStep();
      (void)shell.window->DrawFrame();
      const auto presented = Clock::now();
      const kv::SlotTextView* view = shell.window->Reply(1).View();
      const size_t have = view ? view->Text().size() : 0;
      const int n = delivered.load(std::memory_order_acquire);
      while (shown < n && have >= sent[shown].length) {
        latencies.push_back(std::chrono::duration<double, std::milli>(presented - sent[shown].at).count());
        ++shown;
      }
      next += kFrame;
      std::this_thread::sleep_until(next);
    }
    worker.join();
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["p90_ms"] = latencies[latencies.size() * 9 / 10];
  }
}
BENCHMARK(BM_PieceToPresentedFrame)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor for a frame: one copy of the canvas (1800 x 951 ARGB pixels).
void BM_CanvasMemcpyFloor(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) * (state.range(1) + 1) * 4;
  std::vector<char> a(bytes, 1), b(bytes, 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CanvasMemcpyFloor)->Args({1800, 950})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
