// The two background timer threads that feed the frame loop with time:
//  - the half-second thread (started by the start page): idle half-seconds,
//    blink phase, key-activity countdown;
//  - the one-second thread (started at the end of start-up): the boost countdown.
// Both belong to the current AppState (AppState::timers) and work on the state and
// the platform that were current when they started; they run until StopTimerThreads
// or until their AppState goes. They measure time with the platform's tick count, so
// a virtual clock drives them.
#pragma once

namespace kv {

// One tick of each thread's work on the current state, callable directly (tests
// drive them this way).
void HalfSecondTick();
void OneSecondTick();

// Starting twice is harmless: a running thread is not started again.
void StartHalfSecondThread();
void StartOneSecondThread();
void StopTimerThreads();
// Whether either thread runs (tests: every way out of the program stops them).
bool TimerThreadsRunning();

}  // namespace kv
