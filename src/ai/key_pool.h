// The API keys as one pool shared by both engines: each request takes a key that
// works, and what the service answers about a key decides when it is used again.
//
//   refused (401 / 403)             set aside until the settings change
//   balance (402, arrears, 1113 …)  spent: set aside until the next day, with the
//                                   service's words
//   throttle (429, 503, 1302 …)     resting: for the Retry-After time, else a
//                                   growing back-off
// (service_answers.h reads the services' answers into these meanings.)
//
// Keys are secrets: the pool shows them only as a short fingerprint (the first
// eight hex digits of their SHA-256) or masked.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ai/service_answers.h"

namespace kv {

enum class KeyState { Ready, Refused, Spent, Resting };

struct KeyLease {
  int index = -1;
  std::string key;  // secret: wiped by the user when done
  std::string fingerprint;
};

// What one request with a key came to.
struct KeyReport {
  long httpStatus = 0;                  // 0: no answer (network): the key is not blamed
  AnswerKind kind = AnswerKind::Other;  // what a refusal meant
  std::string words;                    // the service's message (UTF-8, no key)
  int retryAfterSeconds = -1;
  bool ok = false;  // the service answered with text
  int64_t tokens = 0;
};

// Today's figures of one key, for the settings box and the failure row.
struct KeyFigures {
  std::string fingerprint;
  std::string masked;  // e.g. "sk-a…f3c9"
  KeyState state = KeyState::Ready;
  long lastStatus = 0;
  uint64_t restLeftMs = 0;  // Resting: what is left of the rest
  std::string words;        // Spent: the service's own words (UTF-8)
  int requests = 0, failures = 0;
  int64_t tokens = 0;
};

// A key of the pool with its marks and today's figures.
struct PoolKey {
  std::string key;
  std::string fingerprint;
  KeyState state = KeyState::Ready;
  long lastStatus = 0;
  uint64_t restUntilMs = 0;
  int32_t spentDay = 0;
  std::string spentWords;  // what the service said when it set the key aside
  int restFailures = 0;    // rests in a row (the back-off grows with them)
  int32_t figuresDay = 0;
  int requests = 0, failures = 0;
  int64_t tokens = 0;
};

// The pool (part of the writing state): both engines' workers take keys from it.
struct KeyPool {
  std::mutex mutex;
  std::vector<PoolKey> keys;
  size_t next = 0;  // where the next round starts
};

// "1a2b3c4d": the first 8 hex digits of the key's SHA-256.
std::string KeyFingerprint(const std::string& key);
// The first 4 and last 4 characters around "…" (UTF-8); a short key shows only
// its length in stars.
std::string MaskKey(const std::string& key);

// The keys of the settings. Called whenever the settings are set: a refused key is
// tried again; the figures and marks of keys still present are kept (by
// fingerprint). `startIndex` is where the round starts.
void SetPoolKeys(KeyPool& pool, const std::vector<std::string>& keys, int startIndex);

// Takes the next usable key after the last one given out. False when none is
// usable: *whyUtf8 then says for each key why, and *retryInMs (0 none) when the
// first resting key is ready again.
bool AcquireKey(KeyPool& pool, uint64_t nowMs, int32_t today, KeyLease* out, std::string* whyUtf8, uint64_t* retryInMs);

// What the request with the lease came to.
void ReportKey(KeyPool& pool, const KeyLease& lease, uint64_t nowMs, int32_t today, const KeyReport& report);

// Whether an answer condemns the key (rather than the request): another key may
// then serve the same request.
bool KeyFailure(AnswerKind kind);

// When no key is usable now but one rests: how long until the first is free (an
// engine then waits that long instead of failing). 0 when a key is usable, or none
// rests.
uint64_t KeysRestingMs(KeyPool& pool, uint64_t nowMs, int32_t today);

// Today's figures, one per key in the settings' order.
std::vector<KeyFigures> PoolFigures(KeyPool& pool, uint64_t nowMs, int32_t today);

// A state in plain Chinese (UTF-8), e.g. "服务拒绝了此密钥（HTTP 401），修改接口设置后再用".
std::string KeyStateText(const KeyFigures& f);

}  // namespace kv
