#include "platform/encoding.h"

#include <gtest/gtest.h>

namespace kv {
namespace {
TEST(Encoding, Placeholder) { EXPECT_EQ(GbkToUtf8("\xD6\xD0"), "\xE4\xB8\xAD"); }
}  // namespace
}  // namespace kv
