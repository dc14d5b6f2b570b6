// The key pool on its own clock: when a key comes back after each kind of answer.
#include <gtest/gtest.h>

#include "ai/key_pool.h"

namespace kv {
namespace {

const std::vector<std::string> kKeys = {"sk-first-key-000000", "sk-second-key-11111"};

TEST(KeyPool, EachAnswerSetsItsKeyAsideForItsOwnTime) {
  struct Case {
    const char* what;
    long status;
    const char* words;  // the service's message
    int retryAfter;
    KeyState state;
    uint64_t backAtMs;  // when the key is given out again (0: not the same day)
    bool nextDay;       // ... or only on the next day
  } cases[] = {
      {"401 refused", 401, "invalid key", -1, KeyState::Refused, 0, false},
      {"403 refused", 403, "forbidden", -1, KeyState::Refused, 0, false},
      {"402 spent", 402, "Insufficient Balance", -1, KeyState::Spent, 0, true},
      {"429 saying the balance is used up: spent", 429, "insufficient balance", -1, KeyState::Spent, 0, true},
      {"403 in arrears: spent", 403, "您的账户已欠费", -1, KeyState::Spent, 0, true},
      {"429 naming a per-minute quota: rests", 429, "Rate limit: quota of 60 requests per minute", -1,
       KeyState::Resting, 5000, false},
      {"429 rests for its Retry-After", 429, "slow down", 40, KeyState::Resting, 40000, false},
      {"503 without Retry-After: the back-off", 503, "", -1, KeyState::Resting, 5000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyPool pool;  // each case from a fresh pool
    SetPoolKeys(pool, {kKeys[0]}, 0);
    KeyLease lease;
    std::string why;
    uint64_t retryIn = 0;
    ASSERT_TRUE(AcquireKey(pool, 1000, 20261216, &lease, &why, &retryIn));
    EXPECT_EQ(lease.key, kKeys[0]);
    KeyReport r;
    r.httpStatus = c.status;
    r.words = c.words;
    r.retryAfterSeconds = c.retryAfter;
    ReportKey(pool, lease, 1000, 20261216, r);
    EXPECT_EQ(PoolFigures(pool, 1000, 20261216)[0].state, c.state);
    EXPECT_FALSE(AcquireKey(pool, 1001, 20261216, &lease, &why, &retryIn));
    EXPECT_NE(why.find("密钥 1（sk-f…0000，指纹 " + KeyFingerprint(kKeys[0]) + "）："), std::string::npos) << why;
    EXPECT_EQ(why.find(kKeys[0]), std::string::npos) << "never the key";
    if (c.backAtMs) {
      EXPECT_EQ(retryIn, c.backAtMs - 1);
      EXPECT_FALSE(AcquireKey(pool, 1000 + c.backAtMs - 1, 20261216, &lease, nullptr, nullptr));
      EXPECT_TRUE(AcquireKey(pool, 1000 + c.backAtMs, 20261216, &lease, nullptr, nullptr));
    } else {
      EXPECT_EQ(retryIn, 0u);
      EXPECT_FALSE(AcquireKey(pool, 1000 + 3600000, 20261216, &lease, nullptr, nullptr));
      EXPECT_EQ(AcquireKey(pool, 1000 + 3600000, 20261217, &lease, nullptr, nullptr), c.nextDay);
    }
  }
}

TEST(KeyPool, RoundsOverTheUsableKeysAndKeepsFiguresAcrossSettings) {
  KeyPool pool;
  SetPoolKeys(pool, kKeys, 1);
  KeyLease a, b, c;
  ASSERT_TRUE(AcquireKey(pool, 0, 20261216, &a, nullptr, nullptr));
  ASSERT_TRUE(AcquireKey(pool, 0, 20261216, &b, nullptr, nullptr));
  ASSERT_TRUE(AcquireKey(pool, 0, 20261216, &c, nullptr, nullptr));
  EXPECT_EQ(a.key, kKeys[1]) << "the round starts at the configured index";
  EXPECT_EQ(b.key, kKeys[0]);
  EXPECT_EQ(c.key, kKeys[1]);
  KeyReport ok;
  ok.ok = true;
  ok.tokens = 300;
  ReportKey(pool, a, 0, 20261216, ok);
  KeyReport refused;
  refused.httpStatus = 401;
  ReportKey(pool, b, 0, 20261216, refused);
  // Settings saved again: the refusal is forgotten, the day's figures stay.
  SetPoolKeys(pool, kKeys, 0);
  auto f = PoolFigures(pool, 0, 20261216);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].state, KeyState::Ready);
  EXPECT_EQ(f[0].failures, 1);
  EXPECT_EQ(f[1].requests, 2);
  EXPECT_EQ(f[1].tokens, 300);
  // A new day starts the figures again.
  EXPECT_EQ(PoolFigures(pool, 0, 20261217)[1].requests, 0);
  // A lease of a key no longer in the settings is not counted on another key.
  SetPoolKeys(pool, {kKeys[0]}, 0);
  ReportKey(pool, c, 0, 20261217, refused);
  EXPECT_EQ(PoolFigures(pool, 0, 20261217)[0].state, KeyState::Ready);
}

}  // namespace
}  // namespace kv
