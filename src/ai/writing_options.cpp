/*
 * Keeps the scene's writing options as one fixed-size record in three places: memory, disk and the
 * wizard's pages. A save builds a fresh record from the pages and the built-in tables, writes it
 * out, and only then copies it over the current state's record and switches the view. A load reads
 * the bytes straight into that record, so counts and terminators are repaired before anything
 * walks the lists. All of it needs a current writing state, since Writing() ends the program
 * without one.
 */
#include "ai/writing_options.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>

#include "ai/engine_slot.h"
#include "ai/writing_state.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/log.h"
#include "storage/scene_file.h"
#include "storage/workspace.h"

namespace kv {
namespace {

const char* const kTitleModes[] = {"根据材料创意文章题目", "根据表达需求创意文章题目", "根据写作重点创意文章题目",
                                   "随机创意题目"};
const char* const kExpressionModes[] = {"顺叙",     "倒叙",         "插叙",     "补叙",     "平叙",     "概叙",
                                        "细叙",     "蒙太奇式叙述", "直接抒情", "托物言志", "融情于事", "深沉抒情",
                                        "立论",     "归纳论证",     "演绎论证", "对比论证", "类比论证", "因果论证",
                                        "假设论证", "归谬法",       "分层议论", "下定义",   "作诠释",   "引资料"};
const char* const kStyles[] = {"简洁风", "华丽风", "朴素风", "通俗风", "文艺风", "现代风", "清新风", "治愈风", "犀利风",
                               "沉稳风", "直白风", "口语风", "含蓄风", "理性风", "散文风", "纪实风", "虚构风", "学术风",
                               "报告风", "科普风", "新闻风", "评论风", "议论风", "说明风", "逻辑风", "跳跃风"};
const char* const kArticleTypes[] = {"记叙文",   "议论文",     "说明文",     "散文",       "日记",     "演讲稿",
                                     "读后感",   "科普说明",   "说明书",     "新闻消息",   "新闻通讯", "新闻评论",
                                     "采访稿",   "调查报告",   "工作总结",   "学习心得",   "广告词",   "宣传文案",
                                     "介绍",     "自媒体推文", "公众号文章", "短视频文案", "直播话术", "朋友圈文案",
                                     "微博短文", "小红书笔记", "论坛帖子",   "评论区",     "故事梗概", "随笔",
                                     "职场经验", "学习方法",   "评论",       "对话体",     "独白体",   "总分总结构"};

// The table functions below repeat these counts as literals, so adding an entry means changing
// both places; the build stops if only the array grows.
static_assert(std::size(kTitleModes) == 4);
static_assert(std::size(kExpressionModes) == 24);
static_assert(std::size(kStyles) == 26);
static_assert(std::size(kArticleTypes) == 36);

// There is no bound check here: the largest table has 36 entries and a list holds 100.
void CopyTable(const BuiltInTable& table, OptionList* list) {
  list->count = table.count;
  for (int i = 0; i < table.count; ++i)
    Utf8ToGbk(table.entries[i], std::strlen(table.entries[i]), list->entries[i], kOptionEntrySize);
}

// "qaa.bin" in a scene folder, GBK.
std::string OptionsPathGbk(const std::string& folder) {
  std::string path = folder;
  // Comparing the last byte is sound in GBK, whose second bytes start at 0x40, above '/' (0x2F).
  if (!path.empty() && path.back() != '/') path += '/';
  return path + kWritingOptionsFile;
}

// Makes a list read from disk fit to index: a stored count of -5 becomes 0, and 250 becomes 100.
void SanitizeList(OptionList* list) {
  if (list->count < 0) list->count = 0;
  if (list->count > kOptionListEntries) list->count = kOptionListEntries;
  for (auto& e : list->entries) e[kOptionEntrySize - 1] = '\0';
}

// Returns the new length without the zero. `size` must be at least 1, or `size - 1` wraps around;
// OptionsToPages turns away 0 first.
size_t AppendList(const OptionList& list, char* out, size_t used, size_t size) {
  int count = list.count < 0 ? 0 : (list.count > kOptionListEntries ? kOptionListEntries : list.count);
  for (int i = 0; i < count; ++i) {
    const char* e = list.entries[i];
    size_t len = strnlen(e, kOptionEntrySize - 1);
    // One byte stays free for the zero. With size 16384 and used 16380, a 2-byte entry ends at
    // 16383 and fits; a 3-byte one would need 16384 and ends the list.
    if (used + len + 1 > size - 1) break;  // keep whole lines only
    std::memcpy(out + used, e, len);
    used += len;
    out[used++] = '\n';
  }
  out[used] = '\0';
  return used;
}

}  // namespace

WritingOptions& Options() { return Writing().options; }

BuiltInTable TitleModesTable() { return {kTitleModes, 4}; }
BuiltInTable ExpressionModesTable() { return {kExpressionModes, 24}; }
BuiltInTable StylesTable() { return {kStyles, 26}; }
BuiltInTable ArticleTypesTable() { return {kArticleTypes, 36}; }

void SetViewModeHook(ViewModeHook hook) {
  WritingState& w = Writing();
  std::lock_guard<std::mutex> lock(w.viewModeHookMutex);
  w.viewModeHook = std::move(hook);
}

// Stops at the first zero byte or the end of the view, so a whole page buffer can be passed.
// "a\n\nb" gives two entries, because a line feed at the start of a pass is skipped.
void SplitPageIntoList(std::string_view page, OptionList* list) {
  std::memset(list, 0, sizeof *list);
  size_t i = 0;
  while (i < page.size() && page[i] != '\0') {
    if (page[i] == '\n') {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < page.size() && page[end] != '\n' && page[end] != '\0') ++end;
    // Lines past the hundredth are still scanned but dropped.
    if (list->count < kOptionListEntries) {
      CopyGbkField(list->entries[list->count], kOptionEntrySize, page.data() + i, end - i);
      ++list->count;
    }
    i = end;
  }
}

void LoadWritingOptions(const std::string& sceneFolderGbk, int* viewMode) {
  WritingOptions& opts = Options();
  std::memset(&opts, 0, sizeof opts);
  // Any mode but 1 leaves the record empty and the file unread.
  if (!viewMode || *viewMode != 1) return;
  long long stored = 0;
  if (ReadFileUpTo(OptionsPathGbk(sceneFolderGbk), &opts, sizeof opts, &stored) != kIoOk) {
    // A failed read may have filled part of the record, so it is cleared again.
    std::memset(&opts, 0, sizeof opts);
    *viewMode = 0;
    return;
  }
  if (stored < static_cast<long long>(sizeof opts))
    KV_LOG_WARN("writing options: short file (%lld bytes), the rest left empty", stored);
  for (OptionList* l : {&opts.targets, &opts.requirements, &opts.focusPoints, &opts.expressionModes, &opts.styles,
                        &opts.articleTypes, &opts.reserved, &opts.titleModes})
    SanitizeList(l);
  opts.material[kMaterialSize - 1] = '\0';
}

int SaveWritingOptions(std::string_view page1, std::string_view page2, std::string_view page3, std::string_view page4,
                       const std::string& sceneFolderGbk) {
  // The record is built aside and reaches disk whole (a temporary file renamed over
  // "qaa.bin"): a failed write leaves the answers saved before, on disk and in
  // memory, and the wizard open with the user's pages.
  auto record = std::make_unique<WritingOptions>();
  WritingOptions& built = *record;
  // Clearing first leaves `reserved` empty and the unused entries zero in the file.
  std::memset(&built, 0, sizeof built);
  CopyGbkField(built.material, kMaterialSize, page4.data(), page4.size());
  SplitPageIntoList(page1, &built.targets);
  SplitPageIntoList(page2, &built.requirements);
  SplitPageIntoList(page3, &built.focusPoints);
  CopyTable(TitleModesTable(), &built.titleModes);
  CopyTable(ExpressionModesTable(), &built.expressionModes);
  CopyTable(StylesTable(), &built.styles);
  CopyTable(ArticleTypesTable(), &built.articleTypes);

  if (sceneFolderGbk.empty() || WriteFileAtomic(OptionsPathGbk(sceneFolderGbk), &built, sizeof built) != 0) {
    KV_LOG_WARN("writing options: could not write %s", kWritingOptionsFile);
    return -1;
  }
  WritingState& w = Writing();
  // Memory changes only after the write succeeded, so every -1 return leaves it untouched.
  std::memcpy(&w.options, &built, sizeof built);
  ViewModeHook hook;
  {
    // The hook is copied under the lock and called outside it, so a hook that calls
    // SetViewModeHook does not deadlock on this mutex.
    std::lock_guard<std::mutex> lock(w.viewModeHookMutex);
    hook = w.viewModeHook;
  }
  if (hook) hook(1);
  // Must be set before the header is saved. A failed header write is only logged and still returns
  // 0, as the options themselves are already on disk.
  SceneHeader().viewMode = 1;
  // No open scene file (tests, tools): nothing to save.
  if (SaveSceneFileHeader() == SceneFileResult::kCannotWrite)
    KV_LOG_WARN("writing options: scene file header could not be written");
  return 0;
}

int SaveWritingOptions(std::string_view page1, std::string_view page2, std::string_view page3, std::string_view page4) {
  return SaveWritingOptions(page1, page2, page3, page4, CurrentScenePaths().sceneFolder);
}

void LoadWritingOptions(int* viewMode) { LoadWritingOptions(CurrentScenePaths().sceneFolder, viewMode); }

// Each buffer must hold `pageSize` bytes; with 0 nothing is written, not even a zero.
void OptionsToPages(char* page1, char* page2, char* page3, char* page4, size_t pageSize) {
  if (pageSize == 0) return;
  const WritingOptions& o = Options();
  AppendList(o.targets, page1, 0, pageSize);
  AppendList(o.requirements, page2, 0, pageSize);
  AppendList(o.focusPoints, page3, 0, pageSize);
  CopyGbkField(page4, pageSize, o.material, strnlen(o.material, kMaterialSize));
}

}  // namespace kv
