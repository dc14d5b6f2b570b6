// The slot text view: its two forms, the character count, and a slot's reply taken
// in, followed and stored back while a worker may be writing it.
#include "ui/writing/slot_text_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "ai/engine_slot.h"
#include "gfx/painter.h"
#include "gfx/theme.h"
#include "platform/encoding.h"
#include "platform/headless/headless_platform.h"
#include "storage/storage_state.h"
#include "support/fresh_states.h"
#include "support/writing_fixture.h"

namespace kv {
namespace {

class SlotTextViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPlatform(&platform);
    slot = std::make_unique<EngineSlot>();
    std::memset(slot.get(), 0, sizeof(EngineSlot));
  }
  void TearDown() override { SetPlatform(nullptr); }
  void SetReply(const std::string& gbk) {
    std::lock_guard<std::mutex> lock(EngineTextLock());
    CopyGbkField(slot->reply, kSlotReplySize, gbk.data(), gbk.size());
  }
  kvtest::FreshBoard fresh_;
  kvtest::FreshWriting writing;  // its text lock guards the slot's reply
  HeadlessPlatform platform;
  StorageState storage;  // its data lock guards the text
  CurrentStorage currentStorage{storage};
  std::unique_ptr<EngineSlot> slot;
};

TEST_F(SlotTextViewTest, CountsHalfACharacterPerSingleByte) {
  struct Case {
    std::string text;  // before the closing line feeds
    double count;
    const char* label;
  };
  const std::string wide = Utf8ToGbk("字");
  std::string thousandWide;
  for (int i = 0; i < 1000; ++i) thousandWide += wide;
  const Case cases[] = {
      {"", 0.0, "0.0 "},
      {"a", 0.5, "0.5 "},
      {wide, 1.0, "1.0 "},
      {thousandWide, 1000.0, "1000.0 "},        // 2,003 bytes with the line feeds
      {thousandWide + "x", 1000.5, "1000.5 "},  // 2,004 bytes
  };
  for (const Case& c : cases) {
    SlotTextView view;
    view.Create(0, 0, 600, 400, c.text, 0);
    EXPECT_EQ(view.Text().size(), c.text.size() + 3);
    EXPECT_DOUBLE_EQ(view.CharacterCount(), c.count) << c.label;
    EXPECT_EQ(view.CountLabel(), c.label + Utf8ToGbk("字"));
  }
}

TEST_F(SlotTextViewTest, FormsDifferInSizesPlaceholderAndCorners) {
  SlotTextView reply(SlotViewForm::kReply);
  reply.Create(0, 0, 300, 160, "", 2);
  EXPECT_EQ(reply.SizeLevel(), 2);
  EXPECT_EQ(reply.FontHeight(), 18);
  reply.Wheel(+120, true);
  EXPECT_EQ(reply.SizeLevel(), 0);
  EXPECT_EQ(reply.FontHeight(), 20);

  SlotTextView wizard(SlotViewForm::kWizard);
  wizard.Create(0, 0, 300, 160, "", 7);  // the wizard always writes at level 3
  EXPECT_EQ(wizard.SizeLevel(), SlotTextView::kWizardLevel);
  EXPECT_EQ(wizard.FontHeight(), SlotTextView::kWizardFontHeight);
  wizard.Wheel(+120, true);
  EXPECT_EQ(wizard.FontHeight(), 24);

  // Drawn on a red canvas: the reply form shows its placeholder and its corner
  // images (the board colour outside the rounding), the wizard form neither.
  for (SlotTextView* view : {&reply, &wizard}) {
    Image canvas(300, 160, 0xFFFF0000);
    Painter p(&canvas);
    view->Draw(p, false, 0);
    int hint = 0;
    for (int y = 13; y < 13 + view->Box().LineHeight(); ++y)
      for (int x = 8; x < 200; ++x) hint += canvas.At(x, y) == 0xFF949AA5;
    const bool isReply = view == &reply;
    EXPECT_EQ(hint > 0, isReply);
    EXPECT_EQ(canvas.At(0, 0) == ThemeColor(10), !isReply);
    EXPECT_EQ(canvas.At(299, 159) == ThemeColor(10), !isReply);
  }
}

TEST_F(SlotTextViewTest, TakesFollowsAndStoresBackASlot) {
  SetReply("first line\nsecond");
  slot->textSizeLevel = 5;
  SlotTextView view;
  view.CreateFromSlot(0, 0, 600, 400, *slot);
  EXPECT_EQ(view.Text(), "first line\nsecond\n\n\n");
  EXPECT_EQ(view.SizeLevel(), 5);
  EXPECT_EQ(view.Box().Model().Caret(), 0);

  // The reply grows while it streams: the view follows and keeps its caret.
  view.Key(-9);  // caret down to the second line
  const int caret = view.Box().Model().Caret();
  ASSERT_GT(caret, 0);
  StoreSlotState(*slot, kSlotRunning);
  SetReply("first line\nsecond and more");
  EXPECT_TRUE(view.Follow(*slot));
  EXPECT_EQ(view.Text(), "first line\nsecond and more\n\n\n");
  EXPECT_EQ(view.Box().Model().Caret(), caret);
  EXPECT_FALSE(view.Follow(*slot));  // nothing new: nothing laid out

  // A running slot keeps its reply (the worker appends to it), only the level goes back.
  view.Wheel(-120, true);
  EXPECT_EQ(view.SizeLevel(), 4);
  SetReply("first line\nsecond and more, and the worker's latest piece");
  EXPECT_EQ(view.StoreBack(*slot), 0u);
  EXPECT_STREQ(slot->reply, "first line\nsecond and more, and the worker's latest piece");
  EXPECT_EQ(slot->textSizeLevel, 4);

  // The worker has finished, but the engine has not yet taken the article over:
  // the slot is still the engine's running slot, and its reply stays whole.
  StoreSlotState(*slot, kSlotFinished);
  view.Key('x');
  EXPECT_EQ(view.StoreBack(*slot, /*running=*/true), 0u);
  EXPECT_STREQ(slot->reply, "first line\nsecond and more, and the worker's latest piece");

  // An unedited view never writes its older copy over a finished reply.
  EXPECT_TRUE(view.Follow(*slot));
  EXPECT_FALSE(view.Edited()) << "following takes the slot's text as it is";
  SetReply("first line\nsecond and more, and the worker's latest piece, and the last");
  EXPECT_EQ(view.StoreBack(*slot), 0u);
  EXPECT_STREQ(slot->reply, "first line\nsecond and more, and the worker's latest piece, and the last");

  // What the user edited in a finished slot goes back with its closing line feeds.
  EXPECT_TRUE(view.Follow(*slot));
  view.Key('x');
  ASSERT_EQ(view.Text().size(),
            std::strlen("first line\nsecond and more, and the worker's latest piece, and the last") + 4);
  EXPECT_GT(view.StoreBack(*slot), 0u);
  EXPECT_EQ(std::string(slot->reply), std::string(view.Text()));
}

TEST_F(SlotTextViewTest, AFullReplyStaysWithinTheSlot) {
  // A reply that fills the whole field: the view holds what fits with its line
  // feeds, and storing it back never writes past the reply.
  std::string full(kSlotReplySize - 1, 'r');
  SetReply(full);
  StoreSlotState(*slot, kSlotFinished);
  SlotTextView view;
  view.CreateFromSlot(0, 0, 600, 400, *slot);
  EXPECT_LT(view.Text().size(), kSlotReplySize);
  EXPECT_EQ(view.Text().substr(view.Text().size() - 3), "\n\n\n");
  platform.SetClipboardFromTest(std::string(5000, 'p'));
  view.Key(22);  // no room for a paste
  EXPECT_LT(view.Text().size(), kSlotReplySize);
  view.Key(-1);   // an edit: one byte less
  view.Key('r');  // and back
  const size_t stored = view.StoreBack(*slot);
  EXPECT_EQ(stored, view.Text().size());
  EXPECT_EQ(strnlen(slot->reply, kSlotReplySize), stored);
}

}  // namespace
}  // namespace kv
