#include "ai/engine_cycle.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ai/article_checks.h"
#include "ai/article_file.h"
#include "ai/chat_channel.h"
#include "ai/engine_slot.h"
#include "ai/finished_article.h"
#include "ai/key_pool.h"
#include "ai/prompt_builder.h"
#include "ai/save_queue.h"
#include "ai/usage_meter.h"
#include "ai/writing_state.h"
#include "platform/clock.h"
#include "platform/encoding.h"
#include "storage/workspace.h"

namespace kv {
namespace {

constexpr uint64_t kFirstFailureWaitMs = 5000;
constexpr uint64_t kMaxFailureWaitMs = 300000;
constexpr size_t kTitleMax = 4090;
constexpr int kFreePromptRefusals = 3;

// A failed try that brought text (the service's error after some of the answer):
// the text is kept as unfinished, and the failure says where it went.
RequestOutcome KeepTextOfFailedTry(WritingState& w, Engine& engine, const RequestOutcome& outcome,
                                   std::string* keptText) {
  RequestOutcome out = outcome;
  *keptText = CopySlotReply(w, engine, engine.cycle.runningSlot);
  // Saved by the save queue's writer like any article; no row to update (slot id 0):
  // the row stays the failure.
  SaveJob job;
  job.engine = engine.number;
  job.slotId = 0;
  job.day = w.day;
  job.cut = true;
  job.cutReason = outcome.cutReason;
  job.reply = *keptText;
  job.textPath = ArticleTextPath(w);
  job.phrases = FixedPhrases(w.options);
  w.saves.Submit(w, std::move(job));
  std::string note = GbkToUtf8(out.message);
  note += note.empty() ? "" : "\n\n";
  note += "已收到的文字存入当天文件夹的“未完成”，不计数。";
  Utf8ToGbk(note.data(), note.size(), out.message, sizeof out.message);
  return out;
}

void SetReply(WritingState& w, EngineSlot& slot, const char* text) {
  std::lock_guard<std::mutex> lock(w.textLock);
  CopyGbkField(slot.reply, kSlotReplySize, text, std::strlen(text));
}

}  // namespace

void EndRunningArticle(WritingState& w, Engine& engine) {
  ChatChannel& ch = engine.channel;
  {
    std::lock_guard<std::mutex> lock(w.textLock);
    ch.slotIndex.store(-1, std::memory_order_release);
  }
  ch.status.store(kChannelIdle, std::memory_order_release);
  engine.cycle.runningSlot = -1;
  SetSlotGuard(engine, -1);
}

CycleEvent FinishFailed(WritingState& w, Engine& engine, uint64_t nowMs, const RequestOutcome& outcome) {
  EngineCycle& c = engine.cycle;
  EngineSlot& slot = Slot(engine, c.runningSlot);
  if (outcome.promptRefused && c.promptRefusals < kFreePromptRefusals) {
    // The service refused this prompt, not the engine: the next one goes out after
    // the usual pause. Many in a row (material the service refuses whatever the
    // draw) fall back to the back-off below.
    c.promptRefusals += 1;
    c.waitMs = 0;
    c.notBeforeMs = nowMs;
  } else {
    c.consecutiveFailures += 1;
    c.waitMs = FailureWaitMs(c.consecutiveFailures, outcome.retryAfterSeconds);
    c.notBeforeMs = nowMs + c.waitMs;
  }
  CopyGbkField(slot.title, kSlotTitleSize, outcome.title, std::strlen(outcome.title));
  // The service's own words help the user fix a key or a quota; keys were removed
  // from them by the channel.
  SetReply(w, slot,
           (outcome.promptRefused ? std::string(outcome.message)
                                  : FailureReply(outcome.title, outcome.message, c.waitMs, w.local))
               .c_str());
  SlotMarks(engine, c.runningSlot) |= kSlotMarkFailed;
  StoreSlotState(slot, kSlotFinished);
  EndRunningArticle(w, engine);
  return CycleEvent::Failed;
}

void SetTextPath(WritingState& w, const std::string& textPathGbk) {
  std::lock_guard<std::mutex> lock(w.textPathMutex);
  w.textPath = textPathGbk;
}

std::string ArticleTextPath(WritingState& w) {
  std::lock_guard<std::mutex> lock(w.textPathMutex);
  return w.textPath.empty() ? Workspace().text : w.textPath;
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

bool EngineChannelFree(const Engine& engine) {
  return engine.channel.status.load(std::memory_order_acquire) < 0 && engine.cycle.runningSlot < 0;
}

bool EngineFree(const Engine& engine, uint64_t nowMs) {
  return EngineChannelFree(engine) && nowMs >= engine.cycle.notBeforeMs;
}

uint64_t EngineWaitRemainingMs(const Engine& engine, uint64_t nowMs) {
  uint64_t nb = engine.cycle.notBeforeMs;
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

std::string FailureReply(const char* titleGbk, const char* messageGbk, uint64_t waitMs, const LocalTime& now) {
  std::string text = *messageGbk ? std::string(messageGbk) : std::string(titleGbk);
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

std::string CopySlotReply(WritingState& w, const Engine& engine, int slotIndex) {
  const EngineSlot& s = Slot(engine, slotIndex);
  std::lock_guard<std::mutex> lock(w.textLock);
  return std::string(s.reply, strnlen(s.reply, kSlotReplySize));
}

CycleEvent EngineStart(WritingState& w, Engine& engine, uint64_t nowMs) {
  EngineCycle& c = engine.cycle;
  ChatChannel& ch = engine.channel;
  if (ch.status.load(std::memory_order_acquire) >= 0 || c.runningSlot >= 0) return CycleEvent::Busy;
  if (nowMs < c.notBeforeMs) return CycleEvent::Waiting;
  // Every key rests (a throttle the other engine met): wait for the first to be
  // free. Not a failure, and no slot is made for it. The key pool keeps its rests on
  // the monotonic clock the request workers read, whatever clock the frame runs on.
  if (const uint64_t rest = KeysRestingMs(w.keys, MonotonicMs(), w.day); rest > 0) {
    c.notBeforeMs = nowMs + rest;
    c.waitMs = rest;
    return CycleEvent::Waiting;
  }

  // A full table makes room by dropping its oldest finished slot after the welcome
  // slot: continuous creation goes on, and every finished article is on disk.
  if (SlotCount(engine) >= kSlotsPerEngine) {
    int victim = OldestFinishedSlot(engine);
    if (victim < 0 || RemoveSlot(w, engine, victim) != 0) return CycleEvent::Busy;
  }
  char title[64];
  std::snprintf(title, sizeof title, "%s%d", Utf8ToGbk("新内容：").c_str(), SlotCount(engine));
  int index = CreateSlot(engine, title);
  if (index < 0) return CycleEvent::Busy;
  c.selectedSlot = index;
  BuildPrompt(engine, index, w.options);

  ch.status.store(kChannelStarting, std::memory_order_release);
  StoreSlotState(Slot(engine, index), kSlotRunning);
  SlotWaitPhase(engine, index) = 0;
  c.runningSlot = index;
  SetSlotGuard(engine, index);
  (void)StartRequest(w, engine, index);  // a thread that cannot start leaves status -2: see below
  return CycleEvent::Started;
}

int RemoveSlot(WritingState& w, Engine& engine, int index) {
  EngineCycle& c = engine.cycle;
  if (index < 0 || index >= SlotCount(engine) || index == c.runningSlot) return -1;
  if (c.runningSlot > index) {
    // The worker writes its slot by the channel's slot index: move the slot and the
    // index together under the engine text lock, which the worker holds whenever it
    // touches the slot.
    std::lock_guard<std::mutex> lock(w.textLock);
    SetSlotGuard(engine, -1);
    if (DeleteSlot(engine, index) != 0) {
      SetSlotGuard(engine, c.runningSlot);
      return -1;
    }
    c.runningSlot -= 1;
    ChatChannel& ch = engine.channel;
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

int ClearEngine(Engine& engine) {
  EngineCycle& c = engine.cycle;
  if (!EngineChannelFree(engine)) return -1;
  if (ClearSlots(engine) != 0) return -1;
  c.selectedSlot = -1;
  return 0;
}

CycleEvent EngineCycleStep(WritingState& w, Engine& engine, uint64_t nowMs) {
  EngineCycle& c = engine.cycle;
  if (c.startRequest) {
    c.startRequest = 0;
    CycleEvent e = EngineStart(w, engine, nowMs);
    // A busy channel may hold a request that has just ended (or never started):
    // take it over now rather than let a raised start request hide it.
    if (e != CycleEvent::Busy) return e;
  }
  if (c.runningSlot < 0) return CycleEvent::None;
  ChatChannel& ch = engine.channel;
  int status = ch.status.load(std::memory_order_acquire);
  if (status == kChannelStartFailed) {
    // No request was made: finish the slot as failed so the engine goes on.
    RequestOutcome outcome;
    SetFailure(&outcome, "请求失败：无法启动请求", std::string());
    return FinishFailed(w, engine, nowMs, outcome);
  }
  if (status == kChannelFinished) {
    // What the request cost counts for the writing day it finished on (the
    // console's figure and the daily budget).
    if (ch.outcome.tokens > 0 || ch.outcome.tokensEstimated)
      AddTodayTokens(w.usage, w.day, ch.outcome.tokens, ch.outcome.tokensEstimated);
    if (ch.outcome.failed && ch.outcome.keptText) {
      std::string text;
      const RequestOutcome kept = KeepTextOfFailedTry(w, engine, ch.outcome, &text);
      const int index = c.runningSlot;
      const CycleEvent e = FinishFailed(w, engine, nowMs, kept);
      // The row keeps what arrived below the failure.
      SetReply(w, Slot(engine, index),
               (CopySlotReply(w, engine, index) + Utf8ToGbk("\n\n———— 已收到的文字 ————\n") + text).c_str());
      return e;
    }
    if (ch.outcome.failed) return FinishFailed(w, engine, nowMs, ch.outcome);
    c.promptRefusals = 0;
    return SaveFinishedArticle(w, engine, nowMs);
  }
  if (status == kChannelReceiving && c.runningSlot == c.selectedSlot) return CycleEvent::Receiving;
  return CycleEvent::None;
}

void CreateWelcomeSlots(WritingState& w, const std::string& feedbackAddress, const std::string& website) {
  Engine& one = w.EngineAt(1);
  Engine& two = w.EngineAt(2);
  int a = CreateSlot(one, Utf8ToGbk("新内容").c_str());
  int b = CreateSlot(two, Utf8ToGbk("新内容").c_str());
  if (a >= 0) {
    EngineSlot& s = Slot(one, a);
    std::string title = Utf8ToGbk("欢迎您使用！");
    CopyGbkField(s.title, kSlotTitleSize, title.data(), title.size());
    std::string text = Utf8ToGbk(
                           "欢迎使用 [Korvalin 墨隼]，它是免费的！能够全天候自动工作，围绕您提供的场景内容连续生成"
                           "不同的、不重复的高质量内容。\n\n问题反馈：") +
                       feedbackAddress + "\n" + Utf8ToGbk("官方网站：") + website;
    SetReply(w, s, text.c_str());
    SlotMarks(one, a) |= kSlotMarkWelcome;
    one.cycle.selectedSlot = a;
  }
  if (b >= 0) {
    EngineSlot& s = Slot(two, b);
    std::string title = Utf8ToGbk("墨隼特性");
    CopyGbkField(s.title, kSlotTitleSize, title.data(), title.size());
    SetReply(w, s, Utf8ToGbk("1- 双擎 UP！（双引擎同时工作）\n2- 免费！无限 Token！\n").c_str());
    SlotMarks(two, b) |= kSlotMarkWelcome;
    two.cycle.selectedSlot = b;
  }
}

}  // namespace kv
