#include "app/timers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/app_state.h"
#include "platform/platform.h"

namespace kv {
namespace {

std::mutex g_stopMutex;
std::condition_variable g_stopCv;
bool g_stop = false;

void RequestStop() {
  {
    std::lock_guard<std::mutex> lock(g_stopMutex);
    g_stop = true;
  }
  g_stopCv.notify_all();
}

// A timer thread is stopped and joined by its owner, on every way out: a program
// that ends without StopTimerThreads (a start-up failure) never leaves a joinable
// thread behind. The stop state above is made first, so it outlives the threads.
struct TimerThread {
  std::thread thread;
  std::atomic<bool> running{false};
  ~TimerThread() {
    if (!thread.joinable()) return;
    RequestStop();
    thread.join();
  }
};

TimerThread g_half, g_one;

// Runs `tick` every `periodMs` of platform time. On the real clock the thread sleeps
// until the next tick is due, so a quiet program wakes only for its ticks; a scripted
// clock that may jump ahead is looked at every few milliseconds instead (missed
// periods are caught up one by one). A stop request is seen at once either way.
void TimerLoop(uint32_t periodMs, void (*tick)()) {
  uint32_t last = Sys().Ticks();
  const bool realClock = Sys().ClockFollowsRealTime();
  for (;;) {
    uint32_t waitMs = 5;
    if (realClock) {
      const uint32_t since = Sys().Ticks() - last;
      waitMs = since >= periodMs ? 0 : periodMs - since;
    }
    {
      std::unique_lock<std::mutex> lock(g_stopMutex);
      if (g_stopCv.wait_for(lock, std::chrono::milliseconds(waitMs), [] { return g_stop; })) return;
    }
    uint32_t now = Sys().Ticks();
    while (now - last >= periodMs) {
      last += periodMs;
      tick();
    }
  }
}

void Start(TimerThread& t, uint32_t periodMs, void (*tick)()) {
  if (t.running.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(g_stopMutex);
    g_stop = false;
  }
  t.thread = std::thread(TimerLoop, periodMs, tick);
}

}  // namespace

void HalfSecondTick() {
  AppState& app = App();
  app.idleHalfSeconds += 1;
  app.blinkPhase = 1 - app.blinkPhase.load();
  if (HasPlatform()) app.blinkTurnedMs = Sys().Ticks();
  std::lock_guard<std::mutex> lock(KeyActivityLock());
  if (app.keyActivityCountdown > 0) --app.keyActivityCountdown;
}

void OneSecondTick() {
  AppState& app = App();
  int c = app.boostCountdown.load();
  while (c > 0 && !app.boostCountdown.compare_exchange_weak(c, c - 1)) {
  }
}

void StartHalfSecondThread() { Start(g_half, 500, HalfSecondTick); }
void StartOneSecondThread() { Start(g_one, 1000, OneSecondTick); }

bool TimerThreadsRunning() { return g_half.running.load() || g_one.running.load(); }

void StopTimerThreads() {
  RequestStop();
  for (TimerThread* t : {&g_half, &g_one}) {
    if (t->thread.joinable()) t->thread.join();
    t->running = false;
  }
}

}  // namespace kv
