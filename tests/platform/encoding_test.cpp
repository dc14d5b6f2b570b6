#include "platform/encoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kv {
namespace {

const std::string kZhongGbk = "\xD6\xD0";          // 中
const std::string kZhongUtf8 = "\xE4\xB8\xAD";
const std::string kWenGbk = "\xCE\xC4";            // 文
const std::string kWenUtf8 = "\xE6\x96\x87";
const std::string kEmojiUtf8 = "\xF0\x9F\x98\x80";  // U+1F600, not in GBK

TEST(Encoding, StringConversionTable) {
  struct Case {
    const char* what;
    std::string gbk, utf8;
  } both_ways[] = {
      {"empty", "", ""},
      {"ascii", "Hello, 123 ~", "Hello, 123 ~"},
      {"cjk", kZhongGbk + kWenGbk, kZhongUtf8 + kWenUtf8},
      {"mixed", "a" + kZhongGbk + "b\r\n" + kWenGbk, "a" + kZhongUtf8 + "b\r\n" + kWenUtf8},
      {"full-width punctuation", "\xA3\xAC\xA1\xA3", "\xEF\xBC\x8C\xE3\x80\x82"},  // ，。
  };
  for (const auto& c : both_ways) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
    std::string gbk;
    EXPECT_TRUE(Utf8ToGbkExact(c.utf8, &gbk));
    EXPECT_EQ(gbk, c.gbk);
  }

  struct Lossy {
    const char* what;
    std::string from, to;
  } gbk_to_utf8[] = {
      {"truncated lead byte at the end", "a" + kZhongGbk.substr(0, 1), "a?"},
      {"invalid pair keeps the following ascii byte", "\x81\x20x", "? x"},
      {"0xFF is no lead byte", "\xFF" "a", "?a"},
  };
  for (const auto& c : gbk_to_utf8) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(GbkToUtf8(c.from), c.to);
  }

  Lossy utf8_to_gbk[] = {
      {"emoji", "a" + kEmojiUtf8 + "b", "a?b"},
      {"cut sequence", "a" + kZhongUtf8.substr(0, 2), "a??"},
      {"overlong slash", "\xC0\xAF", "?"},
      {"surrogate", "\xED\xA0\x80", "?"},
  };
  for (const auto& c : utf8_to_gbk) {
    SCOPED_TRACE(c.what);
    std::string gbk;
    EXPECT_FALSE(Utf8ToGbkExact(c.from, &gbk));
    EXPECT_EQ(gbk, c.to);
    EXPECT_EQ(Utf8ToGbk(c.from), c.to);
  }
}

TEST(Encoding, GbkToUnicodeMarksBadBytesAndGoesOn) {
  std::u32string u = GbkToUnicode("a" + kZhongGbk + "\x81\x20" + kWenGbk.substr(0, 1));
  EXPECT_EQ(u, (std::u32string{U'a', U'\u4E2D', 0xFFFD, U' ', 0xFFFD}));
}

// Every two-byte GBK character that decodes comes back unchanged.
TEST(Encoding, EveryGbkPairRoundTrips) {
  int pairs = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      std::string gbk{char(lead), char(trail)};
      std::u32string u = GbkToUnicode(gbk);
      if (u.size() != 1 || u[0] == 0xFFFD) continue;
      ++pairs;
      std::string back;
      ASSERT_TRUE(Utf8ToGbkExact(GbkToUtf8(gbk), &back)) << std::hex << lead << " " << trail;
      ASSERT_EQ(back, gbk) << std::hex << lead << " " << trail;
    }
  }
  EXPECT_GT(pairs, 21000);  // GBK holds 21,886 characters
}

// Fixed-size buffers: the output fits, is terminated and never ends in half a
// character; the bytes after the buffer are never touched.
TEST(Encoding, BuffersAreRespected) {
  struct Case {
    bool toUtf8;
    std::string in;
    size_t outSize;
    std::string want;
  } cases[] = {
      {true, kZhongGbk + kWenGbk, 7, kZhongUtf8 + kWenUtf8},  // exact fit
      {true, kZhongGbk + kWenGbk, 6, kZhongUtf8},             // one byte short: no half
      {true, kZhongGbk + kWenGbk, 3, ""},
      {true, "ab", 1, ""},
      {true, std::string("a\0b", 3), 8, "a"},  // stops at a zero byte
      {false, kZhongUtf8 + kWenUtf8, 5, kZhongGbk + kWenGbk},
      {false, kZhongUtf8 + kWenUtf8, 4, kZhongGbk},
      {false, "x" + kZhongUtf8, 3, "x"},
      {false, "x" + kEmojiUtf8 + "y", 4, "x?y"},
      {false, kZhongUtf8.substr(0, 2), 8, "??"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.toUtf8 ? "gbk->utf8 " : "utf8->gbk ") << c.outSize);
    char buf[32];
    std::memset(buf, 'Z', sizeof buf);
    size_t n = c.toUtf8 ? GbkToUtf8(c.in.data(), c.in.size(), buf, c.outSize)
                        : Utf8ToGbk(c.in.data(), c.in.size(), buf, c.outSize);
    EXPECT_EQ(n, c.want.size());
    EXPECT_EQ(std::string(buf, n), c.want);
    EXPECT_EQ(buf[n], '\0');
    for (size_t i = c.outSize; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 'Z') << "written past the buffer at " << i;
  }
  // No room at all: nothing is written.
  char guard = 'Z';
  EXPECT_EQ(GbkToUtf8("ab", 2, &guard, 0), 0u);
  EXPECT_EQ(Utf8ToGbk("ab", 2, &guard, 0), 0u);
  EXPECT_EQ(guard, 'Z');
  EXPECT_EQ(GbkToUtf8(nullptr, 5, &guard, 1), 0u);
  EXPECT_EQ(guard, '\0');
}

TEST(Encoding, HostPathIsUtf8) {
  EXPECT_EQ(HostPath("/w/" + kZhongGbk + ".dv4"), "/w/" + kZhongUtf8 + ".dv4");
}

}  // namespace
}  // namespace kv
