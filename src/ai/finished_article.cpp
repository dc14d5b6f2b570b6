#include "ai/finished_article.h"

#include <algorithm>
#include <string>

#include "ai/article_checks.h"
#include "ai/article_file.h"
#include "ai/chat_channel.h"
#include "ai/engine_slot.h"
#include "ai/save_queue.h"
#include "ai/writing_state.h"
#include "platform/encoding.h"

namespace kv {
namespace {
constexpr size_t kTitleMax = 4090;

// The row of engine `number` whose slot has the id, -1 none (deleted, or the
// article came from an earlier run).
int FindSlot(WritingState& w, int number, int32_t id) {
  if ((number != 1 && number != 2) || id == 0) return -1;
  Engine& e = w.EngineAt(number);
  for (int i = SlotCount(e) - 1; i >= 0; --i)
    if (Slot(e, i).id == id) return i;
  return -1;
}
}  // namespace

CycleEvent SaveFinishedArticle(WritingState& w, Engine& engine, uint64_t nowMs) {
  EngineCycle& c = engine.cycle;
  const int index = c.runningSlot;
  EngineSlot& slot = Slot(engine, index);
  // The worker published status 2 after its last write of the reply and of the
  // outcome; from here the slot is the drawing thread's alone.
  const std::string reply = CopySlotReply(w, engine, index);
  const std::string title = TitleFromReply(reply.c_str());
  const RequestOutcome& outcome = engine.channel.outcome;
  const bool cut = outcome.brokenAfterText || outcome.cutAtLimit;
  // A cut answer is kept whatever its length (it was cut, not written short).
  ArticleVerdict shortVerdict;
  if (!cut && w.guard.TooShort(reply, &shortVerdict.chars)) {
    // Not an article: a failed request that says why, with what the service wrote.
    RequestOutcome shortAnswer;
    SetFailure(&shortAnswer, "请求失败：回复过短",
               TooShortMessageUtf8(shortVerdict, w.guard.Settings().minChars) + "\n\n" + GbkToUtf8(reply));
    return FinishFailed(w, engine, nowMs, shortAnswer);
  }
  StoreSlotState(slot, kSlotFinished);
  CopyGbkField(slot.title, kSlotTitleSize, title.data(), title.size());
  SlotMarks(engine, index) |= kSlotMarkSaving;
  EndRunningArticle(w, engine);
  c.consecutiveFailures = 0;
  c.notBeforeMs = 0;
  c.waitMs = 0;

  // Judged, written and counted by the save queue's writer; counted only once it
  // is on disk, and only as a kept article.
  SaveJob job;
  job.engine = engine.number;
  job.slotId = slot.id;
  job.day = w.day;
  job.cut = cut;
  job.reply = reply;
  job.textPath = ArticleTextPath(w);
  job.phrases = FixedPhrases(w.options);
  w.saves.Submit(w, std::move(job));
  (void)ApplySaveOutcomes(w);
  return CycleEvent::Finished;
}

bool ApplySaveOutcomes(WritingState& w) {
  bool changed = false;
  for (SaveOutcome& o : w.saves.TakeOutcomes()) {
    changed = true;
    if (o.kind == SaveOutcome::Kind::DayOpened) {
      if (o.day == w.day) {
        w.dailyCount = std::max(o.keptOnDay, 0);
        w.dayCounted = true;
      }
      continue;
    }
    if (o.kind == SaveOutcome::Kind::Saved && o.day == w.day && o.shelf == ArticleShelf::Kept)
      w.dailyCount = o.keptOnDay >= 0 ? o.keptOnDay : w.dailyCount + 1;
    const int index = FindSlot(w, o.engine, o.slotId);
    if (index < 0) continue;
    Engine& e = w.EngineAt(o.engine);
    EngineSlot& slot = Slot(e, index);
    uint8_t& marks = SlotMarks(e, index);
    if (o.kind == SaveOutcome::Kind::Waiting) {
      marks |= kSlotMarkUnsaved;
    } else {
      marks &= static_cast<uint8_t>(~(kSlotMarkUnsaved | kSlotMarkSaving));
      if (o.shelf != ArticleShelf::Kept) marks |= kSlotMarkSetAside;
    }
    CopyGbkField(slot.title, kSlotTitleSize, o.rowTitle.data(), std::min(o.rowTitle.size(), kTitleMax));
  }
  return changed;
}

}  // namespace kv
