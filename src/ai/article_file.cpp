#include "ai/article_file.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/encoding.h"
#include "platform/log.h"
#include "storage/clock.h"
#include "storage/serial.h"

namespace kv {
namespace {

std::mutex g_clockMutex;
ArticleClock g_clock;
std::atomic<int> g_sequence{1000};

}  // namespace

void SetArticleClock(ArticleClock clock) {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  g_clock = std::move(clock);
}

LocalTime ArticleNow() {
  ArticleClock clock;
  {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    clock = g_clock;
  }
  return clock ? clock() : LocalNow();  // the platform clock, else the C runtime's
}

int DateNumber(const LocalTime& t) { return t.year * 10000 + t.month * 100 + t.day; }

std::string MakeDayFolder(const std::string& textPathGbk) {
  std::string folder = textPathGbk;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  folder += std::to_string(DateNumber(ArticleNow()));
  if (::mkdir(HostPath(folder).c_str(), 0755) != 0 && errno != EEXIST)
    KV_LOG_WARN("articles: could not create the day folder (errno %d)", errno);
  return folder;
}

int PeekArticleSequence() { return g_sequence.load(); }
void ResetArticleSequence(int value) { g_sequence.store(value); }

std::string ArticleFileBytes(std::string_view reply) {
  std::string out;
  out.reserve(reply.size() + reply.size() / 16 + 8);
  for (size_t i = 0; i < reply.size(); ++i) {
    char c = reply[i];
    if (c == '\n' && (i == 0 || reply[i - 1] != '\r')) out.push_back('\r');
    out.push_back(c);
  }
  out.append("\r\n\r\n\r\n");
  return out;
}

int WriteArticle(const std::string& textPathGbk, std::string_view replyGbk, std::string* pathOut) {
  std::string folder = MakeDayFolder(textPathGbk);
  int n = g_sequence.fetch_add(1);
  int r = NextSerial() % 10000;
  char name[64];
  std::snprintf(name, sizeof name, "/%d_%04d.txt", n, r < 0 ? -r : r);
  std::string path = folder + name;
  if (pathOut) *pathOut = path;

  std::string bytes = ArticleFileBytes(replyGbk);
  std::FILE* f = std::fopen(HostPath(path).c_str(), "wb");
  if (!f) {
    KV_LOG_WARN("articles: could not open %s for writing", name + 1);
    return -1;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fflush(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  return ok ? 0 : -1;
}

}  // namespace kv
