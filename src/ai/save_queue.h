// The save queue: finished articles on their way to disk, with one writer.
//
// The frame thread hands a finished answer over (Submit) and later takes what
// became of it (TakeOutcomes); the writer judges it against the day's index,
// writes it into its shelf of the day folder, adds it to the index and reports the
// day's kept count. Opening a day (the index of today and the days looked back)
// runs on the writer too, so neither midnight nor a slow disk holds a frame.
//
// An article that cannot be written (the text folder full, gone or read-only) is
// never dropped: it stays in the queue, is held in a small pending store on any
// disk that can be written ("待保存" beside the scene, else in the working folder),
// and is tried again with a back-off until it is saved. A pending store left by a
// run that ended (closed, or killed) is read at start and saved the same way; an
// article already on disk under another name (the run was killed between writing
// it and removing its pending copy) is not written twice.
//
// Without a writer thread (tests), Submit and Pump do the work at once on the
// caller's thread: the same steps in the same order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai/article_checks.h"

namespace kv {

struct WritingState;

inline constexpr const char* kPendingFolderUtf8 = "待保存";
inline constexpr uint32_t kPendingMagic = 0x4150564Bu;  // "KVPA"
inline constexpr uint16_t kPendingVersion = 1;
// A pending record holds at most a slot's reply.
inline constexpr size_t kPendingMaxReply = 16384;

#pragma pack(push, 1)
// The head of a pending article file; the reply's GBK bytes follow it.
struct PendingArticleHeader {
  uint32_t magic;       // kPendingMagic
  uint16_t version;     // kPendingVersion
  uint8_t cut;          // 1: the answer did not end properly (its shelf is 未完成)
  uint8_t engine;       // 1 or 2; 0 unknown
  int32_t day;          // the writing day it finished on (YYYYMMDD)
  uint32_t replyBytes;  // bytes that follow, at most kPendingMaxReply
  uint64_t check;       // XXH64 of the head before this field and of the reply
};
#pragma pack(pop)
static_assert(sizeof(PendingArticleHeader) == 24);
static_assert(offsetof(PendingArticleHeader, cut) == 6);
static_assert(offsetof(PendingArticleHeader, engine) == 7);
static_assert(offsetof(PendingArticleHeader, day) == 8);
static_assert(offsetof(PendingArticleHeader, replyBytes) == 12);
static_assert(offsetof(PendingArticleHeader, check) == 16);

// The bytes of a pending article file, and their reading back (false: not one,
// damaged or cut short; every count is bounded before use).
std::string PendingArticleBytes(int engine, int32_t day, bool cut, const std::string& replyGbk);
[[nodiscard]] bool ParsePendingArticle(const std::vector<uint8_t>& bytes, int* engine, int32_t* day, bool* cut,
                                       std::string* replyGbk);

// One finished answer handed over by the frame thread.
struct SaveJob {
  int engine = 0;      // 1 or 2; 0 for an article read back from the pending store
  int32_t slotId = 0;  // the slot's id (slots move; the id finds it again)
  int32_t day = 0;     // the writing day it finished on
  bool cut = false;
  std::string reply;  // GBK
  std::string textPath;
  std::vector<std::string> phrases;
  // Kept by the queue.
  std::string pendingPath;  // its pending copy, "" while it has none
  bool restored = false;    // read back from a pending store
  bool reportedWaiting = false;
  int attempts = 0;
  uint64_t nextTryMs = 0;
};

// What became of a job (or of opening a day), for the frame thread.
struct SaveOutcome {
  enum class Kind { Saved, Waiting, DayOpened };
  Kind kind = Kind::Saved;
  int engine = 0;
  int32_t slotId = 0;
  int32_t day = 0;
  ArticleShelf shelf = ArticleShelf::Kept;
  std::string rowTitle;  // Saved: the row's title, a set-aside one saying where it went (GBK)
  std::string path;      // Saved: where it lies (GBK)
  int keptOnDay = -1;    // Saved, DayOpened: the day's kept articles on disk after it
  bool restored = false;
};

class SaveQueue {
 public:
  SaveQueue() = default;
  ~SaveQueue();
  SaveQueue(const SaveQueue&) = delete;
  SaveQueue& operator=(const SaveQueue&) = delete;

  // The writer thread, working for `w`. Without it the work runs on the caller.
  void StartWriter(WritingState& w);
  bool Threaded() const { return writer_.joinable(); }
  // Closing: everything queued is tried once more at once; what still cannot be
  // saved stays in the pending store for the next start. Then the writer ends.
  void StopWriter(WritingState& w);

  // Where pending copies go, first that can be written first (GBK folders whose
  // "待保存" subfolder holds them).
  void SetPendingRoots(const std::vector<std::string>& rootsGbk);
  // Reads the pending stores of the roots and queues their articles (saved into
  // `textPath`). Returns how many were queued.
  int RestorePending(WritingState& w, const std::string& textPathGbk, const std::vector<std::string>& phrasesGbk);

  void Submit(WritingState& w, SaveJob job);
  // The writing day moved (or is first known): the writer opens it and reports its
  // kept count.
  void OpenDay(WritingState& w, const std::string& textPathGbk, int32_t day, const std::vector<std::string>& phrases);
  // Without a writer: tries the jobs whose back-off ran out. With one: nothing.
  void Pump(WritingState& w);

  std::vector<SaveOutcome> TakeOutcomes();
  // Articles that could not be saved yet (the console's "待保存 N"; batch writing
  // pauses while there are any).
  int Waiting() const;
  // Articles handed over and not yet reported saved.
  int InFlight() const;
  // The back-off between tries of an unsaved article: from `first`, doubling, at
  // most `most` milliseconds.
  void SetBackOff(uint64_t firstMs, uint64_t mostMs);
  // A slow disk for the long runs: the writer waits this long before each write.
  void SetInjectedDelayMs(int ms);

 private:
  struct DayRequest {
    std::string textPath;
    int32_t day = 0;
    std::vector<std::string> phrases;
  };
  void Run(WritingState& w);
  // One pass: the day to open, then every job whose time has come. The lock is
  // held only to take work and to post outcomes.
  void Work(WritingState& w, bool all);
  bool Attempt(WritingState& w, SaveJob& job, SaveOutcome* out);
  void HoldPending(SaveJob& job);
  uint64_t BackOff(int attempts) const;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::thread writer_;
  bool stop_ = false;
  bool working_ = false;
  std::deque<SaveJob> jobs_;
  std::vector<DayRequest> days_;
  std::vector<SaveOutcome> outcomes_;
  std::vector<std::string> pendingRoots_;
  int waiting_ = 0;
  uint64_t firstBackOffMs_ = 1000;
  uint64_t mostBackOffMs_ = 10000;
  uint64_t pendingSerial_ = 0;
  std::atomic<int> injectedDelayMs_{0};
};

}  // namespace kv
