#include "app/timers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "app/app_state.h"
#include "platform/platform.h"

namespace kv {
namespace {

void RequestStop(TimerThreads& timers) {
  {
    std::lock_guard<std::mutex> lock(timers.stopMutex);
    timers.stop = true;
  }
  timers.stopCv.notify_all();
}

void HalfSecondTick(AppState& app, Platform* sys) {
  app.idleHalfSeconds += 1;
  app.blinkPhase = 1 - app.blinkPhase.load();
  if (sys) app.blinkTurnedMs = sys->Ticks();
  std::lock_guard<std::mutex> lock(app.keyActivityLock);
  if (app.keyActivityCountdown > 0) --app.keyActivityCountdown;
}

void OneSecondTick(AppState& app, Platform* /*sys*/) {
  int c = app.boostCountdown.load();
  while (c > 0 && !app.boostCountdown.compare_exchange_weak(c, c - 1)) {
  }
}

using Tick = void (*)(AppState&, Platform*);

// Runs `tick` every `periodMs` of platform time. On the real clock the thread sleeps
// until the next tick is due, so a quiet program wakes only for its ticks; a scripted
// clock that may jump ahead is looked at every few milliseconds instead (missed
// periods are caught up one by one). A stop request is seen at once either way.
// The thread holds the state and the platform it was started with.
void TimerLoop(AppState& app, Platform& sys, uint32_t periodMs, Tick tick) {
  TimerThreads& timers = app.timers;
  uint32_t last = sys.Ticks();
  const bool realClock = sys.ClockFollowsRealTime();
  for (;;) {
    uint32_t waitMs = 5;
    if (realClock) {
      const uint32_t since = sys.Ticks() - last;
      waitMs = since >= periodMs ? 0 : periodMs - since;
    }
    {
      std::unique_lock<std::mutex> lock(timers.stopMutex);
      if (timers.stopCv.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return timers.stop; })) return;
    }
    uint32_t now = sys.Ticks();
    while (now - last >= periodMs) {
      last += periodMs;
      tick(app, &sys);
    }
  }
}

void Start(AppState& app, TimerThreads::Thread& t, uint32_t periodMs, Tick tick) {
  if (t.running.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(app.timers.stopMutex);
    app.timers.stop = false;
  }
  t.thread = std::thread(TimerLoop, std::ref(app), std::ref(Sys()), periodMs, tick);
}

}  // namespace

TimerThreads::~TimerThreads() {
  if (!half.thread.joinable() && !one.thread.joinable()) return;
  RequestStop(*this);
  for (Thread* t : {&half, &one})
    if (t->thread.joinable()) t->thread.join();
}

void HalfSecondTick() { HalfSecondTick(App(), HasPlatform() ? &Sys() : nullptr); }
void OneSecondTick() { OneSecondTick(App(), nullptr); }

void StartHalfSecondThread() {
  AppState& app = App();
  Start(app, app.timers.half, 500, HalfSecondTick);
}
void StartOneSecondThread() {
  AppState& app = App();
  Start(app, app.timers.one, 1000, OneSecondTick);
}

bool TimerThreadsRunning() {
  const TimerThreads& timers = App().timers;
  return timers.half.running.load() || timers.one.running.load();
}

void StopTimerThreads() {
  TimerThreads& timers = App().timers;
  RequestStop(timers);
  for (TimerThreads::Thread* t : {&timers.half, &timers.one}) {
    if (t->thread.joinable()) t->thread.join();
    t->running = false;
  }
}

}  // namespace kv
