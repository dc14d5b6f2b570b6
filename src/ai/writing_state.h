// The writing layer's state in one object: both engines (each with its chat
// channel, cycle, slot table, countdown and request worker) and what they share:
// the key pool, the service settings, the usage meter, the writing options, the
// article guard, the day's limits, the writing day, the console's batch request and
// daily count. Start-up builds one and makes it current (CurrentWriting); a test
// builds a fresh one, which is a fresh process as far as writing goes.
//
// The frame thread reaches the current one through Writing(); a request worker is
// handed the state and its engine when it starts and never asks for the current
// one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai/article_checks.h"
#include "ai/chat_channel.h"
#include "ai/daily_limits.h"
#include "ai/engine_cycle.h"
#include "ai/engine_slot.h"
#include "ai/key_pool.h"
#include "ai/save_queue.h"
#include "ai/service_settings.h"
#include "ai/usage_meter.h"
#include "ai/writing_options.h"
#include "ai/writing_step.h"

namespace kv {

// One engine: engine 1 serves panel 4 and reply box 6, engine 2 panel 5 and reply
// box 7 (engine_slot.h).
struct Engine {
  explicit Engine(int n) : number(n) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const int number;     // 1 or 2
  ChatChannel channel;  // its request, written by its worker
  EngineCycle cycle;    // selection, running slot, start request, failure wait
  SlotTable table;      // its articles in memory
  Countdown countdown;  // the pause before its next article
  // The channel's worker: joined before the next one starts, at StopRequests and
  // when the state goes.
  std::thread worker;
};

// The widened ticks of the engines' clock: the platform's 32-bit milliseconds made
// to run on past their wrap, so a wait never turns into an endless one.
struct EngineClock {
  bool started = false;
  uint32_t last = 0;
  uint64_t total = 0;
  uint64_t Read(uint32_t ticks);
};

struct WritingState {
  WritingState();
  // Ends every request (its worker joined) and frees the slot tables.
  ~WritingState();
  WritingState(const WritingState&) = delete;
  WritingState& operator=(const WritingState&) = delete;

  // Engine 1 or 2; any other number is a programming error that would write into
  // memory of no engine: it ends the program at once.
  Engine& EngineAt(int number);
  const Engine& EngineAt(int number) const;

  // --- engines (engine_slot, engine_cycle, chat_channel) ---
  Engine engines[kEngineCount]{Engine(1), Engine(2)};
  std::mutex textLock;                // slot replies while a worker writes them
  std::mutex workerMutex;             // starting and joining the workers
  std::atomic<bool> stopping{false};  // StopRequests aborts the transfers
  // Wakes a frame loop that waits for news (a piece, a finished request, a saved
  // article); called by the workers and the save queue's writer. Set by start-up
  // before any of them runs; empty in tests.
  std::function<void()> wakeFrame;
  std::mutex textPathMutex;
  std::string textPath;  // where articles go (GBK); empty: the workspace's text folder

  // --- the frame's reading of the clock and the writing day (writing_step) ---
  EngineClock clock;
  uint64_t nowMs = 0;  // the last writing step's milliseconds (the bars are drawn by it)
  LocalTime local{};   // ... and its local time (a failed row says when the engine tries again)
  int32_t day = 0;     // the writing day, YYYYMMDD; 0 before the first step

  // --- the console: batch request, daily count, limits (writing_step, daily_limits) ---
  int batchRequest = -1;    // 0 while batch writing runs, -1 stopped: SetBatchWriting, LimitStep
  int dailyCount = 0;       // the writing day's kept articles on disk: set from the day's index
                            // when the day opens and as the save queue reports saved articles
  bool dayCounted = false;  // the writing day's count is known (its index was read): until then
                            // no article starts
  DailyLimits limits;

  // --- articles (article_file, article_checks) ---
  std::atomic<int> articleSequence{1000};
  std::mutex cleanedMutex;
  std::string cleanedFolder;  // the day folder whose leftover temporary files were removed
  ArticleGuard guard;

  // --- the service (service_settings, key_pool, usage_meter, chat_channel) ---
  ServiceConfig service;
  KeyPool keys;
  UsageMeter usage;
  std::mutex usageRefusalsMutex;
  std::vector<std::string> usageRefusals;  // endpoints that refused "stream_options"

  // --- the scene's writing options (writing_options) ---
  WritingOptions options{};
  std::mutex viewModeHookMutex;
  ViewModeHook viewModeHook;

  // --- the save queue (save_queue): last, so that its writer ends before what it uses ---
  SaveQueue saves;
};

// The current writing state; none set is a programming error that ends the program.
WritingState& Writing();

// Makes `state` the current writing state for this object's life; restores the
// one before.
class CurrentWriting {
 public:
  explicit CurrentWriting(WritingState& state);
  ~CurrentWriting();
  CurrentWriting(const CurrentWriting&) = delete;
  CurrentWriting& operator=(const CurrentWriting&) = delete;

 private:
  WritingState* previous_;
};

}  // namespace kv
