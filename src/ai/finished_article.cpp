#include "ai/finished_article.h"

#include <algorithm>
#include <string>

#include "ai/article_checks.h"
#include "ai/article_file.h"
#include "ai/chat_channel.h"
#include "ai/engine_slot.h"
#include "ai/writing_state.h"
#include "platform/encoding.h"

namespace kv {
namespace {
constexpr size_t kTitleMax = 4090;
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
  const bool cut = outcome.cut || outcome.brokenAfterText || outcome.cutAtLimit;
  const SavedArticle saved = SaveCheckedArticle(w, ArticleTextPath(w), w.day, reply, cut);
  if (saved.verdict.tooShort) {
    // Not an article: a failed request that says why, with what the service wrote.
    RequestOutcome shortAnswer;
    SetFailure(&shortAnswer, "请求失败：回复过短",
               TooShortMessageUtf8(saved.verdict, w.guard.Settings().minChars) + "\n\n" + GbkToUtf8(reply));
    return FinishFailed(w, engine, nowMs, shortAnswer);
  }
  StoreSlotState(slot, kSlotFinished);
  EndRunningArticle(w, engine);
  c.consecutiveFailures = 0;
  c.notBeforeMs = 0;
  c.waitMs = 0;

  // Counted only once it is on disk, and only as a finished article: one set aside
  // says where it went (and why), one that could not be saved says so.
  if (saved.written == 0 && saved.verdict.shelf != ArticleShelf::Kept) {
    // An unfinished article says why it ended ("未完成 内容审核中止：…").
    const std::string marked = saved.verdict.shelf == ArticleShelf::Unfinished && outcome.cutReason[0]
                                   ? Utf8ToGbk("未完成 ") + outcome.cutReason + Utf8ToGbk("：") + title
                                   : ShelfRowTitle(saved.verdict, title);
    CopyGbkField(slot.title, kSlotTitleSize, marked.data(), std::min(marked.size(), kTitleMax));
    SlotMarks(engine, index) |= kSlotMarkSetAside;
  } else if (saved.written == 0) {
    CopyGbkField(slot.title, kSlotTitleSize, title.data(), title.size());
    w.dailyCount += 1;
  } else {
    const std::string marked = Utf8ToGbk("保存失败：") + title;
    CopyGbkField(slot.title, kSlotTitleSize, marked.data(), std::min(marked.size(), kTitleMax));
    SlotMarks(engine, index) |= kSlotMarkUnsaved;
  }
  return CycleEvent::Finished;
}

}  // namespace kv
