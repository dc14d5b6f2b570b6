#include "platform/encoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kv {
namespace {

const std::string kZhongGbk = "\xD6\xD0";  // 中
const std::string kZhongUtf8 = "\xE4\xB8\xAD";
const std::string kWenGbk = "\xCE\xC4";  // 文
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
      {"0xFF is no lead byte",
       "\xFF"
       "a",
       "?a"},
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

TEST(Encoding, HostPathIsUtf8) { EXPECT_EQ(HostPath("/w/" + kZhongGbk + ".dv4"), "/w/" + kZhongUtf8 + ".dv4"); }

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// One table for the three cutting rules: they agree on well-formed text and differ
// only where a lead byte ends the text or is followed by a byte that cannot be a
// second byte.
TEST(Encoding, LongestPrefixThatFitsTable) {
  struct Case {
    const char* what;
    std::string text;
    size_t room;
    size_t fit, whole, trail;
  } cases[] = {
      {"empty", "", 5, 0, 0, 0},
      {"no room", "ab", 0, 0, 0, 0},
      {"ascii fits whole", "abc", 3, 3, 3, 3},
      {"ascii cut", "abcdef", 4, 4, 4, 4},
      {"pair fits", "a\xD6\xD0", 3, 3, 3, 3},
      {"pair not split", "a\xD6\xD0", 2, 1, 1, 1},
      {"two pairs, room for one and a half", "\xD6\xD0\xCE\xC4", 3, 2, 2, 2},
      {"lone lead at the end", "ab\xD6", 8, 3, 2, 3},
      {"lone lead at the end, room to spare", "\xD6\xD0\xCE", 3, 3, 2, 3},
      {"lead before a line feed", "\xD6\nx", 2, 2, 2, 2},
      {"lead before a line feed, room 1", "\xD6\nx", 1, 0, 0, 1},
      {"lead before a control byte", "a\xD6\x01", 2, 1, 1, 2},
      {"0x80 and 0xFF stand alone",
       "\x80\xFF"
       "a",
       2, 2, 2, 2},
      {"0xFE lead with 0xFE trail", "\xFE\xFE", 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(GbkFitLength(c.text, c.room), c.fit);
    EXPECT_EQ(GbkWholeFitLength(c.text, c.room), c.whole);
    EXPECT_EQ(GbkTrailFitLength(c.text, c.room), c.trail);
  }
}

TEST(Encoding, CopyGbkFieldStopsAtZeroAndKeepsTheTerminator) {
  char field[6];
  std::memset(field, 'x', sizeof field);
  const char text[] = "ab\xD6\xD0\xCE\xC4";
  EXPECT_EQ(CopyGbkField(field, sizeof field, text, sizeof text - 1), 4u);
  EXPECT_STREQ(field, "ab\xD6\xD0");
  const char zero[] = "a\0bc";
  EXPECT_EQ(CopyGbkField(field, sizeof field, zero, 4), 1u);
  EXPECT_STREQ(field, "a");
  EXPECT_EQ(CopyGbkField(field, 1, text, 2), 0u);
  EXPECT_EQ(field[0], '\0');
  EXPECT_EQ(CopyGbkField(field, 0, text, 2), 0u);
}

TEST(Encoding, StartOfLastCharactersCountsWholeCharacters) {
  EXPECT_EQ(GbkStartOfLastChars("name.dv4", 4), 4u);
  EXPECT_EQ(GbkStartOfLastChars("\xD6\xD0\xCE\xC4.dv4", 4), 4u);
  EXPECT_EQ(GbkStartOfLastChars("\xD6\xD0.d\xCE\xC4", 4), 0u);  // exactly four: nothing kept
  EXPECT_EQ(GbkStartOfLastChars("x\xD6\xD0.d\xCE\xC4", 4), 1u);
  EXPECT_EQ(GbkStartOfLastChars("ab", 4), 0u);
}

}  // namespace
}  // namespace kv
