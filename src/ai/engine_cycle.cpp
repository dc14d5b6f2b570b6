#include "ai/engine_cycle.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ai/article_file.h"
#include "ai/chat_channel.h"
#include "ai/engine_slot.h"
#include "ai/finished_article.h"
#include "ai/prompt_builder.h"
#include "ai/usage_meter.h"
#include "platform/clock.h"
#include "platform/encoding.h"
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

}  // namespace

void EndRunningArticle(int engine) {
  EngineCycle& c = Cycle(engine);
  ChatChannel& ch = Channel(engine);
  {
    std::lock_guard<std::mutex> lock(EngineTextLock());
    ch.slotIndex.store(-1, std::memory_order_release);
  }
  ch.status.store(kChannelIdle, std::memory_order_release);
  c.runningSlot = -1;
  SetSlotGuard(engine, -1);
}

namespace {}  // namespace

EngineCycle& Cycle(int engine) { return g_cycles[EngineIndex(engine)]; }

CycleEvent FinishFailed(int engine, uint64_t nowMs, const RequestOutcome& outcome) {
  EngineCycle& c = Cycle(engine);
  EngineSlot& slot = Slot(engine, c.runningSlot);
  c.consecutiveFailures += 1;
  c.waitMs = FailureWaitMs(c.consecutiveFailures, outcome.retryAfterSeconds);
  c.notBeforeMs = nowMs + c.waitMs;
  CopyGbkField(slot.title, kSlotTitleSize, outcome.title, std::strlen(outcome.title));
  // The service's own words help the user fix a key or a quota; keys were removed
  // from them by the channel.
  SetReply(slot, FailureReply(outcome.title, outcome.message, c.waitMs).c_str());
  SlotMarks(engine, c.runningSlot) |= kSlotMarkFailed;
  StoreSlotState(slot, kSlotFinished);
  EndRunningArticle(engine);
  return CycleEvent::Failed;
}

void SetTextPath(const std::string& textPathGbk) {
  std::lock_guard<std::mutex> lock(g_configMutex);
  g_textPath = textPathGbk;
}

void SetArticleCountHook(std::function<void(int engine)> hook) {
  std::lock_guard<std::mutex> lock(g_configMutex);
  g_countHook = std::move(hook);
}

std::string ArticleTextPath() {
  std::lock_guard<std::mutex> lock(g_configMutex);
  return g_textPath.empty() ? Workspace().text : g_textPath;
}

void CountArticle(int engine) {
  std::function<void(int)> hook;
  {
    std::lock_guard<std::mutex> lock(g_configMutex);
    hook = g_countHook;
  }
  if (hook) hook(engine);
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

bool EngineChannelFree(int engine) {
  return Channel(engine).status.load(std::memory_order_acquire) < 0 && Cycle(engine).runningSlot < 0;
}

bool EngineFree(int engine, uint64_t nowMs) { return EngineChannelFree(engine) && nowMs >= Cycle(engine).notBeforeMs; }

uint64_t EngineWaitRemainingMs(int engine, uint64_t nowMs) {
  uint64_t nb = Cycle(engine).notBeforeMs;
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

std::string FailureReply(const char* titleGbk, const char* messageGbk, uint64_t waitMs) {
  std::string text = *messageGbk ? std::string(messageGbk) : std::string(titleGbk);
  const LocalTime now = ArticleNow();
  const uint64_t seconds = (waitMs + 999) / 1000;
  const uint64_t at = (static_cast<uint64_t>(now.hour) * 3600 + now.minute * 60 + now.second + seconds) % 86400;
  char line[160];
  std::snprintf(line, sizeof line, "%llu", static_cast<unsigned long long>(seconds));
  char clock[32];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", static_cast<int>(at / 3600), static_cast<int>(at / 60 % 60),
                static_cast<int>(at % 60));
  text += Utf8ToGbk(std::string("\n\n连续创作进行时，引擎将在 ") + line + " 秒后（" + clock + "）再次尝试。");
  return text;
}

std::string CopySlotReply(int engine, int slotIndex) {
  const EngineSlot& s = Slot(engine, slotIndex);
  std::lock_guard<std::mutex> lock(EngineTextLock());
  return std::string(s.reply, strnlen(s.reply, kSlotReplySize));
}

CycleEvent EngineStart(int engine, uint64_t nowMs) {
  EngineCycle& c = Cycle(engine);
  ChatChannel& ch = Channel(engine);
  if (ch.status.load(std::memory_order_acquire) >= 0 || c.runningSlot >= 0) return CycleEvent::Busy;
  if (nowMs < c.notBeforeMs) return CycleEvent::Waiting;

  // A full table makes room by dropping its oldest finished slot after the welcome
  // slot: continuous creation goes on, and every finished article is on disk.
  if (SlotCount(engine) >= kSlotsPerEngine) {
    int victim = OldestFinishedSlot(engine);
    if (victim < 0 || RemoveSlot(engine, victim) != 0) return CycleEvent::Busy;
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
  (void)StartRequest(engine, index);  // a thread that cannot start leaves status -2: see below
  return CycleEvent::Started;
}

int RemoveSlot(int engine, int index) {
  EngineCycle& c = Cycle(engine);
  if (index < 0 || index >= SlotCount(engine) || index == c.runningSlot) return -1;
  if (c.runningSlot > index) {
    // The worker writes its slot by the channel's slot index: move the slot and the
    // index together under the engine text lock, which the worker holds whenever it
    // touches the slot.
    std::lock_guard<std::mutex> lock(EngineTextLock());
    SetSlotGuard(engine, -1);
    if (DeleteSlot(engine, index) != 0) {
      SetSlotGuard(engine, c.runningSlot);
      return -1;
    }
    c.runningSlot -= 1;
    ChatChannel& ch = Channel(engine);
    if (ch.slotIndex.load(std::memory_order_relaxed) >= 0) ch.slotIndex.store(c.runningSlot, std::memory_order_release);
    SetSlotGuard(engine, c.runningSlot);
  } else if (DeleteSlot(engine, index) != 0) {
    return -1;
  }
  if (c.selectedSlot == index)
    c.selectedSlot = -1;
  else if (c.selectedSlot > index)
    c.selectedSlot -= 1;
  return 0;
}

int ClearEngine(int engine) {
  EngineCycle& c = Cycle(engine);
  if (!EngineChannelFree(engine)) return -1;
  if (ClearSlots(engine) != 0) return -1;
  c.selectedSlot = -1;
  return 0;
}

CycleEvent EngineCycleStep(int engine, uint64_t nowMs) {
  EngineCycle& c = Cycle(engine);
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
    // What the request cost counts for the day it finished on (the console's figure
    // and the daily budget).
    if (ch.outcome.tokens > 0 || ch.outcome.tokensEstimated)
      AddTodayTokens(DateNumber(ArticleNow()), ch.outcome.tokens, ch.outcome.tokensEstimated);
    if (ch.outcome.failed) return FinishFailed(engine, nowMs, ch.outcome);
    return SaveFinishedArticle(engine, nowMs);
  }
  if (status == kChannelReceiving && c.runningSlot == c.selectedSlot) return CycleEvent::Receiving;
  return CycleEvent::None;
}

void CreateWelcomeSlots(const std::string& feedbackAddress, const std::string& website) {
  int a = CreateSlot(1, Utf8ToGbk("新内容").c_str());
  int b = CreateSlot(2, Utf8ToGbk("新内容").c_str());
  if (a >= 0) {
    EngineSlot& s = Slot(1, a);
    std::string title = Utf8ToGbk("欢迎您使用！");
    CopyGbkField(s.title, kSlotTitleSize, title.data(), title.size());
    std::string text = Utf8ToGbk(
                           "欢迎使用 [Korvalin 墨隼]，它是免费的！能够全天候自动工作，围绕您提供的场景内容连续生成"
                           "不同的、不重复的高质量内容。\n\n问题反馈：") +
                       feedbackAddress + "\n" + Utf8ToGbk("官方网站：") + website;
    SetReply(s, text.c_str());
    SlotMarks(1, a) |= kSlotMarkWelcome;
    Cycle(1).selectedSlot = a;
  }
  if (b >= 0) {
    EngineSlot& s = Slot(2, b);
    std::string title = Utf8ToGbk("墨隼特性");
    CopyGbkField(s.title, kSlotTitleSize, title.data(), title.size());
    SetReply(s, Utf8ToGbk("1- 双擎 UP！（双引擎同时工作）\n2- 免费！无限 Token！\n").c_str());
    SlotMarks(2, b) |= kSlotMarkWelcome;
    Cycle(2).selectedSlot = b;
  }
}

void ResetEngineCycles() {
  for (auto& c : g_cycles) c = EngineCycle();
  for (int e = 1; e <= kEngineCount; ++e) SetSlotGuard(e, -1);
}

}  // namespace kv
