#include "ai/article_file.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "ai/writing_state.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/log.h"
#include "storage/serial.h"

namespace kv {
std::string MakeDayFolder(WritingState& w, const std::string& textPathGbk, int32_t date) {
  bool made = false;
  LocalTime day;
  day.year = date / 10000;
  day.month = date / 100 % 100;
  day.day = date % 100;
  std::string folder = MakeDateFolder(textPathGbk, day, &made);
  if (!made) KV_LOG_WARN("articles: could not create the day folder (errno %d)", errno);
  // A run killed while it wrote an article may have left its temporary file: once
  // per folder and run, those of ended processes go.
  {
    std::lock_guard<std::mutex> lock(w.cleanedMutex);
    if (w.cleanedFolder != folder) {
      w.cleanedFolder = folder;
      RemoveDeadTempFiles(folder, false);
    }
  }
  return folder;
}

int PeekArticleSequence(const WritingState& w) { return w.articleSequence.load(); }

std::string ArticleFileBytes(std::string_view reply) {
  std::string out;
  out.reserve(reply.size() + reply.size() / 16 + 8);
  for (size_t i = 0; i < reply.size(); ++i) {
    char c = reply[i];
    if (c == '\n' && (i == 0 || reply[i - 1] != '\r')) out.push_back('\r');
    out.push_back(c);
  }
  // The text ends with three line feeds as the reply box holds it: only the missing
  // ones are added (a line end already stored as CR LF counts as one).
  int closing = 0;
  for (size_t end = out.size(); closing < 3 && end >= 2 && out[end - 1] == '\n' && out[end - 2] == '\r'; end -= 2)
    ++closing;
  for (; closing < 3; ++closing) out.append("\r\n");
  return out;
}

namespace {
constexpr int kNameAttempts = 1000;
}  // namespace

const char* ShelfFolderUtf8(ArticleShelf shelf) {
  switch (shelf) {
    case ArticleShelf::NearCopy: return "重复";
    case ArticleShelf::Unfinished: return "未完成";
    case ArticleShelf::Review: return "待审";
    case ArticleShelf::Kept: break;
  }
  return "";
}

int WriteArticle(WritingState& w, const std::string& textPathGbk, int32_t date, std::string_view replyGbk,
                 std::string* pathOut, ArticleShelf shelf) {
  std::string folder = MakeDayFolder(w, textPathGbk, date);
  if (shelf != ArticleShelf::Kept) {
    folder.append("/").append(Utf8ToGbk(ShelfFolderUtf8(shelf)));
    if (!MakeFolder(folder)) KV_LOG_WARN("articles: could not create a set-aside folder (errno %d)", errno);
  }
  int n = w.articleSequence.fetch_add(1);
  const std::string bytes = ArticleFileBytes(replyGbk);
  // The sequence restarts at 1000 every run, so the name of an earlier run's article
  // may come up again: an existing file is never replaced, the next serial is drawn.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    int r = NextSerial() % 10000;
    char name[64];
    std::snprintf(name, sizeof name, "/%d_%04d.txt", n, r < 0 ? -r : r);
    std::string path = folder + name;
    if (pathOut) *pathOut = path;
    // Created new and whole: an existing name is never replaced, and a write that
    // fails or is cut short by a crash leaves no article under its name.
    int rc = WriteFileNew(path, bytes.data(), bytes.size());
    if (rc == kIoExists) continue;
    if (rc != kIoOk) {
      KV_LOG_WARN("articles: could not write %s", name + 1);
      return -1;
    }
    return 0;
  }
  KV_LOG_WARN("articles: no free file name for article %d", n);
  return -1;
}

}  // namespace kv
