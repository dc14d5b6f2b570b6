/*
 * Carries finished articles to disk through a queue of jobs. Submit and OpenDay add work under
 * mutex_, then wake the writer thread or, without one, run Work on the caller. Work opens the
 * requested days, hands each due job to Attempt and posts outcomes for TakeOutcomes; a failed job
 * returns to the queue with a later retry time and, where a disk allows, a checksummed pending
 * copy. RestorePending turns such copies back into jobs, so SetPendingRoots has to be called
 * before it. Disk work runs with mutex_ released.
 */
#include "ai/save_queue.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "ai/article_file.h"
#include "ai/engine_cycle.h"
#include "ai/writing_state.h"
#include "platform/clock.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/log.h"

namespace kv {
namespace {

constexpr size_t kMaxPendingFiles = 10000;
constexpr const char* kPendingSuffix = ".kvp";

// Hashes the 16 header bytes before `check` and then the reply, so those fields must be final when
// it is called. The header is packed, which leaves no padding bytes to upset the hash.
uint64_t PendingCheck(const PendingArticleHeader& h, const char* reply, size_t n) {
  XXH64_state_t* s = XXH64_createState();
  XXH64_reset(s, 0);
  XXH64_update(s, &h, offsetof(PendingArticleHeader, check));
  if (n) XXH64_update(s, reply, n);
  const uint64_t v = XXH64_digest(s);
  XXH64_freeState(s);
  return v;
}

std::string Join(const std::string& folder, const std::string& name) {
  return (!folder.empty() && folder.back() == '/') ? folder + name : folder + "/" + name;
}

std::string PendingFolderOf(const std::string& root) { return Join(root, Utf8ToGbk(kPendingFolderUtf8)); }

// The name must be longer than the tail: a file called just ".kvp" does not match.
bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() > n && s.compare(s.size() - n, n, tail) == 0;
}

// An article already on disk with exactly these bytes, in the day folder or one of
// its shelves: its path and shelf.
bool FindSavedCopy(const std::string& textPath, int32_t day, const std::string& bytes, std::string* path,
                   ArticleShelf* shelf) {
  const std::string dayFolder = Join(textPath, std::to_string(day));
  // Kept is the day folder itself, the other shelves are subfolders of it.
  for (int s = 0; s <= kSetAsideShelves; ++s) {
    const auto sh = static_cast<ArticleShelf>(s);
    const std::string folder = sh == ArticleShelf::Kept ? dayFolder : Join(dayFolder, Utf8ToGbk(ShelfFolderUtf8(sh)));
    for (const std::string& name : ListFolderFiles(folder, kMaxDayIndexRecords)) {
      if (!EndsWith(name, ".txt")) continue;
      const std::string p = Join(folder, name);
      // The size is compared first, so only files of the same length are read.
      if (FileSize(p) != static_cast<long long>(bytes.size())) continue;
      std::vector<uint8_t> have;
      // The length is checked again after reading, since the file may have changed in between and
      // memcmp would run past a shorter buffer.
      if (ReadFileBounded(p, bytes.size(), &have) != kIoOk || have.size() != bytes.size()) continue;
      if (std::memcmp(have.data(), bytes.data(), bytes.size()) != 0) continue;
      *path = p;
      *shelf = sh;
      return true;
    }
  }
  return false;
}

}  // namespace

// The check is filled in last because it covers the fields before it. An engine other than 1 or 2
// is stored as 0, which the parser accepts as unknown.
std::string PendingArticleBytes(int engine, int32_t day, bool cut, const std::string& reply) {
  PendingArticleHeader h{};
  h.magic = kPendingMagic;
  h.version = kPendingVersion;
  h.cut = cut ? 1 : 0;
  h.engine = static_cast<uint8_t>(engine == 1 || engine == 2 ? engine : 0);
  h.day = day;
  const size_t n = std::min(reply.size(), kPendingMaxReply);
  h.replyBytes = static_cast<uint32_t>(n);
  h.check = PendingCheck(h, reply.data(), n);
  std::string out(reinterpret_cast<const char*>(&h), sizeof h);
  out.append(reply.data(), n);
  return out;
}

// The outputs are written only after every test has passed, so a rejected record leaves them as
// they were.
bool ParsePendingArticle(const std::vector<uint8_t>& bytes, int* engine, int32_t* day, bool* cut, std::string* reply) {
  if (bytes.size() < sizeof(PendingArticleHeader)) return false;
  PendingArticleHeader h;
  std::memcpy(&h, bytes.data(), sizeof h);
  if (h.magic != kPendingMagic || h.version != kPendingVersion || h.cut > 1 || h.engine > 2) return false;
  // The length must fit exactly: a reply of 100 bytes needs a file of 24 + 100 = 124, so both a
  // truncated file and trailing bytes are refused.
  if (h.replyBytes > kPendingMaxReply || bytes.size() != sizeof h + h.replyBytes) return false;
  // Keeps the day at eight digits; it later names the day folder.
  if (h.day < 19000101 || h.day > 99991231) return false;
  const char* text = reinterpret_cast<const char*>(bytes.data()) + sizeof h;
  if (PendingCheck(h, text, h.replyBytes) != h.check) return false;
  *engine = h.engine;
  *day = h.day;
  *cut = h.cut != 0;
  reply->assign(text, h.replyBytes);
  return true;
}

// Waits for a pass in progress but makes no last try at the queue; that is StopWriter's part.
// Destroying a joinable std::thread would end the program.
SaveQueue::~SaveQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

// `w` is captured by reference and must outlive the thread. A second call while a writer exists
// does nothing.
void SaveQueue::StartWriter(WritingState& w) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (writer_.joinable()) return;
  stop_ = false;
  writer_ = std::thread([this, &w] { Run(w); });
}

void SaveQueue::StopWriter(WritingState& w) {
  {
    // Set under the mutex, or the writer could test stop_, miss the notify and then sleep on,
    // leaving join waiting.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // After the join Threaded() is false and the last pass runs on the caller, so two passes never
  // overlap.
  if (writer_.joinable()) writer_.join();
  // What is queued gets one more try now, whatever its back-off says.
  Work(w, true);
}

void SaveQueue::SetPendingRoots(const std::vector<std::string>& roots) {
  std::lock_guard<std::mutex> lock(mutex_);
  pendingRoots_ = roots;
}

// The first delay is at least 1 ms, as doubling 0 would never grow; the cap is raised to the first
// delay if it is lower.
void SaveQueue::SetBackOff(uint64_t firstMs, uint64_t mostMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  firstBackOffMs_ = std::max<uint64_t>(firstMs, 1);
  mostBackOffMs_ = std::max(mostMs, firstBackOffMs_);
}

void SaveQueue::SetInjectedDelayMs(int ms) { injectedDelayMs_.store(ms > 0 ? ms : 0); }

// With 1000 and 10000 ms, tries 1 to 4 give 1000, 2000, 4000 and 8000, and the fifth is cut from
// 16000 to 10000. Call it with mutex_ held, since SetBackOff changes both limits.
uint64_t SaveQueue::BackOff(int attempts) const {
  uint64_t ms = firstBackOffMs_;
  for (int i = 1; i < attempts && ms < mostBackOffMs_; ++i) ms *= 2;
  return std::min(ms, mostBackOffMs_);
}

int SaveQueue::RestorePending(WritingState& w, const std::string& textPath, const std::vector<std::string>& phrases) {
  std::vector<std::string> roots;
  {
    // Copied because Submit below locks mutex_ again, which would deadlock if it were still held.
    std::lock_guard<std::mutex> lock(mutex_);
    roots = pendingRoots_;
  }
  int queued = 0;
  for (const std::string& root : roots) {
    const std::string folder = PendingFolderOf(root);
    if (!FolderExists(folder)) continue;
    RemoveDeadTempFiles(folder, false);
    for (const std::string& name : ListFolderFiles(folder, kMaxPendingFiles)) {
      if (!EndsWith(name, kPendingSuffix)) continue;
      const std::string path = Join(folder, name);
      std::vector<uint8_t> bytes;
      SaveJob job;
      if (ReadFileBounded(path, sizeof(PendingArticleHeader) + kPendingMaxReply, &bytes) != kIoOk ||
          !ParsePendingArticle(bytes, &job.engine, &job.day, &job.cut, &job.reply)) {
        KV_LOG_WARN("pending articles: %s is not one and stays where it is", name.c_str());
        continue;
      }
      job.engine = 0;  // no row of this run holds it
      job.slotId = 0;
      job.textPath = textPath;
      job.phrases = phrases;
      // With this set, Attempt removes the file once the article is saved, and HoldPending makes
      // no second copy while it exists.
      job.pendingPath = path;
      job.restored = true;
      // Without a writer this already tries the save, so the returned number means handed over,
      // not saved.
      Submit(w, std::move(job));
      ++queued;
    }
  }
  if (queued) KV_LOG_INFO("pending articles: %d from an earlier run are saved again", queued);
  return queued;
}

// The lock ends before Work, which takes it itself. On the caller's thread the pass also retries
// older jobs that have come due.
void SaveQueue::Submit(WritingState& w, SaveJob job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  if (Threaded())
    wake_.notify_all();
  else
    Work(w, false);
}

void SaveQueue::OpenDay(WritingState& w, const std::string& textPath, int32_t day,
                        const std::vector<std::string>& phrases) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    days_.push_back(DayRequest{textPath, day, phrases});
  }
  if (Threaded())
    wake_.notify_all();
  else
    Work(w, false);
}

// Leaves early when there is nothing to do, so an idle frame does not start a pass.
void SaveQueue::Pump(WritingState& w) {
  if (Threaded()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (jobs_.empty() && days_.empty()) return;
  }
  Work(w, false);
}

// The swap empties the list under the lock, so each outcome is delivered once.
std::vector<SaveOutcome> SaveQueue::TakeOutcomes() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SaveOutcome> out;
  out.swap(outcomes_);
  return out;
}

int SaveQueue::Waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

// During a pass the job being tried and those held back are not in jobs_; the added 1 keeps the
// result above zero until they are back or done.
int SaveQueue::InFlight() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(jobs_.size()) + (working_ ? 1 : 0);
}

// Everything is worked out anew after each wake, so a spurious or early one does no harm.
void SaveQueue::Run(WritingState& w) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stop_) return;
    const uint64_t now = MonotonicMs();
    uint64_t next = UINT64_MAX;
    bool due = !days_.empty();
    for (const SaveJob& j : jobs_) {
      if (j.nextTryMs <= now) due = true;
      next = std::min(next, j.nextTryMs);
    }
    // Nothing due means every retry time lies after `now`, so the subtraction cannot wrap: due at
    // 5000 and now 4200 waits 800 ms. UINT64_MAX means no jobs at all, and only a notify ends that
    // wait.
    if (!due) {
      if (next == UINT64_MAX)
        wake_.wait(lock);
      else
        wake_.wait_for(lock, std::chrono::milliseconds(next - now));
      continue;
    }
    // Work locks mutex_ itself, and Submit must be able to get in while the disk is busy.
    lock.unlock();
    Work(w, false);
    lock.lock();
  }
}

// `all` ignores the back-off and tries every queued job.
void SaveQueue::Work(WritingState& w, bool all) {
  // The day first: an article of the new day is judged against it.
  std::vector<DayRequest> days;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    days.swap(days_);
    working_ = true;
  }
  for (const DayRequest& d : days) {
    w.guard.OpenDay(d.textPath, d.day, d.phrases);
    SaveOutcome o;
    o.kind = SaveOutcome::Kind::DayOpened;
    o.day = d.day;
    o.keptOnDay = w.guard.KeptOn(d.day);
    std::lock_guard<std::mutex> lock(mutex_);
    outcomes_.push_back(std::move(o));
  }
  // Then the jobs in their order, each taken out while it is tried.
  const uint64_t now = MonotonicMs();
  // Jobs that are not due or have failed collect here instead of going straight back; in jobs_ the
  // loop would meet them again and, with `all`, might never end.
  std::deque<SaveJob> later;
  for (;;) {
    SaveJob job;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (jobs_.empty()) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    if (!all && job.nextTryMs > now) {
      later.push_back(std::move(job));
      continue;
    }
    SaveOutcome o;
    const bool wasWaiting = job.reportedWaiting;
    const bool saved = Attempt(w, job, &o);
    std::lock_guard<std::mutex> lock(mutex_);
    if (saved) {
      // Lowered only for a job that was counted, so waiting_ counts articles and not failed tries.
      if (wasWaiting) waiting_ -= 1;
      outcomes_.push_back(std::move(o));
      continue;
    }
    job.attempts += 1;
    // The clock is read again, so the delay starts after the try, however long the disk took.
    job.nextTryMs = MonotonicMs() + BackOff(job.attempts);
    // Only the first failure posts a Waiting outcome; later ones just extend the delay.
    if (!job.reportedWaiting) {
      job.reportedWaiting = true;
      waiting_ += 1;
      outcomes_.push_back(std::move(o));
    }
    later.push_back(std::move(job));
  }
  bool news = false;
  {
    // Walking `later` backwards keeps its order: with A and B held back and C new, the queue
    // becomes A, B, C.
    std::lock_guard<std::mutex> lock(mutex_);
    // Jobs handed over meanwhile stay behind the ones that wait.
    for (auto it = later.rbegin(); it != later.rend(); ++it) jobs_.push_front(std::move(*it));
    working_ = false;
    news = !outcomes_.empty();
  }
  // Called without the lock, so a callback that takes outcomes does not block on it.
  if (news && w.wakeFrame) w.wakeFrame();
}

// The order is judge, write, remember, remove the pending copy. Returning false keeps the job in
// the queue.
bool SaveQueue::Attempt(WritingState& w, SaveJob& job, SaveOutcome* out) {
  out->engine = job.engine;
  out->slotId = job.slotId;
  out->day = job.day;
  out->restored = job.restored;
  ArticleGuard& guard = w.guard;
  guard.OpenDay(job.textPath, job.day, job.phrases);
  const std::string title = TitleFromReply(job.reply.c_str());
  // A copy from a pending store may have been written before the run ended.
  if (job.restored) {
    std::string path;
    ArticleShelf shelf = ArticleShelf::Kept;
    if (FindSavedCopy(job.textPath, job.day, ArticleFileBytes(job.reply), &path, &shelf)) {
      // The text is already in place, so only the leftover copy goes; nothing is judged or written
      // again.
      if (!job.pendingPath.empty()) (void)RemoveFile(job.pendingPath);
      out->kind = SaveOutcome::Kind::Saved;
      out->shelf = shelf;
      out->path = path;
      out->rowTitle = title;
      out->keptOnDay = guard.KeptOn(job.day);
      return true;
    }
  }
  if (const int delay = injectedDelayMs_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  // Judged before writing because the verdict's shelf decides the folder.
  const ArticleVerdict verdict = guard.Judge(job.reply, job.cut, job.phrases, false);
  std::string path;
  if (WriteArticle(w, job.textPath, job.day, job.reply, &path, verdict.shelf) == 0) {
    const size_t slash = path.find_last_of('/');
    // Remembered only once the file is written, so a failed try adds nothing to the index; the
    // guard gets the bare file name without its folders.
    guard.Remember(verdict, slash == std::string::npos ? path : path.substr(slash + 1));
    // Removed last: if the run ends before this, both files exist and FindSavedCopy settles it at
    // the next start, whereas removing first could lose the article.
    if (!job.pendingPath.empty() && !RemoveFile(job.pendingPath))
      KV_LOG_WARN("pending articles: a saved article's pending copy could not be removed");
    out->kind = SaveOutcome::Kind::Saved;
    out->shelf = verdict.shelf;
    out->path = path;
    out->rowTitle = verdict.shelf == ArticleShelf::Kept ? title : ShelfRowTitle(verdict, title);
    out->keptOnDay = guard.KeptOn(job.day);
    return true;
  }
  HoldPending(job);
  // The day is read again at the next try: a folder that was gone when the day was
  // opened showed none of its articles.
  guard.ForgetDay();
  out->kind = SaveOutcome::Kind::Waiting;
  out->rowTitle = Utf8ToGbk("待保存：") + title;
  return false;
}

// A copy that still exists is left alone on later tries; one that has vanished is written again.
void SaveQueue::HoldPending(SaveJob& job) {
  if (!job.pendingPath.empty() && FileExists(job.pendingPath)) return;
  std::vector<std::string> roots;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    roots = pendingRoots_;
  }
  const std::string bytes = PendingArticleBytes(job.engine, job.day, job.cut, job.reply);
  for (const std::string& root : roots) {
    const std::string folder = PendingFolderOf(root);
    (void)MakeFolder(folder);
    // The serial separates copies made within one clock tick, the time stamp those of different
    // runs, where the serial starts over.
    const uint64_t serial = ++pendingSerial_;
    const auto stamp = std::chrono::system_clock::now().time_since_epoch().count();
    const std::string path = Join(
        folder, std::to_string(job.day) + "_" + std::to_string(stamp) + "_" + std::to_string(serial) + kPendingSuffix);
    // The first root that takes the file ends the search; its path stays with the job for the
    // removal after saving.
    if (WriteFileAtomic(path, bytes.data(), bytes.size()) == kIoOk) {
      job.pendingPath = path;
      return;
    }
  }
  KV_LOG_WARN("pending articles: no disk takes a pending copy; the article is held in memory");
}

}  // namespace kv
