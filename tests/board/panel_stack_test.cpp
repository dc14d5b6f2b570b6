/*
 * Checks the front-to-back stack of open panels and the open flag the panel table keeps beside it.
 * OpenPanel adds at the back, while BringToFront moves or inserts a panel at index 0, so the tests
 * compare the whole order as well as the result codes. The stack is reached through free functions
 * and outlives a call, so the stack tests start from a fresh board; the edge test needs only a
 * local entry.
 */
#include <gtest/gtest.h>

#include <vector>

#include "board/panel_stack.h"
#include "support/fresh_states.h"

namespace kv {
namespace {

std::vector<int> Stack() {
  std::vector<int> ids;
  for (int i = 0; i < PanelStackCount(); ++i) ids.push_back(PanelAt(i));
  return ids;
}

class PanelStackTest : public ::testing::Test {
 protected:
  kvtest::FreshBoard fresh_;
};

TEST_F(PanelStackTest, OpenCloseAndTheirCodes) {
  EXPECT_EQ(ClosePanel(3), PanelStackResult::Empty);  // empty stack
  EXPECT_EQ(OpenPanel(3), PanelStackResult::Done);
  EXPECT_EQ(OpenPanel(4), PanelStackResult::Done);
  EXPECT_EQ(OpenPanel(5), PanelStackResult::Done);
  EXPECT_EQ(PanelTable(4).open, 1);
  // Opening an open panel is refused and does not move it.
  EXPECT_EQ(OpenPanel(3), PanelStackResult::AlreadyIn);
  EXPECT_EQ(Stack(), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(ClosePanel(7), PanelStackResult::NotIn);
  EXPECT_EQ(ClosePanel(4), PanelStackResult::Done);
  EXPECT_EQ(PanelTable(4).open, 0);
  EXPECT_EQ(Stack(), (std::vector<int>{3, 5}));
  EXPECT_EQ(PanelIndex(5), 1);
  EXPECT_EQ(PanelIndex(4), kUnset);
}

TEST_F(PanelStackTest, BringToFrontMovesOnlyThePanelsInFrontOfIt) {
  // Each id enters at the back and is then moved to index 0, giving 7, 6, 5, 4; panel 3 is only
  // opened, so it stays last.
  for (int id : {4, 5, 6, 7}) {
    ASSERT_EQ(OpenPanel(id), PanelStackResult::Done);
    BringToFront(id);
  }
  ASSERT_EQ(OpenPanel(3), PanelStackResult::Done);
  EXPECT_EQ(Stack(), (std::vector<int>{7, 6, 5, 4, 3}));
  BringToFront(5);
  EXPECT_EQ(Stack(), (std::vector<int>{5, 7, 6, 4, 3}));
  BringToFront(5);
  EXPECT_EQ(Stack(), (std::vector<int>{5, 7, 6, 4, 3}));
  BringToFront(100);  // ids of 100 or more are ignored
  EXPECT_EQ(Stack(), (std::vector<int>{5, 7, 6, 4, 3}));
}

TEST_F(PanelStackTest, AFullStackRefusesMoreAndBringToFrontKeepsTheTableTrue) {
  for (int id = 1; id <= kPanelStackMax; ++id) ASSERT_EQ(OpenPanel(id + 10), PanelStackResult::Done);
  EXPECT_EQ(OpenPanel(200), PanelStackResult::Full);
  EXPECT_EQ(PanelStackCount(), kPanelStackMax);
  // Ids 100 to 110 can be on the stack already; without the reset, opening them again below would
  // give AlreadyIn instead of Done.
  ResetPanelStack();

  // A panel that was not on the stack enters at the front; when the stack is full
  // the last one leaves it and is no longer marked open.
  for (int id = 100; id < 193; ++id) ASSERT_EQ(OpenPanel(id), PanelStackResult::Done);
  for (int id = 1; id <= 7; ++id) ASSERT_EQ(OpenPanel(id), PanelStackResult::Done);
  ASSERT_EQ(PanelStackCount(), kPanelStackMax);
  BringToFront(50);
  EXPECT_EQ(PanelStackCount(), kPanelStackMax);
  EXPECT_EQ(PanelAt(0), 50);
  EXPECT_EQ(PanelAt(1), 100);
  EXPECT_EQ(PanelIndex(7), kUnset);
  EXPECT_EQ(PanelTable(7).open, 0);
  EXPECT_EQ(PanelTable(6).open, 1);
  ResetPanelStack();
  ASSERT_EQ(OpenPanel(1), PanelStackResult::Done);
  BringToFront(2);  // room left: the stack grows
  EXPECT_EQ(Stack(), (std::vector<int>{2, 1}));
  EXPECT_EQ(PanelTable(2).open, 1);
}

TEST(PanelEntryTest, EdgesAreOutside) {
  // Left 10, top 20, right 110, bottom 220: x = 11 and x = 109 are inside, 10 and 110 are not.
  PanelEntry e{1, 1, 10, 20, 110, 220};
  struct Case {
    int x, y;
    bool inside;
  } cases[] = {{11, 21, true}, {109, 219, true}, {10, 50, false}, {110, 50, false}, {50, 20, false}, {50, 220, false}};
  for (const Case& c : cases) EXPECT_EQ(e.Contains(c.x, c.y), c.inside) << c.x << "," << c.y;
}

}  // namespace
}  // namespace kv
