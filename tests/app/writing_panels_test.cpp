// The reply boxes and the console in the main window on the headless platform:
// slots shown and followed, the tools, Ctrl + wheel, the border drag; the count, the
// batch, folder and settings buttons.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "ai/article_checks.h"
#include "ai/engine_slot.h"
#include "app/shell_fixture.h"
#include "board/context_menu.h"
#include "board/daily_counter_panel.h"
#include "gfx/painter.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "ui/writing/engine_panel.h"
#include "ui/writing/reply_box.h"

namespace kvtest {
namespace {

class WritingPanelsTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ASSERT_EQ(kv::AllocateSlotTables(W()), 0);
  }
  // A slot of engine 1 with a reply, as the engine would make it.
  static int AddSlot(const std::string& reply, uint8_t state = kv::kSlotFinished) {
    const int i = kv::CreateSlot(E(1), "slot");
    EXPECT_GE(i, 0);
    SetReply(i, reply);
    kv::StoreSlotState(kv::Slot(E(1), i), state);
    return i;
  }
  // What a request worker does: the reply under the engine text lock.
  static void SetReply(int i, const std::string& reply) {
    std::lock_guard<std::mutex> lock(kv::EngineTextLock());
    kv::CopyGbkField(kv::Slot(E(1), i).reply, kv::kSlotReplySize, reply.data(), reply.size());
  }
  void CtrlWheel(int x, int y, int delta) {
    Move(x, y);
    Frame();
    platform_->PushMouse(kv::MouseMsg{x, y, kv::kMouseWheel, kv::kMouseCtrl, delta}, Now());
    Frame();
  }
  void ClickTool(kv::ReplyBox& box, int tool) { Click(box.ToolX(tool) + 8, box.ToolY() + 8); }
};

// ------------------------------------------------------------------ reply boxes

TEST_F(WritingPanelsTest, SwitchingSlotsKeepsEachSlotsTextSize) {
  kv::ReplyBox& box = Window().Reply(1);
  const int a = AddSlot("slot A"), b = AddSlot("slot B");
  box.ShowSlot(a, false);
  Frame();
  ASSERT_NE(box.View(), nullptr);
  EXPECT_EQ(box.View()->SizeLevel(), 0);
  // Ctrl + wheel over the text: the flag travels with the wheel message.
  CtrlWheel(box.ViewX() + 40, box.ViewY() + 40, +120);
  CtrlWheel(box.ViewX() + 40, box.ViewY() + 40, +120);
  EXPECT_EQ(box.View()->SizeLevel(), 4);
  // A plain wheel scrolls and leaves the size alone.
  platform_->PushWheel(box.ViewX() + 40, box.ViewY() + 40, -120, Now());
  Frame();
  EXPECT_EQ(box.View()->SizeLevel(), 4);

  box.ShowSlot(b, true);
  EXPECT_EQ(box.SlotShown(), b);
  EXPECT_EQ(box.View()->Text(), "slot B\n\n\n");
  EXPECT_EQ(box.View()->SizeLevel(), 0);
  box.ShowSlot(a, true);
  EXPECT_EQ(box.View()->Text(), "slot A\n\n\n");
  EXPECT_EQ(box.View()->SizeLevel(), 4);
  EXPECT_EQ(kv::Slot(E(1), a).textSizeLevel, 4);
}

TEST_F(WritingPanelsTest, SizeToolsWalkTheSizesAndStopAtTheEnds) {
  struct Case {
    int level;
    int tool;
    int level2;
    int height;
  };
  const Case cases[] = {
      {9, kv::ReplyBox::kToolLarger, 9, 56},  // already the largest
      {2, kv::ReplyBox::kToolLarger, 0, 20},
      {1, kv::ReplyBox::kToolSmaller, 1, 16},  // already the smallest
      {0, kv::ReplyBox::kToolSmaller, 2, 18},
  };
  kv::ReplyBox& box = Window().Reply(1);
  for (const Case& c : cases) {
    const int i = AddSlot("sized");
    kv::Slot(E(1), i).textSizeLevel = static_cast<uint8_t>(c.level);
    box.ShowSlot(i, false);
    Move(box.ToolX(c.tool) + 8, box.ToolY() + 8);
    Frame();
    Frame();
    EXPECT_TRUE(box.ToolHovered(c.tool));
    ClickTool(box, c.tool);
    EXPECT_EQ(box.View()->SizeLevel(), c.level2) << c.level;
    EXPECT_EQ(box.View()->FontHeight(), c.height) << c.level;
  }
}

TEST_F(WritingPanelsTest, CopyAllPutsTheWholeTextOnTheClipboard) {
  kv::ReplyBox& box = Window().Reply(1);
  EXPECT_EQ(box.CopyAll(), -1);  // no text view yet
  platform_->SetClipboardFromTest("old");
  ClickTool(box, kv::ReplyBox::kToolCopy);
  EXPECT_EQ(platform_->ClipboardText(), "old");  // a box without a view ignores its tools

  box.ShowSlot(AddSlot(""), false);
  ClickTool(box, kv::ReplyBox::kToolCopy);
  EXPECT_EQ(platform_->ClipboardText(), "\n\n\n");  // only the closing line feeds

  const std::string text = kv::Utf8ToGbk("标题\n正文 text");
  box.ShowSlot(AddSlot(text), false);
  EXPECT_EQ(box.CopyAll(), 0);
  EXPECT_EQ(platform_->ClipboardText(), text + "\n\n\n");

  // Keys reach the text view of the front box; a right click asks the box's menu.
  Click(box.ViewX() + 9, box.ViewY() + 15);  // the first cell
  ASSERT_EQ(kv::PanelAt(0), kv::kPanelReply1);
  Type("x");
  EXPECT_EQ(box.View()->Text().substr(0, 1), "x");
  RightClick(box.ViewX() + 30, box.ViewY() + 30);
  EXPECT_EQ(Window().Menu().PanelType(), kv::kPanelReply1);
}

TEST_F(WritingPanelsTest, ANewBoxShowsItsEnginesFirstSlot) {
  AddSlot("welcome");
  kv::ReplyBox& box = Window().Reply(1);
  ASSERT_NE(box.View(), nullptr);
  EXPECT_EQ(box.SlotShown(), 0);
  EXPECT_EQ(box.View()->Text(), "welcome\n\n\n");
  EXPECT_EQ(Window().Reply(2).View(), nullptr);  // engine 2's table is empty
  // The countdown starts from the box's first layout.
  const kv::Countdown& c = box.EngineCountdown();
  EXPECT_EQ(c.durationMs, kv::kPauseMs);
  EXPECT_EQ(c.elapsedMs, 0u);
  EXPECT_EQ(box.BarLength(), box.Width() / 2 + Window().Engine(1).Width() - 5);
}

TEST_F(WritingPanelsTest, BorderDragStaysWithinItsLimits) {
  kv::CMainWindow& w = Window();
  kv::ReplyBox& box = w.Reply(1);
  kv::EnginePanel& panel = w.Engine(1);
  box.ShowSlot(AddSlot("text"), false);
  Frame();
  const int right = box.Right(), panelX = panel.X();
  const int hx = box.HandleX() + 3, hy = box.HandleY() + 60;

  // To the far right: the border stops 60 pixels before the box's right edge.
  Move(hx, hy);
  Frame();
  Press(hx, hy);
  Frame();
  for (int x = hx + 100; x <= kW - 5; x += 150) {
    Move(std::min(x, kW - 5), hy, kv::kMouseLeft);
    Frame();
  }
  Move(kW - 5, hy, kv::kMouseLeft);
  Frame();
  int l = 0, t = 0, r = 0, b = 0;
  ASSERT_TRUE(box.ResizeOutline(&l, &t, &r, &b));
  EXPECT_EQ(l, right - 60);
  EXPECT_EQ(r, right);
  Release(kW - 5, hy);
  Frame();
  EXPECT_FALSE(box.ResizeOutline(&l, &t, &r, &b));
  EXPECT_EQ(box.X(), right - 60);
  EXPECT_EQ(box.Width(), 60);
  EXPECT_EQ(box.Right(), right);
  EXPECT_EQ(panel.Width(), right - 60 - panelX);
  EXPECT_EQ(box.View()->Box().X(), box.ViewX());
  EXPECT_EQ(box.BarLength(), box.Width() / 2 + panel.Width() - 5);
  EXPECT_EQ(kv::PanelTable(kv::kPanelEngine1).right, box.X());

  // And back to the far left: the engine panel keeps its 208 pixels.
  platform_->AdvanceTime(1000);  // not a double click
  const int hx2 = box.HandleX() + 3;
  Move(hx2, hy);
  Frame();
  Press(hx2, hy);
  Frame();
  Move(hx2 - 400, hy, kv::kMouseLeft);
  Frame();
  Move(100, hy, kv::kMouseLeft);
  Frame();
  Release(100, hy);
  Frame();
  EXPECT_EQ(panel.Width(), 208);
  EXPECT_EQ(box.X(), panelX + 208);
  EXPECT_EQ(box.Right(), right);
}

TEST_F(WritingPanelsTest, FollowsTheStreamingSlotAndShowsItAgainWhenReselected) {
  kv::ReplyBox& box = Window().Reply(1);
  const int done = AddSlot("finished article");
  const int running = AddSlot("", kv::kSlotRunning);
  box.ShowSlot(running, false);
  EXPECT_EQ(box.View()->Text(), "\n\n\n");
  SetReply(running, "first piece");
  box.FollowSlot();
  EXPECT_EQ(box.View()->Text(), "first piece\n\n\n");

  // Another slot is selected; the stream goes on without the box.
  box.ShowSlot(done, true);
  EXPECT_EQ(box.View()->Text(), "finished article\n\n\n");
  EXPECT_STREQ(kv::Slot(E(1), running).reply, "first piece");  // not cut by the store back
  SetReply(running, "first piece, second piece");
  box.FollowSlot();  // follows the slot it shows: the finished one stays
  EXPECT_EQ(box.View()->Text(), "finished article\n\n\n");

  // Reselected: everything received so far.
  box.ShowSlot(running, true);
  EXPECT_EQ(box.View()->Text(), "first piece, second piece\n\n\n");
  EXPECT_STREQ(kv::Slot(E(1), done).reply, "finished article") << "nothing was edited: the reply stays as written";
  Frame();

  // The slot shown moves away (a slot before it is deleted): its text never goes
  // back into the slot that takes its place.
  box.ShowSlot(running, true);
  ASSERT_EQ(kv::DeleteSlot(E(1), done), 0);
  box.FollowSlot();
  EXPECT_EQ(box.View()->Text(), "first piece, second piece\n\n\n");
  const int other = AddSlot("another article");
  (void)other;
  box.ShowSlot(0, true);
  EXPECT_STREQ(kv::Slot(E(1), 1).reply, "another article");
  EXPECT_EQ(box.View()->Text(), "first piece, second piece\n\n\n");

  // A slot index the table does not hold shows nothing and keeps the tools idle.
  box.ShowSlot(kv::SlotCount(E(1)), true);
  EXPECT_EQ(box.View(), nullptr);
  box.FollowSlot();
  EXPECT_EQ(box.CopyAll(), -1);
}

TEST_F(WritingPanelsTest, ReplyBoxDrawsToolsCountAndTitleStrip) {
  kv::ReplyBox& box = Window().Reply(1);
  std::string text;
  for (int i = 0; i < 1000; ++i) text += kv::Utf8ToGbk("字");
  box.ShowSlot(AddSlot(text), false);
  Move(box.ToolX(kv::ReplyBox::kToolCopy) + 8, box.ToolY() + 8);
  Frames(3);
  EXPECT_EQ(box.View()->CountLabel(), "1000.0 " + kv::Utf8ToGbk("字"));
  const kv::PresentedImage img = platform_->Presented();
  // Something is drawn left of x + width - 20 on the count's line, and the
  // copy tool's tooltip under the tool.
  int inked = 0;
  const int cy = box.CountY();
  for (int y = cy; y < cy + 12; ++y)
    for (int x = box.Right() - 90; x < box.Right() - 20; ++x) inked += (img.At(x, y) & 0xFFFFFF) < 0x808080;
  EXPECT_GT(inked, 10);
  EXPECT_NE(img.At(box.ToolX(kv::ReplyBox::kToolCopy) + 30, box.ToolY() + 38), 0xFFFFFFFFu);
  platform_->WritePresentedPng(PngPath("reply_box"));
}

// ------------------------------------------------------------------ the console

TEST_F(WritingPanelsTest, CountMovesItsUnitByTheWidthOfTheNumber) {
  kv::DailyCounterPanel& daily = Window().Daily();
  Frame();
  const int unit0 = daily.UnitX();
  W().dailyCount = 1234;
  Frame();
  kv::Image probe(1, 1, 0);
  kv::Painter p(&probe);
  p.SetFont(80, 0, "Franklin Gothic Demi");
  EXPECT_EQ(daily.UnitX() - unit0, p.TextWidth("1234") - p.TextWidth("0"));
  EXPECT_GT(daily.UnitX(), unit0);
  EXPECT_EQ(unit0, daily.X() + 31 + 80 + p.TextWidth("0") + 5);
}

TEST_F(WritingPanelsTest, SetAsideCountsStandUnderTheCountAndOpenTheirSubfolders) {
  kv::DailyCounterPanel& daily = Window().Daily();
  const std::string day = daily.DayFolder();
  ASSERT_FALSE(day.empty());
  const size_t slash = day.find_last_of('/');
  // Two near-copies and one article to review are already in today's subfolders.
  for (const char* file : {"重复/1000_0001.txt", "重复/1001_0002.txt", "待审/1002_0003.txt"}) {
    const std::string path = day + "/" + kv::Utf8ToGbk(file);
    kv::MakeFolder(path.substr(0, path.find_last_of('/')));
    ASSERT_EQ(kv::WriteFileNew(path, "x", 1), kv::kIoOk);
  }
  kv::Guard().Configure(kv::ArticleCheckSettings(), {});
  kv::Guard().OpenDay(day.substr(0, slash), std::stoi(day.substr(slash + 1)), {});
  // The article to review had no index: it was rebuilt, and the console says so.
  EXPECT_EQ(kv::GbkToUtf8(kv::Guard().LastNotice()),
            "查重索引缺失，已从文章重建：" + day.substr(slash + 1) + "（1 篇）");
  Frame();
  platform_->WritePresentedPng(PngPath("console_set_aside"));
  // Glyph pixels are blended with the panel fill: amber ones are much redder than
  // blue, grey ones neutral and darker than the fill.
  enum Ink { amber, grey };
  auto inked = [&](int shelf, Ink ink) {
    const kv::DailyCounterPanel::Rect r = daily.ShelfRect(shelf);
    int n = 0;
    for (int y = r.y; y < r.y + r.h; ++y)
      for (int x = r.x; x < r.x + r.w; ++x) {
        const uint32_t px = platform_->Presented().At(x, y);
        const int red = (px >> 16) & 0xFF, blue = px & 0xFF;
        n += ink == amber ? red - blue > 80 : (std::abs(red - blue) < 16 && red < 0xC8);
      }
    return n;
  };
  EXPECT_GT(inked(0, amber), 10) << "重复 2";
  EXPECT_GT(inked(1, grey), 10) << "未完成 0";
  EXPECT_EQ(inked(1, amber), 0);
  EXPECT_GT(inked(2, amber), 10) << "待审 1";
  const kv::DailyCounterPanel::Rect review = daily.ShelfRect(2);
  Click(review.x + review.w / 2, review.y + review.h / 2);
  ASSERT_FALSE(platform_->ShellOpens().empty());
  EXPECT_EQ(platform_->ShellOpens().back(), day + "/" + kv::Utf8ToGbk("待审"));
  const kv::DailyCounterPanel::Rect unfinished = daily.ShelfRect(1);
  platform_->AdvanceTime(1000);  // not a double click
  Click(unfinished.x + 2, unfinished.y + 2);
  EXPECT_EQ(platform_->ShellOpens().back(), day + "/" + kv::Utf8ToGbk("未完成"));
  EXPECT_TRUE(kv::FolderExists(platform_->ShellOpens().back())) << "an empty shelf opens as an empty folder";
}

TEST_F(WritingPanelsTest, StopKeepsTheStopImageUntilEngineOneIsIdle) {
  kv::DailyCounterPanel& daily = Window().Daily();
  bool idle = true;
  daily.engine1Idle = [&idle] { return idle; };
  const int bx = daily.BatchButtonX(), by = daily.BatchButtonY();
  auto buttonRed = [&] {
    Move(200, 600);  // away from the button: full opacity
    Frames(2);
    const uint32_t px = platform_->Presented().At(bx + 4, by + 9);
    return ((px >> 16) & 0xFF) > ((px >> 8) & 0xFF);
  };
  EXPECT_FALSE(buttonRed());  // start image

  Click(bx + 5, by + 5);
  EXPECT_EQ(W().batchRequest, 0);
  EXPECT_EQ(daily.BatchRunning(), 1);
  EXPECT_TRUE(buttonRed());  // stop image

  idle = false;                  // engine 1 is writing an article
  platform_->AdvanceTime(1000);  // a second click, not a double click
  Click(bx + 5, by + 5);
  EXPECT_EQ(W().batchRequest, -1);
  EXPECT_EQ(daily.BatchRunning(), 1);
  EXPECT_TRUE(buttonRed());
  Frames(5);
  EXPECT_TRUE(buttonRed());

  idle = true;  // its article is finished
  EXPECT_FALSE(buttonRed());
  EXPECT_EQ(daily.BatchRunning(), 0);
  EXPECT_EQ(W().batchRequest, -1);
}

TEST_F(WritingPanelsTest, WheelAndDoubleClickOnTheConsoleFireNothing) {
  kv::DailyCounterPanel& daily = Window().Daily();
  const int bx = daily.BatchButtonX() + 5, by = daily.BatchButtonY() + 5;
  Move(bx, by);
  Frame();
  platform_->PushWheel(bx, by, 120, Now());
  platform_->PushWheel(bx, by, -240, Now());
  Frames(2);
  EXPECT_EQ(W().batchRequest, -1);
  EXPECT_EQ(daily.BatchRunning(), 0);
  EXPECT_EQ(W().dailyCount, 0);

  // The double click's second press runs the panel's mouse operation as a hover.
  kv::Input().released = 1;
  kv::Input().pressTarget = kv::kPanelDaily;
  daily.DoubleClick(bx, by, true);
  EXPECT_TRUE(daily.BatchHovered());
  EXPECT_EQ(W().batchRequest, -1);
  daily.DoubleClick(daily.FolderButtonX() + 5, daily.FolderButtonY() + 5, true);
  EXPECT_TRUE(platform_->ShellOpens().empty());
}

TEST_F(WritingPanelsTest, ADoubleClickOnTheBatchButtonLeavesItStarted) {
  // Through the real input path: the first click starts batch writing; the second
  // press, within 0.3 s, is a double click, and its release is no click of its own.
  kv::DailyCounterPanel& daily = Window().Daily();
  const int bx = daily.BatchButtonX() + 5, by = daily.BatchButtonY() + 5;
  Move(bx, by);
  Frame();
  Press(bx, by);
  Frame();
  Release(bx, by);
  Frame();
  Press(bx, by);
  Frame();
  Release(bx, by);
  Frames(3);
  ASSERT_LT(kv::Input().clickInterval, 0.3);
  EXPECT_EQ(W().batchRequest, 0);
  EXPECT_EQ(daily.BatchRunning(), 1);
  // A click a moment later stops it as usual.
  platform_->AdvanceTime(1000);
  Click(bx, by);
  EXPECT_EQ(W().batchRequest, -1);
}

TEST_F(WritingPanelsTest, FolderSettingsAndLimitLine) {
  kv::CMainWindow& w = Window();
  kv::DailyCounterPanel& daily = w.Daily();
  Frame();
  EXPECT_FALSE(daily.TitleBlack());  // grey until the pointer comes over the panel

  // The folder button opens the day's folder through the platform.
  Click(daily.FolderButtonX() + 5, daily.FolderButtonY() + 5);
  EXPECT_TRUE(daily.TitleBlack());
  ASSERT_EQ(platform_->ShellOpens().size(), 1u);
  EXPECT_EQ(platform_->ShellOpens()[0], dir_ + "text/20240304");
  EXPECT_EQ(daily.DayFolder(), dir_ + "text/20240304");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "text/20240304"));

  // Settings: hovered, then the settings menu below the button.
  Move(20, 20);
  Frames(2);
  EXPECT_EQ(daily.SettingsState(), 1);
  platform_->AdvanceTime(1000);  // not the second press of a double click
  Click(20, 20);
  EXPECT_EQ(w.Menu().PanelType(), kv::kHitTopBar);
  EXPECT_TRUE(w.Menu().IsOpen());
  EXPECT_EQ(w.Menu().Left(), 10);  // just below the button
  EXPECT_EQ(w.Menu().Top(), 34);
  w.Menu().Close();

  // A right click on the limit line asks the menu of the console.
  RightClick(daily.X() + 60, daily.LimitLineY() + 8);
  EXPECT_EQ(w.Menu().PanelType(), kv::kPanelDaily);
  EXPECT_EQ(w.Menu().Left(), daily.X() + 60);
}

// The day moves on at midnight: the count starts again from the first article of
// the new day, and the folder button opens the new day's folder.
TEST_F(WritingPanelsTest, AtMidnightTheCountRestartsAndTheFolderButtonFollows) {
  kv::DailyCounterPanel& daily = Window().Daily();
  Frame();
  W().dailyCount = 12;
  EXPECT_EQ(daily.DayFolder(), dir_ + "text/20240304");
  // 09:05 on 4 March: to 23:59:59, nothing changes.
  platform_->AdvanceTime((14 * 3600 + 54 * 60 + 59) * 1000ull);
  Frame();
  EXPECT_EQ(W().dailyCount, 12);
  EXPECT_EQ(daily.DayFolder(), dir_ + "text/20240304");
  platform_->AdvanceTime(2000);  // 00:00:01 on 5 March
  Frame();
  EXPECT_EQ(W().dailyCount, 0);
  EXPECT_EQ(daily.DayFolder(), dir_ + "text/20240305");
  platform_->AdvanceTime(1000);
  Click(daily.FolderButtonX() + 5, daily.FolderButtonY() + 5);
  ASSERT_FALSE(platform_->ShellOpens().empty());
  EXPECT_EQ(platform_->ShellOpens().back(), dir_ + "text/20240305");
  W().dailyCount = 3;
  Frames(3);
  EXPECT_EQ(W().dailyCount, 3) << "the same day: the count stays";
}

TEST_F(WritingPanelsTest, ConsoleDragsByItsTopAndOnlyThere) {
  kv::DailyCounterPanel& daily = Window().Daily();
  Frame();
  // A press below the top 60 pixels does not move the panel.
  Move(200, 300);
  Frame();
  Press(200, 300);
  Frame();
  Move(240, 330, kv::kMouseLeft);
  Frame();
  Release(240, 330);
  Frame();
  EXPECT_EQ(daily.X(), 0);
  EXPECT_EQ(daily.Y(), 1);
  // In the top strip (clear of the settings button) it follows the pointer.
  platform_->AdvanceTime(1000);  // not a double click
  Move(200, 40);
  Frame();
  Press(200, 40);
  Frame();
  Move(230, 60, kv::kMouseLeft);
  Frame();
  Release(230, 60);
  Frame();
  EXPECT_EQ(daily.X(), 30);
  EXPECT_EQ(daily.Y(), 21);
  EXPECT_EQ(daily.ListTop(), 21 + 148);
  EXPECT_EQ(kv::PanelTable(kv::kPanelDaily).left, 30);
}

}  // namespace
}  // namespace kvtest
