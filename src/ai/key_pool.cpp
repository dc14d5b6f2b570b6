/*
 * Hands the API keys out in turn and decides from each request's result how long a key stays out
 * of use. A worker takes a lease with AcquireKey and brings the outcome back with ReportKey;
 * SetPoolKeys may swap the list in between. Every function that takes the pool holds its mutex for
 * the whole call. No timer lifts a mark: Refresh does it when a key is looked at, so callers must
 * pass nowMs and today from the same clock and day count each time.
 */
#include "ai/key_pool.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "ai/engine_cycle.h"
#include "platform/digest.h"

namespace kv {
namespace {

void WipeKey(std::string* s) {
  std::fill(s->begin(), s->end(), '\0');
  s->clear();
}

// The longest prefix of at most `max` bytes that ends on a whole UTF-8 character.
size_t Utf8Boundary(const std::string& s, size_t max) {
  if (s.size() <= max) return s.size();
  // s[n] is the first byte left out; while it is a continuation byte, the cut falls inside a
  // character. Two ASCII letters and a three-byte character cut at 4 give 2.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

// A key's marks that time has lifted: a rest run out, a spent key on a new day.
void Refresh(PoolKey& k, uint64_t nowMs, int32_t today) {
  if (k.state == KeyState::Resting && nowMs >= k.restUntilMs) k.state = KeyState::Ready;
  // Any other day lifts the mark, not just a later one. Time does not lift a refusal; SetPoolKeys
  // does.
  if (k.state == KeyState::Spent && today != k.spentDay) k.state = KeyState::Ready;
  if (k.figuresDay != today) {
    k.figuresDay = today;
    k.requests = k.failures = 0;
    k.tokens = 0;
  }
}

KeyFigures FiguresOf(const PoolKey& k, uint64_t nowMs) {
  KeyFigures f;
  f.fingerprint = k.fingerprint;
  f.masked = MaskKey(k.key);
  f.state = k.state;
  f.lastStatus = k.lastStatus;
  f.restLeftMs = k.state == KeyState::Resting && k.restUntilMs > nowMs ? k.restUntilMs - nowMs : 0;
  if (k.state == KeyState::Spent) f.words = k.spentWords;
  f.requests = k.requests;
  f.failures = k.failures;
  f.tokens = k.tokens;
  return f;
}

}  // namespace

std::string KeyFingerprint(const std::string& key) { return ShortFingerprint(key); }

std::string MaskKey(const std::string& key) {
  if (key.size() < 12) return std::string(key.size(), '*');
  return key.substr(0, 4) + "…" + key.substr(key.size() - 4);
}

bool KeyFailure(AnswerKind kind) {
  return kind == AnswerKind::Balance || kind == AnswerKind::Throttle || kind == AnswerKind::KeyRefused;
}

uint64_t KeysRestingMs(KeyPool& pool, uint64_t nowMs, int32_t today) {
  std::lock_guard<std::mutex> lock(pool.mutex);
  uint64_t soonest = 0;
  for (PoolKey& k : pool.keys) {
    Refresh(k, nowMs, today);
    if (k.state == KeyState::Ready) return 0;
    if (k.state == KeyState::Resting) {
      // In soonest, 0 means that no resting key was met yet, so the time left is never taken as
      // less than 1. Rests of 5000 and 2000 ms give 2000.
      const uint64_t left = k.restUntilMs > nowMs ? k.restUntilMs - nowMs : 1;
      if (soonest == 0 || left < soonest) soonest = left;
    }
  }
  return soonest;
}

void SetPoolKeys(KeyPool& pool, const std::vector<std::string>& keys, int startIndex) {
  std::lock_guard<std::mutex> lock(pool.mutex);
  std::vector<PoolKey>& held = pool.keys;
  std::vector<PoolKey> next;
  next.reserve(keys.size());
  for (const std::string& key : keys) {
    PoolKey k;
    k.key = key;
    k.fingerprint = KeyFingerprint(key);
    for (const PoolKey& old : held) {
      if (old.key != key) continue;
      // Kept: today's figures and the marks time lifts; a refusal is forgotten,
      // since the settings changed.
      k = old;
      if (k.state == KeyState::Refused) k.state = KeyState::Ready;
      break;
    }
    next.push_back(std::move(k));
  }
  for (PoolKey& old : held) WipeKey(&old.key);
  held = std::move(next);
  pool.next = held.empty() ? 0 : static_cast<size_t>(std::max(0, startIndex)) % held.size();
}

bool AcquireKey(KeyPool& pool, uint64_t nowMs, int32_t today, KeyLease* out, std::string* whyUtf8,
                uint64_t* retryInMs) {
  std::lock_guard<std::mutex> lock(pool.mutex);
  std::vector<PoolKey>& held = pool.keys;
  if (retryInMs) *retryInMs = 0;
  const size_t n = held.size();
  for (size_t i = 0; i < n; ++i) {
    const size_t at = (pool.next + i) % n;
    PoolKey& k = held[at];
    Refresh(k, nowMs, today);
    if (k.state != KeyState::Ready) continue;
    // The next search starts behind this key. With three keys, next at 2 and key 2 resting, key 0
    // is given out and next becomes 1.
    pool.next = (at + 1) % n;
    k.requests += 1;
    out->index = static_cast<int>(at);
    // A copy, so the lease outlives a SetPoolKeys call that wipes the pool's own string.
    out->key = k.key;
    out->fingerprint = k.fingerprint;
    return true;
  }
  if (whyUtf8) {
    whyUtf8->clear();
    for (size_t i = 0; i < n; ++i) {
      const KeyFigures f = FiguresOf(held[i], nowMs);
      char head[96];
      std::snprintf(head, sizeof head, "密钥 %zu（%s，指纹 %s）：", i + 1, f.masked.c_str(), f.fingerprint.c_str());
      *whyUtf8 += head + KeyStateText(f) + "\n";
    }
  }
  if (retryInMs) {
    uint64_t soonest = 0;
    // The search above refreshed every key, so a key still resting ends its rest after nowMs and
    // the subtraction cannot wrap.
    for (const PoolKey& k : held)
      if (k.state == KeyState::Resting && (soonest == 0 || k.restUntilMs - nowMs < soonest))
        soonest = k.restUntilMs > nowMs ? k.restUntilMs - nowMs : 1;
    *retryInMs = soonest;
  }
  return false;
}

void ReportKey(KeyPool& pool, const KeyLease& lease, uint64_t nowMs, int32_t today, const KeyReport& r) {
  std::lock_guard<std::mutex> lock(pool.mutex);
  std::vector<PoolKey>& held = pool.keys;
  if (lease.index < 0 || static_cast<size_t>(lease.index) >= held.size()) return;
  PoolKey& k = held[static_cast<size_t>(lease.index)];
  if (k.key != lease.key) return;  // the settings changed meanwhile: another key now
  Refresh(k, nowMs, today);
  k.tokens += r.tokens > 0 ? r.tokens : 0;
  if (r.httpStatus != 0) k.lastStatus = r.httpStatus;
  if (!r.ok) k.failures += 1;
  // Success ends the row of rests but leaves the state alone: a lease does not reserve its key,
  // and another request may have just set it aside.
  if (r.ok) {
    k.restFailures = 0;
    return;
  }
  // A report that names no meaning is read from its status and words.
  const AnswerKind kind =
      r.kind != AnswerKind::Other ? r.kind : ReadServiceAnswer(r.httpStatus, "", "", r.words, 0).kind;
  switch (kind) {
    case AnswerKind::Balance:
      k.state = KeyState::Spent;
      k.spentDay = today;
      k.spentWords = r.words.substr(0, Utf8Boundary(r.words, 300));
      break;
    case AnswerKind::KeyRefused: k.state = KeyState::Refused; break;
    case AnswerKind::Throttle:
      // Raised before the wait is worked out, so the first rest in a row counts as 1. A success
      // sets it back to 0; the end of a rest does not.
      k.restFailures += 1;
      k.state = KeyState::Resting;
      k.restUntilMs = nowMs + FailureWaitMs(k.restFailures, r.retryAfterSeconds);
      break;
    default: break;
  }
}

std::vector<KeyFigures> PoolFigures(KeyPool& pool, uint64_t nowMs, int32_t today) {
  std::lock_guard<std::mutex> lock(pool.mutex);
  std::vector<PoolKey>& held = pool.keys;
  std::vector<KeyFigures> out;
  for (PoolKey& k : held) {
    Refresh(k, nowMs, today);
    out.push_back(FiguresOf(k, nowMs));
  }
  return out;
}

std::string KeyStateText(const KeyFigures& f) {
  char text[160];
  switch (f.state) {
    case KeyState::Ready: return "可用";
    case KeyState::Refused:
      std::snprintf(text, sizeof text, "服务拒绝了此密钥（HTTP %ld），修改接口设置后再用", f.lastStatus);
      return text;
    case KeyState::Spent:
      std::snprintf(text, sizeof text, "余额不足或欠费（HTTP %ld），明天再用", f.lastStatus);
      // Appended outside the buffer, as the words may be 300 bytes long and text holds 160.
      return f.words.empty() ? std::string(text) : std::string(text) + "。服务说：" + f.words;
    case KeyState::Resting:
      // Rounded up, so 1500 ms reads as 2 seconds and a rest still running never reads as 0.
      std::snprintf(text, sizeof text, "请求过多（HTTP %ld），休息中，%llu 秒后再用", f.lastStatus,
                    static_cast<unsigned long long>((f.restLeftMs + 999) / 1000));
      return text;
  }
  return std::string();
}

}  // namespace kv
