// The slot tables: create, delete and clear as moves of slots within the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ai/engine_cycle.h"
#include "ai/engine_slot.h"
#include "platform/encoding.h"
#include "storage/storage_state.h"
#include "support/writing_fixture.h"

namespace {

using kvtest::E;
using kvtest::W;

// Exercises the per-engine slot tables through the kv functions, with each test starting from
// freshly allocated tables. Slots fill from index 0 without gaps: creating one returns its index,
// and deleting one shifts the later slots down, so an index or reference names a different article
// after a delete. Marks, wait phase and guard are reached by engine and index rather than through
// the slot struct. Refusals come back as negative codes, -1 for a full table or bad index and -2
// when a running slot is in the way.
class SlotTables : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kv::AllocateSlotTables(W()), 0); }
  // Returns a copy, so expectations compare text rather than pointers.
  static std::string Title(int e, int i) { return kv::Slot(E(e), i).title; }
  kv::StorageState storage_;  // the serial generator the slots draw from
  // Must stay declared after storage_, which it is constructed from; members are destroyed in
  // reverse order.
  kv::CurrentStorage currentStorage_{storage_};
  kvtest::FreshWriting writing_;
};

TEST_F(SlotTables, CreatedSlotIsZeroedWhateverItHeld) {
  kv::EngineSlot& s = kv::Slot(E(2), 0);
  // Junk in every byte ensures the empty fields checked below were cleared by CreateSlot, not left
  // over from allocation.
  std::memset(&s, 0x5A, sizeof s);
  ASSERT_EQ(kv::CreateSlot(E(2), "first"), 0);
  EXPECT_EQ(s.state, kv::kSlotNew);
  EXPECT_EQ(s.textSizeLevel, 0);
  EXPECT_STREQ(s.prompt, "");
  EXPECT_STREQ(s.reply, "");
  EXPECT_STREQ(s.title, "first");
  EXPECT_NE(s.id, 0);
  EXPECT_EQ(kv::SlotRequestKind(E(2), 0), 1);
  EXPECT_EQ(kv::SlotCount(E(1)), 0) << "the other engine's table is untouched";
}

// A full table makes room with a finished article that is on disk, never with one
// being saved or waiting to be saved.
TEST_F(SlotTables, OnlyASavedArticleMakesRoom) {
  // CreateSlot returns the new index, so this fills slots 0 to 3 and marks each finished.
  for (int i = 0; i < 4; ++i) kv::StoreSlotState(kv::Slot(E(1), kv::CreateSlot(E(1), "s")), kv::kSlotFinished);
  kv::SlotMarks(E(1), 0) |= kv::kSlotMarkWelcome;
  kv::SlotMarks(E(1), 1) |= kv::kSlotMarkUnsaved;
  kv::SlotMarks(E(1), 2) |= kv::kSlotMarkSaving;
  // Slots 0, 1 and 2 are older but each carries a mark that rules it out, which leaves 3.
  EXPECT_EQ(kv::OldestFinishedSlot(E(1)), 3);
  kv::SlotMarks(E(1), 3) |= kv::kSlotMarkUnsaved;
  EXPECT_EQ(kv::OldestFinishedSlot(E(1)), -1);
}

TEST_F(SlotTables, ThousandthSlotFitsTheNextIsRefused) {
  // The last index handed out is 999.
  for (int i = 0; i < kv::kSlotsPerEngine; ++i) ASSERT_EQ(kv::CreateSlot(E(1), "s"), i);
  EXPECT_EQ(kv::CreateSlot(E(1), "s"), -1);
  EXPECT_EQ(kv::SlotCount(E(1)), 1000);
}

TEST_F(SlotTables, DeleteMovesFollowingSlotsDownAndZeroesTheLast) {
  for (const char* t : {"a", "b", "c", "d"}) ASSERT_GE(kv::CreateSlot(E(1), t), 0);
  // Far longer than the ten-character reply that will replace it, so a copy that stopped at the
  // terminator would leave r's behind.
  const std::string longer(5000, 'r');
  std::strcpy(kv::Slot(E(1), 1).reply, longer.c_str());  // the slot c moves onto
  std::strcpy(kv::Slot(E(1), 2).reply, "reply of c");
  kv::SlotWaitPhase(E(1), 2) = 2;
  ASSERT_EQ(kv::DeleteSlot(E(1), 1), 0);
  EXPECT_EQ(kv::SlotCount(E(1)), 3);
  EXPECT_EQ(Title(1, 0), "a");
  EXPECT_EQ(Title(1, 1), "c");
  EXPECT_STREQ(kv::Slot(E(1), 1).reply, "reply of c");
  EXPECT_EQ(kv::SlotWaitPhase(E(1), 1), 2) << "companions move with their slot";
  EXPECT_EQ(Title(1, 2), "d");
  EXPECT_EQ(Title(1, 3), "") << "the old last slot is zeroed";
  const auto* moved = reinterpret_cast<const unsigned char*>(kv::Slot(E(1), 1).reply);
  // "reply of c" has 10 non-zero bytes; all the others, terminator included, must be zero.
  EXPECT_EQ(std::count(moved, moved + kv::kSlotReplySize, 0), kv::kSlotReplySize - 10)
      << "nothing of the longer reply it replaced is left behind its terminator";
  const std::vector<unsigned char> zero(sizeof(kv::EngineSlot), 0);
  EXPECT_EQ(std::memcmp(&kv::Slot(E(1), 3), zero.data(), zero.size()), 0) << "every byte of it";
  // Three slots remain, so valid indexes are 0 to 2 and 3 is just past the end.
  EXPECT_EQ(kv::DeleteSlot(E(1), 3), -1);
  EXPECT_EQ(kv::DeleteSlot(E(1), -1), -1);
}

TEST_F(SlotTables, RunningSlotIsNeverMovedUnderItsWorker) {
  for (const char* t : {"a", "b", "c"}) ASSERT_GE(kv::CreateSlot(E(1), t), 0);
  kv::SetSlotGuard(E(1), 1);
  EXPECT_EQ(kv::DeleteSlot(E(1), 0), -2) << "would shift the running slot";
  EXPECT_EQ(kv::DeleteSlot(E(1), 1), -2);
  EXPECT_EQ(kv::DeleteSlot(E(1), 2), 0) << "slots after it may go";
  EXPECT_EQ(kv::ClearSlots(E(1)), -2);
  // Only the delete of slot 2 took effect; the refused calls removed nothing.
  EXPECT_EQ(kv::SlotCount(E(1)), 2);
  // Index -1 lifts the guard, after which the same clear succeeds.
  kv::SetSlotGuard(E(1), -1);
  EXPECT_EQ(kv::ClearSlots(E(1)), 0);
  EXPECT_EQ(kv::SlotCount(E(1)), 0);
}

TEST_F(SlotTables, GbkFieldsAreCutOnCharacterBoundaries) {
  char field[6];
  // "ab" then three two-byte characters: only "ab" and one character fit in 5 bytes.
  const char text[] = "ab\xD6\xD0\xCE\xC4\xD7\xD6";
  // Two letters plus one two-byte character make 4 bytes; a second character would need 6, so the
  // fifth byte goes unused. The result excludes the terminator.
  EXPECT_EQ(kv::CopyGbkField(field, sizeof field, text, sizeof text - 1), 4u);
  EXPECT_STREQ(field, "ab\xD6\xD0");
  char reply[kv::kSlotReplySize];
  std::string full(16383, 'r');
  EXPECT_EQ(kv::CopyGbkField(reply, sizeof reply, full.data(), full.size()), 16383u);
  full += "x";
  // One byte too many: the 16384-byte source is cut to 16383, keeping the last byte for the
  // terminator.
  EXPECT_EQ(kv::CopyGbkField(reply, sizeof reply, full.data(), full.size()), 16383u);
  EXPECT_EQ(reply[16383], '\0');
}

}  // namespace

namespace {

TEST_F(SlotTables, WelcomeSlotsGreetTheUser) {
  kv::CreateWelcomeSlots(W(), "feedback@example.com", "https://example.com");
  ASSERT_EQ(kv::SlotCount(E(1)), 1);
  ASSERT_EQ(kv::SlotCount(E(2)), 1);
  EXPECT_EQ(kv::GbkToUtf8(kv::Slot(E(1), 0).title), "欢迎您使用！");
  std::string welcome = kv::GbkToUtf8(kv::CopySlotReply(W(), E(1), 0));
  // rfind with position 0 can match only at the start, making this a prefix check.
  EXPECT_EQ(welcome.rfind("欢迎使用 [Korvalin 墨隼]，它是免费的！", 0), 0u);
  EXPECT_TRUE(welcome.ends_with("。\n\n问题反馈：feedback@example.com\n官方网站：https://example.com")) << welcome;
  EXPECT_EQ(kv::GbkToUtf8(kv::Slot(E(2), 0).title), "墨隼特性");
  EXPECT_EQ(kv::GbkToUtf8(kv::CopySlotReply(W(), E(2), 0)), "1- 双擎 UP！（双引擎同时工作）\n2- 免费！无限 Token！\n");
  EXPECT_EQ(E(1).cycle.selectedSlot, 0);
}

}  // namespace
