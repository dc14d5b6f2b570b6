#include "ai/engine_cycle.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ai/article_file.h"
#include "ai/chat_channel.h"
#include "ai/engine_slot.h"
#include "ai/prompt_builder.h"
#include "platform/encoding.h"
#include "platform/sync.h"
#include "storage/workspace.h"

namespace kv {
namespace {

EngineCycle g_cycles[kEngineCount];
std::mutex g_configMutex;
std::string g_textPath;
std::function<void(int)> g_countHook;

constexpr uint64_t kFirstFailureWaitMs = 5000;
constexpr uint64_t kMaxFailureWaitMs = 300000;
constexpr size_t kTitleMax = 4090;

void SetReply(EngineSlot& slot, const char* text) {
  std::lock_guard<std::mutex> lock(EngineTextLock());
  CopyGbkField(slot.reply, kSlotReplySize, text, std::strlen(text));
}

void EndRunning(int engine, EngineCycle& c) {
  Channel(engine).status.store(kChannelIdle, std::memory_order_release);
  c.runningSlot = -1;
  SetSlotGuard(engine, -1);
}

CycleEvent FinishFailed(int engine, uint64_t nowMs, const RequestOutcome& outcome) {
  EngineCycle& c = Cycle(engine);
  EngineSlot& slot = Slot(engine, c.runningSlot);
  CopyGbkField(slot.title, kSlotTitleSize, outcome.title, std::strlen(outcome.title));
  // The service's own words help the user fix a key or a quota; keys were removed
  // from them by the channel.
  SetReply(slot, outcome.message);
  StoreSlotState(slot, kSlotFinished);
  EndRunning(engine, c);
  c.consecutiveFailures += 1;
  c.notBeforeMs = nowMs + FailureWaitMs(c.consecutiveFailures, outcome.retryAfterSeconds);
  return CycleEvent::Failed;
}

CycleEvent FinishArticle(int engine, uint64_t nowMs) {
  (void)nowMs;
  EngineCycle& c = Cycle(engine);
  EngineSlot& slot = Slot(engine, c.runningSlot);
  // The worker published status 2 after its last write of the reply; from here
  // the slot is the drawing thread's alone.
  std::string reply = CopySlotReply(engine, c.runningSlot);
  std::string title = TitleFromReply(reply.c_str());
  CopyGbkField(slot.title, kSlotTitleSize, title.data(), title.size());
  StoreSlotState(slot, kSlotFinished);
  EndRunning(engine, c);
  c.consecutiveFailures = 0;
  c.notBeforeMs = 0;

  std::function<void(int)> hook;
  std::string textPath;
  {
    std::lock_guard<std::mutex> lock(g_configMutex);
    hook = g_countHook;
    textPath = g_textPath;
  }
  if (hook) hook(engine);
  WriteArticle(textPath.empty() ? Workspace().text : textPath, reply);
  return CycleEvent::Finished;
}

}  // namespace

EngineCycle& Cycle(int engine) { return g_cycles[engine]; }

void SetTextPath(const std::string& textPathGbk) {
  std::lock_guard<std::mutex> lock(g_configMutex);
  g_textPath = textPathGbk;
}

void SetArticleCountHook(std::function<void(int engine)> hook) {
  std::lock_guard<std::mutex> lock(g_configMutex);
  g_countHook = std::move(hook);
}

uint64_t SteadyMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

uint64_t FailureWaitMs(int failures, int retryAfterSeconds) {
  if (retryAfterSeconds >= 0) {
    uint64_t ms = static_cast<uint64_t>(retryAfterSeconds) * 1000;
    return ms < kFirstFailureWaitMs ? kFirstFailureWaitMs : (ms > kMaxFailureWaitMs ? kMaxFailureWaitMs : ms);
  }
  uint64_t ms = kFirstFailureWaitMs;
  for (int i = 1; i < failures && ms < kMaxFailureWaitMs; ++i) ms *= 2;
  return ms > kMaxFailureWaitMs ? kMaxFailureWaitMs : ms;
}

bool EngineFree(int engine, uint64_t nowMs) {
  return Channel(engine).status.load(std::memory_order_acquire) < 0 && g_cycles[engine].runningSlot < 0 &&
         nowMs >= g_cycles[engine].notBeforeMs;
}

uint64_t EngineWaitRemainingMs(int engine, uint64_t nowMs) {
  uint64_t nb = g_cycles[engine].notBeforeMs;
  return nowMs < nb ? nb - nowMs : 0;
}

std::string TitleFromReply(const char* reply) {
  const char* lf = std::strchr(reply, '\n');
  size_t len = lf ? static_cast<size_t>(lf - reply) : std::strlen(reply);
  if (len > 0 && reply[len - 1] == '\r') --len;
  char buf[kTitleMax + 1];
  size_t n = CopyGbkField(buf, sizeof buf, reply, len);
  return std::string(buf, n);
}

std::string CopySlotReply(int engine, int slotIndex) {
  const EngineSlot& s = Slot(engine, slotIndex);
  std::lock_guard<std::mutex> lock(EngineTextLock());
  return std::string(s.reply, strnlen(s.reply, kSlotReplySize));
}

CycleEvent EngineStart(int engine, uint64_t nowMs) {
  EngineCycle& c = g_cycles[engine];
  ChatChannel& ch = Channel(engine);
  if (ch.status.load(std::memory_order_acquire) >= 0 || c.runningSlot >= 0) return CycleEvent::Busy;
  if (nowMs < c.notBeforeMs) return CycleEvent::Waiting;

  // A full table makes room by dropping its oldest slot: continuous creation goes
  // on, and every finished article is on disk anyway.
  if (SlotCount(engine) >= kSlotsPerEngine) {
    DeleteSlot(engine, 0);
    if (c.selectedSlot > 0) c.selectedSlot -= 1;
  }
  char title[64];
  std::snprintf(title, sizeof title, "%s%d", Utf8ToGbk("新内容：").c_str(), SlotCount(engine));
  int index = CreateSlot(engine, title);
  if (index < 0) return CycleEvent::Busy;
  c.selectedSlot = index;
  BuildPrompt(engine, index);

  ch.status.store(kChannelStarting, std::memory_order_release);
  StoreSlotState(Slot(engine, index), kSlotRunning);
  SlotWaitPhase(engine, index) = 0;
  c.runningSlot = index;
  SetSlotGuard(engine, index);
  StartRequest(engine, index);  // a thread that cannot start leaves status -2: see below
  return CycleEvent::Started;
}

CycleEvent EngineCycleStep(int engine, uint64_t nowMs) {
  EngineCycle& c = g_cycles[engine];
  if (c.startRequest) {
    c.startRequest = 0;
    CycleEvent e = EngineStart(engine, nowMs);
    // A busy channel may hold a request that has just ended (or never started):
    // take it over now rather than let a raised start request hide it.
    if (e != CycleEvent::Busy) return e;
  }
  if (c.runningSlot < 0) return CycleEvent::None;
  ChatChannel& ch = Channel(engine);
  int status = ch.status.load(std::memory_order_acquire);
  if (status == kChannelStartFailed) {
    // No request was made: finish the slot as failed so the engine goes on.
    RequestOutcome outcome;
    SetFailure(&outcome, "请求失败：无法启动请求", std::string());
    return FinishFailed(engine, nowMs, outcome);
  }
  if (status == kChannelFinished) {
    if (ch.outcome.failed) return FinishFailed(engine, nowMs, ch.outcome);
    return FinishArticle(engine, nowMs);
  }
  if (status == kChannelReceiving && c.runningSlot == c.selectedSlot) return CycleEvent::Receiving;
  return CycleEvent::None;
}

void CreateWelcomeSlots(const std::string& feedbackAddress, const std::string& website) {
  int a = CreateSlot(0, Utf8ToGbk("新内容").c_str());
  int b = CreateSlot(1, Utf8ToGbk("新内容").c_str());
  if (a >= 0) {
    EngineSlot& s = Slot(0, a);
    std::string title = Utf8ToGbk("欢迎您使用！");
    CopyGbkField(s.title, kSlotTitleSize, title.data(), title.size());
    std::string text = Utf8ToGbk(
                           "欢迎使用 [Korvalin 墨隼]，它是免费的！能够全天候自动工作，围绕您提供的场景内容连续生成"
                           "不同的、不重复的高质量内容。\n\n问题反馈：") +
                       feedbackAddress + "\n" + Utf8ToGbk("官方网站：") + website;
    SetReply(s, text.c_str());
    g_cycles[0].selectedSlot = a;
  }
  if (b >= 0) {
    EngineSlot& s = Slot(1, b);
    std::string title = Utf8ToGbk("墨隼特性");
    CopyGbkField(s.title, kSlotTitleSize, title.data(), title.size());
    SetReply(s, Utf8ToGbk("1- 双擎 UP！（双引擎同时工作）\n2- 免费！无限 Token！\n").c_str());
    g_cycles[1].selectedSlot = b;
  }
}

void ResetEngineCycles() {
  for (auto& c : g_cycles) c = EngineCycle();
  for (int e = 0; e < kEngineCount; ++e) SetSlotGuard(e, -1);
}

}  // namespace kv
