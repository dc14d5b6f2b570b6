// The Windows build's code page 936 against the Linux build's iconv over the whole
// table, both ways. KV_GBK_TABLE names the table the Linux build wrote
// (gbk_table_dump); the test command sets it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/encoding.h"
#include "platform/gbk_table.h"

namespace {

std::vector<uint8_t> ReadAll(const char* path) {
  std::vector<uint8_t> bytes;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return bytes;
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

uint32_t At(const std::vector<uint8_t>& t, size_t offset, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t{t[offset + i]} << (8 * i);
  return v;
}

TEST(GbkTable, SameAsTheLinuxBuildBothWays) {
  const char* path = std::getenv("KV_GBK_TABLE");
  if (!path || !*path) GTEST_SKIP() << "KV_GBK_TABLE is not set (the test command sets it)";
  const std::vector<uint8_t> fromLinux = ReadAll(path);
  const std::vector<uint8_t> here = kvtest::GbkTable();
  ASSERT_EQ(fromLinux.size(), here.size());
  // Name the first few differences rather than one bare mismatch.
  const size_t decodeEnd = (128 + 126 * 256) * 4;
  int shown = 0, differ = 0;
  for (size_t i = 0; i < decodeEnd; i += 4) {
    uint32_t a = At(fromLinux, i, 4), b = At(here, i, 4);
    if (a == b) continue;
    ++differ;
    if (shown++ < 10) {
      size_t k = i / 4;
      unsigned lead = k < 128 ? 0 : 0x81 + (k - 128) / 256, second = k < 128 ? 0x80 + k : (k - 128) % 256;
      ADD_FAILURE() << std::hex << "bytes " << lead << " " << second << ": iconv U+" << a << ", here U+" << b;
    }
  }
  for (size_t i = decodeEnd; i < fromLinux.size(); i += 2) {
    uint32_t a = At(fromLinux, i, 2), b = At(here, i, 2);
    if (a == b) continue;
    ++differ;
    if (shown++ < 20)
      ADD_FAILURE() << std::hex << "U+" << 0x80 + (i - decodeEnd) / 2 << ": iconv " << a << ", here " << b;
  }
  EXPECT_EQ(differ, 0);
}

TEST(GbkTable, CharactersGbkLacksBecomeQuestionMarks) {
  // An emoji (outside the plane GBK covers), a lone surrogate's UTF-8 and a Korean
  // syllable: the same '?' on both systems.
  std::string gbk;
  EXPECT_FALSE(
      kv::Utf8ToGbkExact("a\xF0\x9F\x98\x80"
                         "b\xEA\xB0\x80"
                         "c",
                         &gbk));
  EXPECT_EQ(gbk, "a?b?c");
  EXPECT_EQ(kv::Utf8ToGbk("中文"), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(kv::GbkToUtf8("\xD6\xD0\xCE\xC4"), "中文");
}

}  // namespace
