#include "ai/finished_article.h"

#include <algorithm>
#include <string>

#include "ai/article_file.h"
#include "ai/engine_slot.h"
#include "platform/encoding.h"

namespace kv {
namespace {
constexpr size_t kTitleMax = 4090;
}  // namespace

CycleEvent SaveFinishedArticle(int engine, uint64_t /*nowMs*/) {
  EngineCycle& c = Cycle(engine);
  const int index = c.runningSlot;
  EngineSlot& slot = Slot(engine, index);
  // The worker published status 2 after its last write of the reply; from here
  // the slot is the drawing thread's alone.
  const std::string reply = CopySlotReply(engine, index);
  const std::string title = TitleFromReply(reply.c_str());
  StoreSlotState(slot, kSlotFinished);
  EndRunningArticle(engine);
  c.consecutiveFailures = 0;
  c.notBeforeMs = 0;
  c.waitMs = 0;

  // Counted only once it is on disk: an article that could not be saved is not one
  // of the day's articles, and its slot says so.
  if (WriteArticle(ArticleTextPath(), reply) == 0) {
    CopyGbkField(slot.title, kSlotTitleSize, title.data(), title.size());
    CountArticle(engine);
  } else {
    const std::string marked = Utf8ToGbk("保存失败：") + title;
    CopyGbkField(slot.title, kSlotTitleSize, marked.data(), std::min(marked.size(), kTitleMax));
    SlotMarks(engine, index) |= kSlotMarkUnsaved;
  }
  return CycleEvent::Finished;
}

}  // namespace kv
