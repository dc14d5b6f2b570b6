// Both engines in the main window on the headless platform, writing against the
// local chat service on 127.0.0.1 with real libcurl: batch writing, the slot
// lists, the clear button, stopping, failed requests with their wait, the full
// table, and closing the window while requests stream.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "ai/article_file.h"
#include "ai/chat_channel.h"
#include "ai/daily_limits.h"
#include "ai/engine_cycle.h"
#include "ai/engine_slot.h"
#include "ai/key_pool.h"
#include "ai/near_copy_store.h"
#include "ai/service_settings.h"
#include "ai/usage_meter.h"
#include "ai/writing_state.h"
#include "ai/writing_step.h"
#include "app/about_box.h"
#include "board/context_menu.h"
#include "board/daily_counter_panel.h"
#include "gfx/painter.h"
#include "local_chat_service.h"
#include "platform/clock.h"
#include "platform/secret_store.h"
#include "shell_fixture.h"
#include "storage/config.h"
#include "support/chinese_corpus.h"
#include "ui/boxes/dialog_box.h"
#include "ui/boxes/service_box.h"
#include "ui/writing/engine_panel.h"
#include "ui/writing/reply_box.h"
#include "ui/writing/writing_wizard.h"

namespace kv {
namespace {

using kvtest::E;
using kvtest::W;

namespace fs = std::filesystem;
using kvtest::ServiceScript;

std::string U(const std::string& gbk) { return GbkToUtf8(gbk); }

class EnginesTest : public kvtest::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(InitNetwork(), 0);
    ASSERT_EQ(AllocateSlotTables(W()), 0);
    CreateWelcomeSlots(W(), "feedback@example.com", "www.example.com");
    Config().dailyTarget = 0;  // no daily limit unless a test sets one
    ASSERT_TRUE(service_.Start());
    ServiceSettings s;
    s.url = service_.Url();
    s.keys = {"test-key"};
    s.connectTimeoutSeconds = 3;
    s.stallTimeoutSeconds = 5;
    SetServiceSettings(s);
    Window();
  }

  void TearDown() override {
    StopRequests(W());  // the workers end before the service goes
    service_.Stop();
    ShellTest::TearDown();
  }

  // Frames with a little real time between them, so the workers get on, until
  // `done` holds (false when it never did).
  template <typename F>
  bool FramesUntil(F done, int maxFrames = 6000) {
    for (int i = 0; i < maxFrames; ++i) {
      if (done()) return true;
      Frame();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return done();
  }

  // The finished articles: the .txt files of the day folders (not the set-aside
  // subfolders, not the near-copy index).
  std::vector<fs::path> ArticleFiles() {
    std::vector<fs::path> out;
    for (auto& d : fs::directory_iterator(dir_ + "text"))
      if (d.is_directory())
        for (auto& f : fs::directory_iterator(d.path()))
          if (f.is_regular_file() && f.path().extension() == ".txt") out.push_back(f.path());
    return out;
  }

  static int FinishedArticles(int e) {
    int n = 0;
    for (int i = 0; i < SlotCount(E(e)); ++i)
      if (LoadSlotState(Slot(E(e), i)) == kSlotFinished && !(SlotMarks(E(e), i) & (kSlotMarkWelcome | kSlotMarkFailed)))
        ++n;
    return n;
  }

  static bool Idle(int e) { return EngineChannelFree(E(e)); }

  // The headless clock moves on to a second past the next midnight.
  void ToNextDay() {
    const LocalTime t = platform_->Now();
    const uint64_t left = (86400ull - (t.hour * 3600 + t.minute * 60 + t.second)) * 1000 - t.millisecond;
    platform_->AdvanceTime(left + 1000);
  }

  uint32_t Pixel(int x, int y) { return Window().Canvas().Pixels()[y * Window().Canvas().Pitch() + x]; }

  // Where the countdown bar's fill ends (its right end) and its row.
  int BarEnd(int e) {
    EnginePanel& p = Window().Engine(e);
    return p.X() + p.Width() - 5 + Window().Reply(e).Width() / 2;
  }
  int BarY(int e) { return Window().Reply(e).Y() + 51; }

  // Each engine's articles: "<engine>号文章<n>" as the first line, then a body of
  // its own (long enough to be an article, distinct from every other).
  static ServiceScript Article(const kvtest::ReceivedRequest& r, int pieceDelayMs) {
    static std::atomic<int> serial{0};
    const bool two = r.body.find("补充的材料") != std::string::npos;
    const int n = ++serial;
    std::mt19937 rng(static_cast<uint32_t>(n));
    ServiceScript s;
    s.body = kvtest::SseStream({std::string(two ? "二" : "一") + "号文章" + std::to_string(n), "\n正文。",
                                GbkToUtf8(kvtest::CorpusGbk(kvtest::CorpusArticle(rng, 110)))});
    s.pieceSize = 16;
    s.pieceDelayMs = pieceDelayMs;
    return s;
  }

  kvtest::LocalChatService service_;
};

TEST_F(EnginesTest, BatchWritingFillsBothListsAndTheDayFolder) {
  service_.SetScriptFunction([](const kvtest::ReceivedRequest& r) { return Article(r, 1); });
  // Nothing starts while batch writing is off.
  Frames(120);
  EXPECT_EQ(service_.RequestCount(), 0u);
  EXPECT_EQ(SlotCount(E(1)), 1);

  SetBatchWriting(W(), true);
  // The countdown runs out first: no request in the first frames.
  Frames(30);
  EXPECT_EQ(service_.RequestCount(), 0u);
  EXPECT_EQ(Pixel(BarEnd(1) - 1, BarY(1)), 0xFFDCE4EBu) << "the pause runs out under the header";
  ASSERT_TRUE(FramesUntil([] { return FinishedArticles(1) >= 2 && FinishedArticles(2) >= 2; }));
  SetBatchWriting(W(), false);
  ASSERT_TRUE(FramesUntil([] { return Idle(1) && Idle(2); }));
  Frames(120);  // no more articles start

  int articles = 0;
  for (int e = 1; e <= 2; ++e) {
    SCOPED_TRACE(e);
    EXPECT_EQ(U(Slot(E(e), 0).title), e == 1 ? "欢迎您使用！" : "墨隼特性");
    for (int i = 1; i < SlotCount(E(e)); ++i) {
      const std::string title = U(Slot(E(e), i).title);
      EXPECT_EQ(title.rfind(e == 1 ? "一号文章" : "二号文章", 0), 0u) << title;
      EXPECT_EQ(U(CopySlotReply(W(), E(e), i)).rfind(title + "\n正文。", 0), 0u);
      EXPECT_EQ(LoadSlotState(Slot(E(e), i)), kSlotFinished);
      ++articles;
    }
    EXPECT_EQ(E(e).cycle.selectedSlot, SlotCount(E(e)) - 1) << "a new slot is selected";
    EXPECT_EQ(Window().Reply(e).SlotShown(), SlotCount(E(e)) - 1) << "and shown in the reply box";
    EXPECT_TRUE(Window().Reply(e).IsOpen());
  }
  EXPECT_EQ(W().dailyCount, articles) << "once per article";
  EXPECT_EQ(ArticleFiles().size(), static_cast<size_t>(articles)) << "one file per article";
  EXPECT_EQ(service_.RequestCount(), static_cast<size_t>(articles));
}

TEST_F(EnginesTest, StoppingDuringARequestFinishesAndSavesItOnly) {
  service_.SetScriptFunction([](const kvtest::ReceivedRequest& r) { return Article(r, 40); });
  SetBatchWriting(W(), true);
  ASSERT_TRUE(FramesUntil([] { return E(1).channel.status.load() == kChannelReceiving; }));
  // While it streams, the slot shows its waiting dots.
  const int running = E(1).cycle.runningSlot;
  ASSERT_EQ(running, 1);
  EXPECT_EQ(U(Slot(E(1), running).title), "新内容：1");
  Frame();
  const int row = running - Window().Engine(1).Scroll().firstRow;
  const int dotY = Window().Engine(1).RowTop(row) + 14;
  bool dots = false;
  for (int k = 0; k < 3; ++k) dots |= Pixel(358 + 160 + 8 * k + 3, dotY + 3) != Pixel(358 + 150, dotY + 3);
  EXPECT_TRUE(dots);
  // They run: one step every 7 frames.
  const uint32_t first = Pixel(358 + 163, dotY + 3);
  Frames(7);
  if (LoadSlotState(Slot(E(1), running)) == kSlotRunning) {
    EXPECT_NE(Pixel(358 + 163, dotY + 3), first);
  }

  SetBatchWriting(W(), false);
  ASSERT_TRUE(FramesUntil([] { return Idle(1) && Idle(2); }));
  Frames(200);
  const int slots1 = SlotCount(E(1)), slots2 = SlotCount(E(2));
  EXPECT_LE(slots1, 2);
  EXPECT_LE(slots2, 2);
  EXPECT_EQ(U(Slot(E(1), 1).title).rfind("一号文章", 0), 0u) << "the request completed";
  EXPECT_EQ(W().dailyCount, slots1 + slots2 - 2);
  EXPECT_EQ(ArticleFiles().size(), static_cast<size_t>(slots1 + slots2 - 2)) << "and was saved";
}

TEST_F(EnginesTest, ClearButtonIgnoredWhileBusyEmptiesTheListWhenFree) {
  service_.SetScriptFunction([](const kvtest::ReceivedRequest& r) { return Article(r, 30); });
  SetBatchWriting(W(), true);
  ASSERT_TRUE(FramesUntil([] { return E(1).channel.status.load() == kChannelReceiving; }));
  SetBatchWriting(W(), false);
  // The count is the day's kept articles on disk: the running ones add to it.
  const int busy = W().dailyCount;
  EnginePanel& p1 = Window().Engine(1);
  Click(p1.ClearButtonX() + 10, p1.ClearButtonY() + 10);
  EXPECT_EQ(SlotCount(E(1)), 2) << "busy: nothing happens";
  EXPECT_EQ(W().dailyCount, busy);

  ASSERT_TRUE(FramesUntil([] { return Idle(1) && Idle(2); }));
  Frames(10);
  const int before = W().dailyCount;
  EXPECT_GT(before, busy);
  Move(p1.ClearButtonX() + 10, p1.ClearButtonY() + 10);
  Frame();
  Frame();
  EXPECT_TRUE(p1.ClearHovered());
  Click(p1.ClearButtonX() + 10, p1.ClearButtonY() + 10);
  EXPECT_EQ(SlotCount(E(1)), 0);
  EXPECT_EQ(W().dailyCount, before) << "the list is cleared, not the day: the count stays";
  EXPECT_EQ(E(1).cycle.selectedSlot, -1);
  EXPECT_FALSE(Window().Reply(1).IsOpen()) << "the reply box closes";
  EXPECT_GE(SlotCount(E(2)), 1) << "the other engine keeps its list";

  // Free with an empty list: nothing to clear, and the count stays all the same.
  Frames(10);
  Click(p1.ClearButtonX() + 10, p1.ClearButtonY() + 10);
  EXPECT_EQ(SlotCount(E(1)), 0);
  EXPECT_EQ(W().dailyCount, before);
}

TEST_F(EnginesTest, RejectedKeyGivesFailedSlotsAndAVisibleWait) {
  ServiceScript s;
  s.status = 401;
  s.body = kvtest::ErrorBody("Incorrect API key provided");
  service_.SetScript(s);
  SetBatchWriting(W(), true);
  ASSERT_TRUE(FramesUntil([] { return SlotCount(E(1)) == 2 && SlotCount(E(2)) == 2 && Idle(1) && Idle(2); }));
  Frames(3);
  // Both engines start together: the one whose request the service refused first
  // shows the service's answer; the other may already find the key set aside.
  int refused = 0;
  for (int e = 1; e <= 2; ++e) {
    SCOPED_TRACE(e);
    const std::string title = U(Slot(E(e), 1).title);
    const std::string reply = U(CopySlotReply(W(), E(e), 1));
    if (title == "请求失败：HTTP 401") {
      ++refused;
      EXPECT_EQ(reply.rfind("Incorrect API key provided", 0), 0u) << reply;
    } else {
      EXPECT_EQ(title, "请求失败：没有可用的密钥");
    }
    EXPECT_NE(reply.find("服务拒绝了此密钥（HTTP 401）"), std::string::npos) << reply;
    EXPECT_TRUE(SlotMarks(E(e), 1) & kSlotMarkFailed);
    EXPECT_NE(reply.find("5 秒后"), std::string::npos) << reply;
    EXPECT_GT(EngineWaitRemainingMs(E(e), EngineClockMs()), 0u);
  }
  EXPECT_GE(refused, 1);
  EXPECT_EQ(W().dailyCount, 0);
  EXPECT_TRUE(ArticleFiles().empty());
  // The failed row is drawn in its own colour, not the list's text colour.
  Frame();
  bool red = false;
  const int top = Window().Engine(1).RowTop(1 - Window().Engine(1).Scroll().firstRow);
  for (int y = top + 6; y < top + 33 && !red; ++y)
    for (int x = 358 + 22; x < 358 + 150 && !red; ++x) {
      const uint32_t c = Pixel(x, y);
      red = ((c >> 16) & 0xFF) > 0xB0 && ((c >> 8) & 0xFF) < 0x60 && (c & 0xFF) < 0x60;
    }
  EXPECT_TRUE(red);
  // The wait runs out on the bar in its own colour, and no request goes out before
  // it ends (5 s of the virtual clock: 150 frames at 30 fps).
  EXPECT_EQ(Pixel(BarEnd(1) - 1, BarY(1)), 0xFFE9A9A9u);
  const size_t requests = service_.RequestCount();
  Frames(100);
  EXPECT_EQ(service_.RequestCount(), requests);
  ASSERT_TRUE(FramesUntil([] { return SlotCount(E(1)) == 3 && Idle(1); }));
  // The refused key is set aside until the settings change: no request goes out,
  // and the row says why for each key, never showing the key.
  EXPECT_EQ(U(Slot(E(1), 2).title), "请求失败：没有可用的密钥");
  const std::string why = U(CopySlotReply(W(), E(1), 2));
  EXPECT_NE(why.find("密钥 1（********，指纹 " + KeyFingerprint("test-key") + "）：服务拒绝了此密钥（HTTP 401）"),
            std::string::npos)
      << why;
  EXPECT_EQ(why.find("test-key"), std::string::npos);
  EXPECT_EQ(service_.RequestCount(), requests);
  EXPECT_NE(why.find("10 秒后"), std::string::npos) << "the wait doubles";
}

TEST_F(EnginesTest, NoServiceSaysWhatToSetAndWhere) {
  SetServiceSettings(ServiceSettings());
  SetBatchWriting(W(), true);
  ASSERT_TRUE(FramesUntil([] { return SlotCount(E(1)) == 2 && Idle(1); }));
  const std::string reply = U(CopySlotReply(W(), E(1), 1));
  EXPECT_EQ(U(Slot(E(1), 1).title), "请求失败：未设置服务地址");
  for (const char* part : {"service.cfg", "KORVALIN_API_URL", "KORVALIN_API_KEY"})
    EXPECT_NE(reply.find(part), std::string::npos) << part;
  EXPECT_EQ(service_.RequestCount(), 0u);
}

TEST_F(EnginesTest, FullTableKeepsWritingAndShowsTheNewSlot) {
  service_.SetScriptFunction([](const kvtest::ReceivedRequest& r) { return Article(r, 0); });
  for (int i = 1; i < kSlotsPerEngine; ++i)
    StoreSlotState(Slot(E(1), CreateSlot(E(1), ("old" + std::to_string(i)).c_str())), kSlotFinished);
  E(1).cycle.selectedSlot = 500;
  Window().Engine(1).LayoutList();
  SetBatchWriting(W(), true);
  ASSERT_TRUE(FramesUntil([] { return std::string(Slot(E(1), 999).title).rfind("old", 0) != 0 && Idle(1); }));
  SetBatchWriting(W(), false);
  ASSERT_TRUE(FramesUntil([] { return Idle(1) && Idle(2); }));
  EXPECT_EQ(SlotCount(E(1)), 1000);
  EXPECT_EQ(U(Slot(E(1), 0).title), "欢迎您使用！");
  EXPECT_STREQ(Slot(E(1), 1).title, "old2") << "the oldest article made room";
  EXPECT_EQ(U(Slot(E(1), 999).title).rfind("一号文章", 0), 0u);
  EXPECT_EQ(E(1).cycle.selectedSlot, 999);
  const SlotListScroll& s = Window().Engine(1).Scroll();
  EXPECT_GE(999, s.firstRow);
  EXPECT_LT(999, s.firstRow + s.visibleRows) << "the new slot is in view";
}

TEST_F(EnginesTest, ListScrollsByWheelAndThumbWithItsLayoutRules) {
  for (int i = 1; i < 200; ++i) ASSERT_GE(CreateSlot(E(1), ("s" + std::to_string(i)).c_str()), 0);
  EnginePanel& p = Window().Engine(1);
  E(1).cycle.selectedSlot = 0;
  p.LayoutList();
  const SlotListScroll& s = p.Scroll();
  // 1280 x 800: list height 800 - 160 - 115 = 525, 13 rows, track 490.
  EXPECT_EQ(s.visibleRows, 13);
  EXPECT_EQ(s.trackHeight, 490);
  EXPECT_EQ(s.thumbHeight, static_cast<int>(490 / (200.0 / 13)));
  EXPECT_EQ(s.rowStep, 490 / 200);
  EXPECT_EQ(s.firstRow, 0);

  Move(400, 400);
  Frame();
  platform_->PushWheel(400, 400, -120, Now());
  Frame();
  platform_->PushWheel(400, 400, -120, Now());
  Frame();
  EXPECT_EQ(s.firstRow, 2);
  EXPECT_EQ(s.thumbPos, 2 * s.rowStep);
  platform_->PushWheel(400, 400, 120, Now());
  Frame();
  EXPECT_EQ(s.firstRow, 1);

  // Thumb drag: 10 row steps down moves 10 rows.
  const int tx = p.ScrollBarX() + 5, ty = p.ThumbTop() + 3;
  Move(tx, ty);
  Frame();
  Press(tx, ty);
  Frame();
  Move(tx, ty + 10 * s.rowStep + 1);
  Frame();
  Release(tx, ty + 10 * s.rowStep + 1);
  Frame();
  Frame();
  EXPECT_EQ(s.firstRow, 11);
  EXPECT_EQ(s.thumbPos, 11 * s.rowStep);
  EXPECT_EQ(E(1).cycle.selectedSlot, 0) << "a thumb drag selects nothing";

  // Dragged far below: the last rows, the thumb at its lowest. (Presses are kept
  // apart, or the second would be a double click.)
  platform_->AdvanceTime(400);
  Frame();
  Move(tx, p.ThumbTop() + 3);
  Frame();
  Press(tx, p.ThumbTop() + 3);
  Frame();
  Move(tx, 790);
  Frame();
  Release(tx, 790);
  Frame();
  EXPECT_EQ(s.firstRow, 200 - 13);
  EXPECT_EQ(s.thumbPos, s.trackHeight - s.thumbHeight);

  // A click on a row selects it and shows it with store back.
  platform_->AdvanceTime(400);
  Frame();
  Click(400, p.RowTop(2) + 10);
  EXPECT_EQ(E(1).cycle.selectedSlot, 200 - 13 + 2);
  EXPECT_EQ(Window().Reply(1).SlotShown(), 200 - 13 + 2);
  Move(400, p.RowTop(4) + 10);
  Frame();
  EXPECT_EQ(p.HoveredSlot(), 200 - 13 + 4);
}

TEST_F(EnginesTest, PanelDragByItsTopMovesThePanelAndItsReplyBox) {
  EnginePanel& p = Window().Engine(1);
  Move(450, 175);
  Frame();
  Press(450, 175);
  Frame();
  Move(480, 195);
  Frame();
  Release(480, 195);
  Frame();
  Frame();
  EXPECT_EQ(p.X(), 388);
  EXPECT_EQ(p.Y(), 180);
  EXPECT_EQ(PanelTable(kPanelEngine1).left, 388);
  EXPECT_EQ(p.ListHeight(), kH - 180 - 115) << "laid out at its new place";
  EXPECT_EQ(Window().Reply(1).X(), 388 + p.Width()) << "the reply box stays beside it";
  EXPECT_EQ(E(1).cycle.selectedSlot, 0) << "the release is no click on a row";
}

TEST_F(EnginesTest, SelectionFollowsTheStreamAgainWhenReselected) {
  service_.SetScriptFunction([](const kvtest::ReceivedRequest& r) { return Article(r, 40); });
  SetBatchWriting(W(), true);
  ASSERT_TRUE(FramesUntil([] { return E(1).channel.status.load() == kChannelReceiving; }));
  SetBatchWriting(W(), false);
  EnginePanel& p = Window().Engine(1);
  Click(400, p.RowTop(0) + 10);
  EXPECT_EQ(E(1).cycle.selectedSlot, 0);
  EXPECT_EQ(Window().Reply(1).SlotShown(), 0) << "the box shows the selection, not the stream";
  Frames(10);
  Click(400, p.RowTop(1) + 10);
  EXPECT_EQ(Window().Reply(1).SlotShown(), 1) << "back on the stream";
  ASSERT_TRUE(FramesUntil([] { return Idle(1) && Idle(2); }));
}

TEST_F(EnginesTest, MenuDeleteRefusesTheRunningSlotAndKeepsTheOthersInStep) {
  service_.SetScriptFunction([](const kvtest::ReceivedRequest& r) { return Article(r, 40); });
  for (const char* t : {"a", "b"}) StoreSlotState(Slot(E(1), CreateSlot(E(1), t)), kSlotFinished);
  SetBatchWriting(W(), true);
  ASSERT_TRUE(FramesUntil([] { return E(1).channel.status.load() == kChannelReceiving; }));
  SetBatchWriting(W(), false);
  EnginePanel& p = Window().Engine(1);
  EXPECT_EQ(p.DeleteSlotFromMenu(3), -1) << "its request runs";
  EXPECT_EQ(SlotCount(E(1)), 4);
  EXPECT_EQ(p.DeleteSlotFromMenu(1), 0);
  EXPECT_EQ(SlotCount(E(1)), 3);
  EXPECT_EQ(E(1).cycle.runningSlot, 2) << "the running slot moved with its article";
  EXPECT_EQ(E(1).cycle.selectedSlot, 0);
  EXPECT_EQ(Window().Reply(1).SlotShown(), 0);
  ASSERT_TRUE(FramesUntil([] { return Idle(1) && Idle(2); }));
  EXPECT_EQ(U(Slot(E(1), 2).title).rfind("一号文章", 0), 0u);
  EXPECT_STREQ(Slot(E(1), 1).title, "b");
}

// Writing goes on until the batch button stops it, whatever is shown or open.
TEST_F(EnginesTest, WritingGoesOnWhateverIsShown) {
  service_.SetScriptFunction([](const kvtest::ReceivedRequest& r) { return Article(r, 1); });
  struct Case {
    const char* name;
    std::function<void()> show, hide;
  };
  CMainWindow& w = Window();
  const Case cases[] = {
      {"lock screen", [&] { w.Lock(); },
       [&] {
         w.Box().Close();
         w.Unlock();
       }},
      {"wizard", [] { App().viewMode = 0; }, [] { App().viewMode = 1; }},
      {"settings menu", [&] { w.Menu().OpenMenu(-2, 10, 40, -1); }, [&] { w.Menu().Close(); }},
      {"window-size box", [&] { w.Box().OpenBox(kBoxWindowSize, 0, 0); }, [&] { w.Box().Close(); }},
      {"About box",
       [&] {
         (void)OpenPanel(kPanelAbout);
         BringToFront(kPanelAbout);
         w.About().SetShown(true);
       },
       [&] {
         w.About().SetShown(false);
         (void)ClosePanel(kPanelAbout);
       }},
      {"engine panels and reply boxes closed",
       [] {
         for (int id : {kPanelEngine1, kPanelEngine2, kPanelReply1, kPanelReply2}) (void)ClosePanel(id);
       },
       [] {
         for (int id : {kPanelEngine1, kPanelEngine2, kPanelReply1, kPanelReply2}) (void)OpenPanel(id);
       }},
  };
  SetBatchWriting(W(), true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before1 = FinishedArticles(1), before2 = FinishedArticles(2);
    c.show();
    EXPECT_TRUE(FramesUntil([&] { return FinishedArticles(1) > before1 && FinishedArticles(2) > before2; }));
    c.hide();
  }
  SetBatchWriting(W(), false);
  ASSERT_TRUE(FramesUntil([] { return Idle(1) && Idle(2); }));
  EXPECT_EQ(W().dailyCount, FinishedArticles(1) + FinishedArticles(2));
  EXPECT_EQ(ArticleFiles().size(), static_cast<size_t>(W().dailyCount));
}

// Closing the program: an article whose request has ended is saved and counted,
// one still streaming keeps the text it has so far, as a cut stream does.
TEST_F(EnginesTest, ClosingSavesFinishedArticlesAndKeepsTheRunningText) {
  service_.SetScriptFunction([](const kvtest::ReceivedRequest& r) {
    ServiceScript s = Article(r, 1);
    if (r.body.find("补充的材料") != std::string::npos) {  // engine 2 stalls after its title
      s.pieceDelayMs = 0;
      s.stallAtByte = static_cast<long>(s.body.find("正文"));
      s.stallMs = 20000;
    }
    return s;
  });
  SetBatchWriting(W(), true);
  ASSERT_TRUE(FramesUntil([] { return E(1).cycle.runningSlot > 0 && E(2).cycle.runningSlot > 0; }));
  const int slot1 = E(1).cycle.runningSlot, slot2 = E(2).cycle.runningSlot;
  // No more frames: engine 1's request ends while nothing takes it over (as behind
  // a lock screen, before the fix), engine 2 holds its first line.
  for (int i = 0; i < 400 && !(E(1).channel.status.load() == kChannelFinished &&
                               std::string(Slot(E(2), slot2).reply).find(Utf8ToGbk("号文章")) != std::string::npos);
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(E(1).channel.status.load(), kChannelFinished);
  const auto t0 = std::chrono::steady_clock::now();
  SaveArticlesAtClose(W(), EngineClockMs());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_TRUE(Idle(1) && Idle(2));
  EXPECT_EQ(LoadSlotState(Slot(E(1), slot1)), kSlotFinished);
  const std::string whole = U(CopySlotReply(W(), E(1), slot1));
  EXPECT_NE(whole.find("\n正文。"), std::string::npos);
  // The running article is cut short: its text so far is kept as unfinished, not
  // counted.
  EXPECT_EQ(U(Slot(E(2), slot2).title).rfind("未完成：二号文章", 0), 0u) << U(Slot(E(2), slot2).title);
  EXPECT_FALSE(SlotMarks(E(2), slot2) & kSlotMarkFailed);
  EXPECT_TRUE(SlotMarks(E(2), slot2) & kSlotMarkSetAside);
  EXPECT_EQ(W().dailyCount, 1);
  std::vector<std::string> texts;
  std::vector<fs::path> files = ArticleFiles();
  for (auto& d : fs::directory_iterator(dir_ + "text"))
    if (fs::is_directory(d.path() / "未完成"))
      for (auto& f : fs::directory_iterator(d.path() / "未完成")) files.push_back(f.path());
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    texts.push_back(U(ss.str()));
  }
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(ArticleFiles().size(), 1u);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts[0].rfind("一号文章", 0), 0u);
  EXPECT_NE(texts[0].find(whole.substr(whole.rfind('\n') + 1)), std::string::npos) << "the finished article whole";
  EXPECT_EQ(texts[1].rfind("二号文章", 0), 0u) << "the running article's text so far";
  EXPECT_EQ(service_.RequestCount(), 2u) << "nothing new starts at close";
  SetBatchWriting(W(), false);
}

// What the user typed into the reply box goes back into its slot before the box
// shows the next article.
TEST_F(EnginesTest, TheReplyBoxStoresBackBeforeANewArticleIsShown) {
  service_.SetScriptFunction([](const kvtest::ReceivedRequest& r) { return Article(r, 1); });
  ReplyBox& box = Window().Reply(1);
  ASSERT_EQ(box.SlotShown(), 0);
  Click(box.ViewX() + 40, box.ViewY() + 12);
  Type("note ");
  ASSERT_TRUE(box.View()->Edited());
  SetBatchWriting(W(), true);
  ASSERT_TRUE(FramesUntil([] { return E(1).cycle.runningSlot > 0; }));
  SetBatchWriting(W(), false);
  EXPECT_NE(box.SlotShown(), 0);
  EXPECT_NE(U(CopySlotReply(W(), E(1), 0)).find("note "), std::string::npos) << U(CopySlotReply(W(), E(1), 0));
  ASSERT_TRUE(FramesUntil([] { return Idle(1) && Idle(2); }));
}

// The stream ends between a click on another row and the engine's step: the
// reply box's older copy must not be written over the finished reply.
TEST_F(EnginesTest, AClickWhileTheStreamEndsNeverCutsTheArticle) {
  service_.SetScriptFunction([](const kvtest::ReceivedRequest& r) { return Article(r, 60); });
  SetBatchWriting(W(), true);
  ASSERT_TRUE(FramesUntil([] { return E(1).channel.status.load() == kChannelReceiving; }));
  SetBatchWriting(W(), false);
  const int running = E(1).cycle.runningSlot;
  EnginePanel& p = Window().Engine(1);
  ReplyBox& box = Window().Reply(1);
  ASSERT_EQ(box.SlotShown(), running);
  const int rx = 400, ry = p.RowTop(0 - p.Scroll().firstRow) + 10;
  Move(rx, ry);
  Frame();
  Press(rx, ry);
  Frame();
  Release(rx, ry);
  Frame();  // the next hover update acts on the release
  ASSERT_EQ(E(1).channel.status.load(), kChannelReceiving) << "the service must still be streaming";
  box.View()->Key('x');  // the user typed into the copy shown
  for (int i = 0; i < 500 && E(1).channel.status.load() != kChannelFinished; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(E(1).channel.status.load(), kChannelFinished);
  Frame();  // the click, then the engine's step
  EXPECT_EQ(box.SlotShown(), 0);
  EXPECT_EQ(LoadSlotState(Slot(E(1), running)), kSlotFinished);
  const std::string reply = U(CopySlotReply(W(), E(1), running));
  EXPECT_NE(reply.find("\n正文。"), std::string::npos) << reply;
  int saved = 0;
  for (const fs::path& f : ArticleFiles()) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = U(ss.str());
    if (text.rfind("一号文章", 0) != 0) continue;  // engine 2's
    ++saved;
    EXPECT_NE(text.find(reply.substr(reply.rfind('\n') + 1)), std::string::npos) << "saved whole: " << text;
  }
  EXPECT_EQ(saved, 1);
  ASSERT_TRUE(FramesUntil([] { return Idle(1) && Idle(2); }));
}

// Gestures that used to stop an engine or delete its work.
TEST_F(EnginesTest, EscOnAnEnginePanelNeverStopsItsEngine) {
  service_.SetScriptFunction([](const kvtest::ReceivedRequest& r) { return Article(r, 1); });
  SetBatchWriting(W(), true);
  for (int e = 1; e <= 2; ++e) {
    SCOPED_TRACE(e);
    EnginePanel& p = Window().Engine(e);
    platform_->AdvanceTime(1000);
    Click(p.X() + 60, p.Y() + p.Height() - 30);  // the empty part of its list
    ASSERT_EQ(PanelAt(0), p.Id());
    Key(27);
    EXPECT_TRUE(p.IsOpen());
    EXPECT_NE(PanelIndex(p.Id()), kUnset);
  }
  const int before1 = FinishedArticles(1), before2 = FinishedArticles(2);
  EXPECT_TRUE(FramesUntil([&] { return FinishedArticles(1) > before1 + 1 && FinishedArticles(2) > before2 + 1; }));
  SetBatchWriting(W(), false);
  ASSERT_TRUE(FramesUntil([] { return Idle(1) && Idle(2); }));
}

TEST_F(EnginesTest, HiddenPanelsTakeNoClickAndAClickCountsOnlyWherePressed) {
  // Under the wizard: a click in its empty band and in its editor.
  CMainWindow& w = Window();
  App().viewMode = 0;
  Frame();
  Click(434, 197);
  Click(w.Wizard().X() + 200, w.Wizard().Y() + 260);
  App().viewMode = 1;
  Frames(2);
  EXPECT_EQ(SlotCount(E(1)), 1) << "engine 1's welcome entry is still there";
  EXPECT_EQ(SlotCount(E(2)), 1);
  EXPECT_TRUE(w.Reply(1).IsOpen());
  EXPECT_TRUE(w.Reply(2).IsOpen());

  // A press on a row dragged off and released over the clear button clears nothing.
  EnginePanel& p = w.Engine(1);
  ASSERT_EQ(CreateSlot(E(1), "b"), 1);
  p.LayoutList();
  platform_->AdvanceTime(1000);
  const int rowX = p.X() + 60, rowY = p.RowTop(1) + 10;
  const int cx = p.ClearButtonX() + 10, cy = p.ClearButtonY() + 10;
  Move(rowX, rowY);
  Frame();
  Press(rowX, rowY);
  Frame();
  Move(cx, cy, kMouseLeft);
  Frame();
  Release(cx, cy);
  Frames(2);
  EXPECT_EQ(SlotCount(E(1)), 2);
  EXPECT_EQ(E(1).cycle.selectedSlot, 0);
  platform_->AdvanceTime(1000);
  Click(rowX, rowY);
  EXPECT_EQ(E(1).cycle.selectedSlot, 1) << "a press and a release on the row select it";
}

// Closing the window while both engines stream from a slow service: transfers are
// aborted and the workers joined before the window and the scene go (run under
// AddressSanitizer and ThreadSanitizer).
// An article finishing as the day turns: the frame read the clock at 23:59:59.950
// and the clock passes midnight while the frame takes the article over. The article,
// its record in the day's index and its count all belong to the day the frame read;
// the next frame begins the new day.
TEST_F(EnginesTest, AnArticleFinishingAtMidnightStaysWithTheDayItsFrameRead) {
  service_.SetScriptFunction([](const kvtest::ReceivedRequest& r) { return Article(r, 0); });
  Frame();
  ASSERT_EQ(W().day, 20240304);
  E(1).cycle.startRequest = 1;  // one article of engine 1; batch writing stays off
  Frame();
  ASSERT_GE(E(1).cycle.runningSlot, 1);
  // The worker finishes; no frame takes the article over yet.
  for (int i = 0; i < 20000 && E(1).channel.status.load() != kChannelFinished; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(E(1).channel.status.load(), kChannelFinished);

  // To 23:59:59.950 on 4 March.
  const LocalTime t = platform_->Now();
  platform_->AdvanceTime((86400ull - (t.hour * 3600 + t.minute * 60 + t.second)) * 1000 - t.millisecond - 50);
  ASSERT_EQ(platform_->Now().second, 59);
  // The frame's reading, as CMainWindow::WritingStep takes it; then the clock moves
  // on to 5 March while the step runs.
  WritingInputs in;
  in.nowMs = EngineClockMs();
  in.local = platform_->Now();
  in.date = DateNumber(in.local);
  platform_->AdvanceTime(100);
  ASSERT_EQ(platform_->Now().day, 5);
  const WritingReport report = RunWritingStep(W(), in);
  ASSERT_EQ(report.event[0], CycleEvent::Finished);

  const std::string day4 = dir_ + "text/20240304", day5 = dir_ + "text/20240305";
  const std::vector<fs::path> files = ArticleFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].parent_path().string(), day4) << "the folder of the frame's day";
  std::vector<NearCopyRecord> records;
  ASSERT_EQ(ReadDayIndex(day4, &records), DayIndexState::Ok);
  ASSERT_EQ(records.size(), 1u) << "its index record in the same day";
  EXPECT_EQ(std::string(records[0].name), files[0].filename().string());
  EXPECT_EQ(W().dailyCount, 1) << "its count in the same day";
  EXPECT_EQ(W().day, 20240304);
  EXPECT_EQ(W().limits.day, 20240304);
  EXPECT_FALSE(fs::exists(day5)) << "nothing of the new day yet";

  // The next frame reads 5 March: a new day with its own count and folder.
  Frame();
  EXPECT_EQ(W().day, 20240305);
  EXPECT_EQ(W().dailyCount, 0);
  EXPECT_EQ(Window().Daily().DayFolder(), day5);
  EXPECT_EQ(ArticleFiles().size(), 1u);
  EXPECT_TRUE(fs::exists(files[0]));
}

TEST_F(EnginesTest, DailyTargetStopsBatchWritingAndTheNextDayStartsItAgain) {
  service_.SetScriptFunction([](const kvtest::ReceivedRequest& r) { return Article(r, 1); });
  Config().dailyTarget = 3;
  Window();
  Frame();
  EXPECT_EQ(U(DailyCounterPanel::LimitLine(Window().Daily().figures())), "每日上限：3");

  Click(Window().Daily().BatchButtonX() + 5, Window().Daily().BatchButtonY() + 5);
  EXPECT_EQ(W().batchRequest, 0);
  ASSERT_TRUE(FramesUntil([] { return W().batchRequest == -1; })) << "the target stops batch writing";
  EXPECT_GE(W().dailyCount, 3);
  ASSERT_TRUE(FramesUntil([] { return Idle(1) && Idle(2); }));
  const int written = W().dailyCount;
  EXPECT_EQ(written, 3) << "the day ends at its target: no article starts once kept and running reach it";
  EXPECT_EQ(static_cast<int>(ArticleFiles().size()), written);
  Frames(200);
  EXPECT_EQ(static_cast<int>(service_.RequestCount()), written) << "nothing starts after the target";
  EXPECT_EQ(Window().Daily().BatchRunning(), 0);
  EXPECT_EQ(U(DailyCounterPanel::StopLine(Window().Daily().figures())), "已达每日上限，明天自动继续");
  Frame();
  ASSERT_TRUE(platform_->WritePresentedPng(PngPath("shell_daily_target_reached")));

  // Started again by hand on the same day: stopped at once.
  Click(Window().Daily().BatchButtonX() + 5, Window().Daily().BatchButtonY() + 5);
  Frames(100);
  EXPECT_EQ(W().batchRequest, -1);
  EXPECT_EQ(static_cast<int>(service_.RequestCount()), written);

  // Midnight: a new count, and batch writing starts by itself.
  ToNextDay();
  Frame();
  EXPECT_EQ(W().batchRequest, 0);
  EXPECT_EQ(W().dailyCount, 0);
  ASSERT_TRUE(FramesUntil([] { return W().dailyCount >= 1; }));
  EXPECT_EQ(Window().Daily().BatchRunning(), 1) << "the button shows stop again";

  // A target lower than the day's count stops at once.
  Config().dailyTarget = 1;
  Frame();
  EXPECT_EQ(W().batchRequest, -1);
  ASSERT_TRUE(FramesUntil([] { return Idle(1) && Idle(2); }));
}

TEST_F(EnginesTest, ServiceBoxChecksSavesAndTheEnginesTakeTheNewSettings) {
  App().workDir = dir_;
  {
    std::ofstream f(dir_ + "service.cfg");
    f << "url=https://api.example.com/v1/chat/completions\nmodel=lite\nkey=old-key-0123456789\nca_file=/etc/x.pem\n";
  }
  service_.SetScriptFunction([](const kvtest::ReceivedRequest& r) { return Article(r, 1); });
  Window();
  Frame();
  Window().Menu().RunMenuItem(kItemService);
  Frame();
  ASSERT_EQ(OpenBoxType(), kBoxService);
  ServiceBox& box = *Window().Box().Service();
  EXPECT_EQ(box.lines[ServiceBox::kUrl].text, "https://api.example.com/v1/chat/completions");
  ASSERT_EQ(box.keys.size(), 1u);
  const auto rows = box.KeyRows();
  EXPECT_EQ(rows[0].rfind("1. old-…6789  指纹 " + KeyFingerprint("old-key-0123456789"), 0), 0u) << rows[0];
  EXPECT_EQ(rows[0].find("old-key-0123456789"), std::string::npos) << "masked";

  // Bad input is refused with the reason beside the field; nothing is written.
  auto type = [&](int field, const std::string& text) {
    box.focus = field;
    box.lines[field].caret = box.lines[field].text.size();
    for (size_t i = 0; i < 200 && !box.lines[field].text.empty(); ++i) Window().Box().BoxKey(8);
    for (char c : text) Window().Box().BoxKey(static_cast<unsigned char>(c));
  };
  type(ServiceBox::kUrl, "http://api.example.com/v1/chat/completions");
  type(ServiceBox::kStall, "0");
  const auto save = [&] {
    for (const auto& b : box.Buttons())
      if (b.id == 2) Click(b.x + 5, b.y + 5);
  };
  save();
  EXPECT_NE(box.lines[ServiceBox::kUrl].problem.find("https"), std::string::npos);
  EXPECT_FALSE(box.lines[ServiceBox::kStall].problem.empty());
  EXPECT_NE(CurrentServiceSettings().url, "http://api.example.com/v1/chat/completions");

  // Fixed, a key replaced by a working one, saved: the file (0600) and the engines.
  type(ServiceBox::kUrl, service_.Url());
  type(ServiceBox::kStall, "30");
  type(ServiceBox::kBudget, "100000");
  type(ServiceBox::kNewKey, "new-key-0123456789");
  box.selectedKey = 0;
  for (const auto& b : box.Buttons())
    if (b.id == 4) Click(b.x + 5, b.y + 5);
  ASSERT_EQ(box.keys.size(), 1u);
  EXPECT_TRUE(box.lines[ServiceBox::kNewKey].text.empty());
  save();
  EXPECT_EQ(box.status, "已保存到 service.cfg，新的请求将使用这些设置。");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "service.cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(dir_ + "service.cfg");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("key=new-key-0123456789\n"), std::string::npos);
  EXPECT_EQ(text.str().find("old-key"), std::string::npos);
  EXPECT_NE(text.str().find("ca_file=/etc/x.pem\n"), std::string::npos) << "what the box does not show stays";
  EXPECT_NE(text.str().find("daily_token_budget=100000\n"), std::string::npos);
  EXPECT_EQ(CurrentDailyTokenBudget(W()), 100000);
  Frame();
  ASSERT_TRUE(platform_->WritePresentedPng(PngPath("shell_service_box")));

  // Esc closes it; the engines write with the new settings.
  Window().Box().BoxKey(27);
  EXPECT_EQ(OpenBoxType(), kBoxNone);
  SetBatchWriting(W(), true);
  ASSERT_TRUE(FramesUntil([] { return FinishedArticles(1) >= 1; }));
  SetBatchWriting(W(), false);
  ASSERT_TRUE(FramesUntil([] { return Idle(1) && Idle(2); }));
  EXPECT_EQ(service_.Requests()[0].Header("Authorization"), "Bearer new-key-0123456789");

  // The environment overrides: the box says so.
  setenv("KORVALIN_API_URL", service_.Url().c_str(), 1);
  Window().Menu().RunMenuItem(kItemService);
  EXPECT_NE(Window().Box().Service()->environmentNote.find("KORVALIN_API_URL"), std::string::npos);
  unsetenv("KORVALIN_API_URL");
  Window().Box().BoxKey(27);
}

// A keyring in memory whose answers the test holds back or lets through.
struct FakeKeyring final : SecretStore {
  std::mutex mutex;
  std::condition_variable cv;
  bool answering = true;
  std::vector<std::string> kept;
  void Gate() {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return answering; });
  }
  bool Available() override {
    Gate();
    return true;
  }
  bool StoreKeys(const std::vector<std::string>& keys) override {
    Gate();
    std::lock_guard<std::mutex> lock(mutex);
    kept = keys;
    return true;
  }
  bool LoadKeys(std::vector<std::string>* keys) override {
    Gate();
    std::lock_guard<std::mutex> lock(mutex);
    *keys = kept;
    return true;
  }
  void Answer(bool on) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      answering = on;
    }
    cv.notify_all();
  }
};

TEST_F(EnginesTest, KeysMoveToTheKeyringAndAHangingKeyringNeverFreezesTheWindow) {
  App().workDir = dir_;
  {
    std::ofstream f(dir_ + "service.cfg");
    f << "url=" << service_.Url() << "\nkey=file-key-0123456789\n";
  }
  SetServiceSettings(LoadServiceSettings(dir_));
  auto keyring = std::make_shared<FakeKeyring>();
  SetSecretStore(keyring);
  Window();
  Frame();

  // A keyring that does not answer: frames go on at their pace, the box says it is
  // looking, then falls back to the file.
  keyring->Answer(false);
  Window().Menu().RunMenuItem(kItemService);
  ServiceBox& box = *Window().Box().Service();
  EXPECT_EQ(box.keyring, ServiceBox::Keyring::Checking);
  auto slowest = std::chrono::nanoseconds(0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3300);
  while (std::chrono::steady_clock::now() < until) {
    const auto t0 = std::chrono::steady_clock::now();
    Frame();
    slowest = std::max(slowest, std::chrono::steady_clock::now() - t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LT(slowest, std::chrono::milliseconds(250)) << "a frame waited for the keyring";
  EXPECT_EQ(box.keyring, ServiceBox::Keyring::Missing);
  EXPECT_EQ(box.StoreLine(), "密钥保存在：service.cfg（仅本人可读写）；没有可用的钥匙环");
  Window().Box().BoxKey(27);
  keyring->Answer(true);

  // A keyring that answers: the keys found in the file are offered to move there.
  Window().Menu().RunMenuItem(kItemService);
  ASSERT_TRUE(FramesUntil([&] { return box.keyring == ServiceBox::Keyring::Available; }, 2000));
  bool offered = false;
  for (const auto& b : box.Buttons())
    if (b.id == 5) {
      offered = true;
      Click(b.x + 5, b.y + 5);
    }
  ASSERT_TRUE(offered);
  ASSERT_TRUE(FramesUntil([&] { return !box.savingToKeyring; }, 2000));
  EXPECT_TRUE(box.keysInKeyring);
  EXPECT_EQ(keyring->kept, std::vector<std::string>{"file-key-0123456789"});
  std::ifstream in(dir_ + "service.cfg");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find("file-key"), std::string::npos) << "removed from the file";
  EXPECT_NE(text.str().find("key_store=keyring"), std::string::npos);
  EXPECT_EQ(CurrentServiceSettings().keys, std::vector<std::string>{"file-key-0123456789"});
  Window().Box().BoxKey(27);

  // The next start reads them from the keyring, off the frame thread; a request
  // waits for them.
  SetServiceSettings(LoadServiceSettings(dir_));
  EXPECT_TRUE(CurrentServiceSettings().keys.empty());
  BeginLoadingKeyringKeys(W());
  EXPECT_TRUE(WaitForKeyringKeys(W()));
  EXPECT_EQ(CurrentServiceSettings().keys, std::vector<std::string>{"file-key-0123456789"});
  service_.SetScriptFunction([](const kvtest::ReceivedRequest& r) { return Article(r, 1); });
  SetBatchWriting(W(), true);
  ASSERT_TRUE(FramesUntil([] { return FinishedArticles(1) >= 1; }));
  SetBatchWriting(W(), false);
  ASSERT_TRUE(FramesUntil([] { return Idle(1) && Idle(2); }));
  EXPECT_EQ(service_.Requests()[0].Header("Authorization"), "Bearer file-key-0123456789");
  SetSecretStore(nullptr);
}

TEST_F(EnginesTest, ClosingWhileStreamingStopsTheWorkersFirst) {
  service_.SetScriptFunction([](const kvtest::ReceivedRequest& r) { return Article(r, 400); });
  SetBatchWriting(W(), true);
  ASSERT_TRUE(FramesUntil([] {
    return E(1).channel.status.load() == kChannelReceiving && E(2).channel.status.load() == kChannelReceiving;
  }));
  auto t0 = std::chrono::steady_clock::now();
  StopRequests(W());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(E(1).channel.status.load(), kChannelFinished);
  EXPECT_EQ(E(2).channel.status.load(), kChannelFinished);
  window_.reset();
  FreeSlotTables(W());
  ASSERT_EQ(AllocateSlotTables(W()), 0);
}

}  // namespace
}  // namespace kv
