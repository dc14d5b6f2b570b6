// Damage tracking in the main window on the headless platform: which frames draw
// and present after each kind of change, that a quiet frame presents nothing, and
// that what is presented is what frames drawn whole would have shown.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <mutex>

#include "ai/chat_channel.h"
#include "ai/engine_cycle.h"
#include "ai/engine_slot.h"
#include "app/timers.h"
#include "board/context_menu.h"
#include "platform/frame_damage.h"
#include "shell_fixture.h"
#include "ui/writing/engine_panel.h"
#include "ui/writing/reply_box.h"
#include "ui/writing/slot_text_view.h"

namespace kv {
namespace {

using kvtest::E;
using kvtest::W;

class DamageTest : public kvtest::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (HasFatalFailure()) return;
    Window();
    // Every frame is drawn whole and compared with what the marks presented.
    Damage().SetCheckMode(true);
    Frames(3);
  }
  void TearDown() override {
    Damage().SetCheckMode(false);
    ShellTest::TearDown();
  }

  struct Presents {
    int count = 0;
    int64_t pixels = 0;  // the area they covered
  };
  // What `act` and the `after` quiet frames that follow it presented.
  Presents Measure(const std::function<void()>& act, int after) {
    const uint64_t c0 = platform_->PresentCount(), p0 = platform_->PresentedPixels();
    act();
    Frames(after);
    return {static_cast<int>(platform_->PresentCount() - c0), static_cast<int64_t>(platform_->PresentedPixels() - p0)};
  }
};

TEST_F(DamageTest, QuietFramesDrawAndPresentNothing) {
  const Presents p = Measure([] {}, 30);
  EXPECT_EQ(p.count, 0);
  EXPECT_EQ(Damage().Misses(), 0);
}

// Each change presents in the frames it should and in no others; the checked
// frames show that none of them left something unmarked.
TEST_F(DamageTest, EachKindOfChangePresentsExactlyItsFrames) {
  constexpr int64_t kWhole = int64_t{kW} * kH;
  struct Case {
    const char* what;
    std::function<void()> act;
    int presents;
    int64_t maxPixels;  // the area those presents may cover
  };
  const std::vector<Case> cases = {
      // The frame the key arrives in, and the two after it in which the hover
      // target and the hover update follow.
      {"key", [this] { Key('a'); }, 3, 3 * kWhole},
      // Move, press, release: each arrives in a frame, and two frames after the last.
      {"click", [this] { Click(700, 600); }, 5, 5 * kWhole},
      // Nothing on the board blinks (no text field shows a caret): no frame.
      {"blink tick", [] { HalfSecondTick(); }, 0, 0},
      // The top bar's menu: three frames of input and the two after them.
      {"menu open", [this] { RightClick(600, 40); }, 5, 5 * kWhole},
      {"menu closed by Esc", [this] { Key(27); }, 3, 3 * kWhole},
      // The lock box opened by a command, not by input: one whole frame.
      {"box open", [this] { Window().Lock(); }, 1, kWhole},
      // Its caret blinks alone, on and off.
      {"box caret blink", [] { HalfSecondTick(); }, 1, 200},
      {"box caret blink again", [] { HalfSecondTick(); }, 1, 200},
      // A new window size: the layout is rebuilt and the new window shown whole.
      {"resize",
       [] {
         App().windowWidth = 1100;
         App().windowHeight = 700;
         App().runCode = kRunRebuild;
       },
       1, 1100 * 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Presents p = Measure([&] { c.act(); }, 6);
    EXPECT_EQ(p.count, c.presents);
    EXPECT_LE(p.pixels, c.maxPixels);
    if (c.presents > 0) {
      EXPECT_GT(p.pixels, 0);
    }
    EXPECT_EQ(Damage().Misses(), 0);
    // And then the window is quiet again.
    EXPECT_EQ(Measure([] {}, 10).count, 0);
  }
  EXPECT_EQ(platform_->Presented().width, 1100);
}

// A slot being written shows three waiting dots that step every 7 frames: only
// those frames present, and only the dots, not the list or the panel.
TEST_F(DamageTest, RunningDotsPresentOnlyTheDotsEverySeventhFrame) {
  ASSERT_EQ(AllocateSlotTables(W()), 0);
  const int slot = CreateSlot(E(1), "running");
  ASSERT_GE(slot, 0);
  StoreSlotState(Slot(E(1), slot), kSlotRunning);
  Damage().MarkDirty();  // the new row is shown
  Frames(10);
  const Presents p = Measure([] {}, 21);
  StoreSlotState(Slot(E(1), slot), kSlotFinished);
  (void)DeleteSlot(E(1), slot);
  EXPECT_EQ(p.count, 3);
  EXPECT_LE(p.pixels, 3 * 40 * 20);
  EXPECT_EQ(Damage().Misses(), 0) << "a frame that moved the dots was not drawn";
}

// Engine 1 receives an article into a slot shown in its reply box: each piece is
// the slot's reply growing under the engine text lock, as the request worker
// leaves it, and the frame's writing step has the box follow it.
class StreamDamageTest : public DamageTest {
 protected:
  void SetUp() override {
    DamageTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(AllocateSlotTables(W()), 0);
    slot_ = CreateSlot(E(1), "running");
    ASSERT_GE(slot_, 0);
    StoreSlotState(Slot(E(1), slot_), kSlotRunning);
    E(1).cycle.runningSlot = E(1).cycle.selectedSlot = slot_;
    SetSlotGuard(E(1), slot_);
    E(1).channel.slotIndex.store(slot_);
    E(1).channel.status.store(kChannelReceiving);
    Window().Reply(1).ShowSlot(slot_, false);
    BringToFront(kPanelReply1);
    Damage().MarkDirty();
    Frames(3);
  }
  ReplyBox& Box() { return Window().Reply(1); }
  const TextBox& View() { return Box().View()->Box(); }
  int FirstRowShown(int line) { return line - View().Model().FirstVisible(); }
  // The last display line that holds text (the closing line feeds follow it).
  int LastTextLine() {
    const TextModel& m = View().Model();
    int line = m.LineCount() - 1;
    while (line > 0 && m.LineText(line).find_first_not_of('\n') == std::string_view::npos) --line;
    return line;
  }

  // One piece arrives and one frame takes it; what that frame presented.
  std::vector<DamageRect> Piece(const std::string& utf8) {
    {
      std::lock_guard<std::mutex> lock(EngineTextLock());
      text_ += Utf8ToGbk(utf8);
      CopyGbkField(Slot(E(1), slot_).reply, kSlotReplySize, text_.data(), text_.size());
    }
    const uint64_t before = platform_->PresentCount();
    Frame();
    EXPECT_EQ(platform_->PresentCount(), before + 1) << "one piece, one present";
    return platform_->LastPresentRects();
  }
  // Pieces until one moves the text to another display line count; that piece's
  // presents and the line count before it.
  std::vector<DamageRect> PieceUntilNewLine(int* linesBefore) {
    *linesBefore = View().Model().LineCount();
    std::vector<DamageRect> rects;
    for (int i = 0; i < 200 && View().Model().LineCount() == *linesBefore; ++i) rects = Piece("墨隼写");
    return rects;
  }

  // Screen rectangles a piece may present: text rows [first, last] of the view,
  // its scroll bar, the character count.
  DamageRect Rows(int first, int last) {
    const TextBox& v = View();
    return {v.TextLeft(), v.TextTop() + first * v.LineHeight(), v.TextLeft() + v.Model().Geometry().areaWidth,
            std::min(v.TextTop() + (last + 1) * v.LineHeight(), v.Y() + v.Height())};
  }
  DamageRect ScrollBar() {
    const TextBox& v = View();
    return {v.X() + v.Width() - 10, v.Y(), v.X() + v.Width(), v.Y() + v.Model().Geometry().areaHeight};
  }
  // The engine panel's running dots step by themselves beside the stream.
  DamageRect Dots() {
    const EnginePanel& e = Window().Engine(1);
    return {e.X(), e.Y(), e.X() + e.Width(), e.Y() + e.Height()};
  }
  DamageRect Count() {
    const int right = Box().X() + Box().Width() - 20;
    return {right - ReplyBox::kCountBoxWidth, Box().CountY(), right, Box().CountY() + ReplyBox::kCountBoxHeight};
  }

  // Every presented rectangle lies within one of the allowed ones.
  static void ExpectWithin(const std::vector<DamageRect>& presented, const std::vector<DamageRect>& allowed) {
    for (const DamageRect& r : presented) {
      bool inside = false;
      for (const DamageRect& a : allowed)
        inside = inside || (r.left >= a.left && r.top >= a.top && r.right <= a.right && r.bottom <= a.bottom);
      EXPECT_TRUE(inside) << "presented (" << r.left << ", " << r.top << ") - (" << r.right << ", " << r.bottom
                          << ") outside what the piece changed";
    }
  }
  static bool Covers(const std::vector<DamageRect>& presented, const DamageRect& want) {
    for (const DamageRect& r : presented)
      if (r.left <= want.left && r.top <= want.top && r.right >= want.right && r.bottom >= want.bottom) return true;
    return false;
  }

  int slot_ = -1;
  std::string text_;
};

// Every frame is also drawn whole and compared (the check): a piece presents all
// it changed, and by the rectangles only what it changed.
TEST_F(StreamDamageTest, APiecePresentsOnlyTheLinesItChanged) {
  // The first piece replaces the placeholder on the first row.
  std::vector<DamageRect> p = Piece("《夜色里的光》\n墨隼");
  ExpectWithin(p, {Rows(0, 1), Count(), Dots()});
  EXPECT_TRUE(Covers(p, Rows(1, 1)));
  // A piece within the line: that row and the count.
  p = Piece("写字");
  ExpectWithin(p, {Rows(1, 1), Count(), Dots()});
  EXPECT_EQ(Damage().Misses(), 0);

  // A piece that wraps to a new line: the line it completed and the new one.
  int lines = 0;
  p = PieceUntilNewLine(&lines);
  const int last = FirstRowShown(LastTextLine());
  ExpectWithin(p, {Rows(last - 1, last + 1), Count(), Dots()});
  EXPECT_TRUE(Covers(p, Rows(last, last)));
  EXPECT_EQ(Damage().Misses(), 0);

  // Lines past the view: the text below is not shown, the scroll bar's thumb
  // appears and shrinks as the text grows.
  const int rows = View().Model().RowsPerPage();
  while (View().Model().LineCount() <= rows + 2) p = Piece("文章墨隼写字文章");
  ExpectWithin(p, {Rows(rows - 1, rows - 1), ScrollBar(), Count(), Dots()});
  for (int i = 0; i < 20; ++i) {
    p = Piece("墨隼写");
    ExpectWithin(p, {ScrollBar(), Count(), Dots()});
  }
  EXPECT_EQ(View().Model().FirstVisible(), 0) << "the view stays at the start of the article";
  EXPECT_EQ(Damage().Misses(), 0);
}

// The user scrolls: a view scrolled part of the way down stays there and shows
// the growing line where it stands; a view scrolled to the end follows the text.
TEST_F(StreamDamageTest, APieceWhileTheUserHasScrolled) {
  const int rows = View().Model().RowsPerPage();
  while (View().Model().LineCount() <= rows + 6) Piece("文章墨隼写字文章");
  auto wheel = [this](int notches) {
    const int x = View().TextLeft() + 20, y = View().TextTop() + 20;
    Move(x, y);
    Frame();
    platform_->PushMouse(MouseMsg{x, y, kMouseWheel, 0, -120 * notches}, Now());
    Frames(4);
  };

  // Scrolled down short of the end: the last line is shown in the view and only
  // its row changes; the view stays put.
  const int partWay = View().Model().MaxFirstVisible() - 1;
  wheel(partWay);
  ASSERT_EQ(View().Model().FirstVisible(), partWay);
  const int lastLine = LastTextLine();
  std::vector<DamageRect> p = Piece("墨");
  const int row = FirstRowShown(lastLine);
  ASSERT_LT(row, rows);
  ExpectWithin(p, {Rows(row - 1, row + 1), ScrollBar(), Count(), Dots()});
  EXPECT_EQ(View().Model().FirstVisible(), partWay);

  // Scrolled to the end: a piece that starts a new line scrolls the view by it,
  // and the whole text area is shown anew.
  wheel(50);
  ASSERT_EQ(View().Model().FirstVisible(), View().Model().MaxFirstVisible());
  int lines = 0;
  p = PieceUntilNewLine(&lines);
  EXPECT_EQ(View().Model().FirstVisible(), View().Model().MaxFirstVisible());
  ExpectWithin(p, {Rows(0, rows - 1), ScrollBar(), Count(), Dots()});
  EXPECT_TRUE(Covers(p, Rows(0, rows - 1)));
  EXPECT_EQ(Damage().Misses(), 0);

  // Scrolled up again: the text grows below and the view stays.
  wheel(-3);
  const int first = View().Model().FirstVisible();
  for (int i = 0; i < 10; ++i) Piece("墨隼写");
  EXPECT_EQ(View().Model().FirstVisible(), first);
  EXPECT_EQ(Damage().Misses(), 0);
}

// A change nobody marks is caught by the check: the frame is counted and the
// window shown whole, so the user never sees a stale picture.
TEST_F(DamageTest, TheCheckCatchesAChangeThatWasNotMarked) {
  const int before = Damage().Misses();
  Window().Menu().OpenMenu(kHitTopBar, 600, 40, kGestureRightClick);
  Damage().Take(kW, kH);  // as if the menu had forgotten to mark itself
  const Presents p = Measure([] {}, 2);
  EXPECT_EQ(Damage().Misses(), before + 1);
  EXPECT_EQ(p.count, 1);
  EXPECT_EQ(p.pixels, int64_t{kW} * kH);
}

// The same script drawn with every frame marked whole and with damage tracking
// (drawing clipped to the damage, partial presents) shows the same images.
TEST_F(DamageTest, TrackedFramesShowTheSameImagesAsFramesDrawnWhole) {
  Damage().SetCheckMode(false);
  auto script = [this](bool tracked) {
    std::vector<uint64_t> hashes;
    auto frame = [&] {
      if (!tracked) Damage().MarkDirty();
      Frame();
      const PresentedImage img = platform_->Presented();
      uint64_t h = 1469598103934665603ull;
      for (uint32_t px : img.pixels) h = (h ^ px) * 1099511628211ull;
      hashes.push_back(h);
    };
    auto moveTo = [&](int x, int y) {
      Move(x, y);
      frame();
    };
    App().blinkPhase = 0;
    for (int i = 0; i < 3; ++i) frame();
    // Hover over an engine panel's rows and the top bar, a blink, a menu, a box.
    moveTo(Window().Engine(1).X() + 40, Window().Engine(1).RowTop(0) + 10);
    moveTo(Window().Engine(2).X() + 40, Window().Engine(2).RowTop(0) + 10);
    frame();
    HalfSecondTick();
    frame();
    frame();
    HalfSecondTick();
    frame();
    RightClick(600, 40);
    frame();
    platform_->PushKey(KeyMsg{kKeyChar, 27, 0, {}}, Now());
    frame();
    frame();
    Window().Lock();
    frame();
    for (char ch : std::string("k9")) {
      platform_->PushKey(KeyMsg{kKeyChar, ch, 0, {}}, Now());
      frame();
    }
    HalfSecondTick();
    frame();
    frame();
    platform_->PushKey(KeyMsg{kKeyChar, 27, 0, {}}, Now());
    frame();
    frame();
    return hashes;
  };
  const std::vector<uint64_t> whole = script(false);
  // A fresh main window over the same scene for the tracked run.
  frames_.reset();
  window_.reset();
  OpenBoxType() = kBoxNone;
  Window();
  const std::vector<uint64_t> tracked = script(true);
  ASSERT_EQ(whole.size(), tracked.size());
  for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(whole[i], tracked[i]) << "frame " << i;
}

// What a backend hands to the window system: the changed rectangles cut to the
// canvas, empty ones left out, and more than it can take is one whole present.
TEST(ClipDamageRectsTest, CutToTheCanvasAndBounded) {
  DamageRect out[FrameDamage::kMaxRects];
  const DamageRect mixed[] = {
      {-5, -5, 10, 10}, {90, 40, 120, 70}, {20, 20, 20, 30}, {100, 10, 150, 20}, {5, 60, 8, 90}};
  ASSERT_EQ(ClipDamageRects(mixed, 5, 100, 50, out), 2);
  EXPECT_EQ(out[0], (DamageRect{0, 0, 10, 10}));
  EXPECT_EQ(out[1], (DamageRect{90, 40, 100, 50}));
  std::vector<DamageRect> many;
  for (int i = 0; i <= FrameDamage::kMaxRects; ++i) many.push_back({i * 10, 0, i * 10 + 5, 5});
  EXPECT_EQ(ClipDamageRects(many.data(), FrameDamage::kMaxRects, 200, 50, out), FrameDamage::kMaxRects);
  EXPECT_EQ(ClipDamageRects(many.data(), FrameDamage::kMaxRects + 1, 200, 50, out), -1);
  EXPECT_EQ(ClipDamageRects(many.data(), FrameDamage::kMaxRects + 1, 45, 50, out), 5);  // the rest fell outside
}

}  // namespace
}  // namespace kv
