// The real window under a virtual X display, driven from outside with xdotool.
#include "platform/sdl2/sdl_platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix_shell.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace kv {
namespace {

struct Screenshot {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  uint32_t At(int x, int y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    const unsigned char* p = &rgb[(size_t(y) * w + x) * 3];
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  }
};

Screenshot Grab() {
  Screenshot s;
  std::string png;
  int code = -1;
  if (!RunAndCapture({"import", "-window", "root", "png:-"}, &png, &code, 64u << 20) || code != 0) return s;
  int n = 0;
  unsigned char* px =
      stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()), int(png.size()), &s.w, &s.h, &n, 3);
  if (px) s.rgb.assign(px, px + size_t(s.w) * s.h * 3);
  stbi_image_free(px);
  return s;
}

bool RunTool(const std::vector<std::string>& argv) {
  int code = -1;
  std::string out;
  return RunAndCapture(argv, &out, &code) && code == 0;
}

class SdlPlatformTest : public testing::Test {
 protected:
  void SetUp() override { Start(PresentPath::kWindowSurface); }
  void Start(PresentPath path) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    // The program starts SDL once; starting it again in one process is what a test
    // does only to switch paths, so the path already running is kept.
    if (p_ && p_->present_path() == path) return;
    p_.reset();
    p_ = CreateSdlPlatform(SdlOptions{path});
    ASSERT_NE(p_, nullptr);
    ASSERT_TRUE(p_->OpenWindow(320, 200, 50, 60));
    Present(0xFF202020u);
  }
  void Present(uint32_t colour) {
    canvas_.assign(size_t(kCanvasW) * kCanvasH, colour);
    p_->Present(canvas_.data(), kCanvasW, kCanvasH, kCanvasW);
    p_->PaceFrame(60);
  }
  // The screen once it shows what `ok` wants, or the last look after a few tries:
  // the window is raised and presented again before each look, since the display
  // may take a moment to show a new or moved window.
  Screenshot GrabWhen(uint32_t colour, const std::function<bool(const Screenshot&)>& ok) {
    Screenshot s;
    for (int attempt = 0; attempt < 15; ++attempt) {
      p_->Activate();
      Present(colour);
      FramesUntil([] { return false; }, attempt == 0 ? 2 : 20);
      Present(colour);
      s = Grab();
      if (ok(s)) return s;
    }
    // Keep what the screen showed for whoever looks into the failure.
    std::string path = std::string(KV_BINARY_DIR) + "/sdl_platform_test_" +
                       testing::UnitTest::GetInstance()->current_test_info()->name() + ".png";
    if (s.w > 0 && stbi_write_png(path.c_str(), s.w, s.h, 3, s.rgb.data(), s.w * 3))
      ADD_FAILURE() << "the screen did not show the window as expected; see " << path;
    return s;
  }
  // Frames until `done` holds, at most about two seconds of them.
  bool FramesUntil(const std::function<bool()>& done, int frames = 120) {
    for (int i = 0; i < frames; ++i) {
      if (done()) return true;
      p_->PaceFrame(60);
    }
    return done();
  }
  // Moves the pointer to the screen point and waits until the window has seen it
  // there, so what follows is not raced against the window's first events.
  bool PointerTo(int sx, int sy) {
    int wx = 0, wy = 0;
    p_->WindowPosition(&wx, &wy);
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (!RunTool({"xdotool", "mousemove", std::to_string(sx + 7), std::to_string(sy + 5)}) ||
          !RunTool({"xdotool", "mousemove", std::to_string(sx), std::to_string(sy)}))
        return false;
      bool seen = FramesUntil(
          [&] {
            MouseMsg m;
            bool there = false;
            while (p_->NextMouseMsg(&m)) there = m.kind == kMouseMove && m.x == sx - wx && m.y == sy - wy;
            return there;
          },
          30);
      if (seen) {
        while (p_->NextMouseMsg(nullptr)) {
        }
        return true;
      }
      fprintf(stderr, "pointer move %d not seen by the window\n", attempt);
    }
    return false;
  }
  std::vector<KeyMsg> TakeKeys(size_t want) {
    std::vector<KeyMsg> keys;
    FramesUntil([&] {
      KeyMsg k;
      while (p_->NextKeyMsg(&k)) keys.push_back(k);
      return keys.size() >= want;
    });
    return keys;
  }
  static constexpr int kCanvasW = 400, kCanvasH = 300;  // larger than the window
  std::unique_ptr<SdlPlatform> p_;
  std::vector<uint32_t> canvas_;
};

// The presented colour on screen, at the window, through a resize: one present
// path per test, since each test is its own process and SDL starts once in it.
void CheckPresentedColour(
    SdlPlatform* p,
    const std::function<Screenshot(uint32_t, const std::function<bool(const Screenshot&)>&)>& grabWhen) {
  ASSERT_TRUE(p->OpenWindow(320, 200, 1200, 80));
  Screenshot s = grabWhen(0xFFFF0000u, [](const Screenshot& s) {
    return s.At(1200, 80) == 0xFF0000u && s.At(1200 + 319, 80 + 199) == 0xFF0000u;
  });
  ASSERT_GT(s.w, 0) << "no screenshot";
  EXPECT_EQ(s.At(1200, 80), 0xFF0000u);
  EXPECT_EQ(s.At(1200 + 319, 80 + 199), 0xFF0000u);
  EXPECT_NE(s.At(1200 + 320, 80 + 100), 0xFF0000u);  // the window ends there
  EXPECT_NE(s.At(1199, 80), 0xFF0000u);

  // A new size resizes the window; the canvas now covers only part of it.
  ASSERT_TRUE(p->OpenWindow(500, 250, 1150, 120));
  s = grabWhen(0xFF0000FFu, [](const Screenshot& s) {
    return s.At(1150, 120) == 0x0000FFu && s.At(1150 + 450, 120 + 100) == 0x000000u;
  });
  EXPECT_EQ(s.At(1150, 120), 0x0000FFu);
  EXPECT_EQ(s.At(1150 + 399, 120 + 249), 0x0000FFu);
  EXPECT_EQ(s.At(1150 + 450, 120 + 100), 0x000000u);  // beyond the canvas: black
  int x = 0, y = 0;
  p->WindowPosition(&x, &y);
  EXPECT_EQ(x, 1150);
  EXPECT_EQ(y, 120);
}

TEST_F(SdlPlatformTest, PresentedColourIsOnScreenAtTheWindowAndFollowsResize) {
  EXPECT_EQ(p_->present_path(), PresentPath::kWindowSurface);
  CheckPresentedColour(
      p_.get(), [this](uint32_t c, const std::function<bool(const Screenshot&)>& ok) { return GrabWhen(c, ok); });
}

class SdlTexturePathTest : public SdlPlatformTest {
 protected:
  void SetUp() override { Start(PresentPath::kStreamingTexture); }
};

TEST_F(SdlTexturePathTest, PresentedColourIsOnScreenAtTheWindowAndFollowsResize) {
#ifdef __SANITIZE_ADDRESS__
  // The texture path loads the system's GL driver, whose allocations outlive its
  // unloading and read as leaks; the default path is checked by the test above.
  GTEST_SKIP() << "the GL driver's allocations read as leaks";
#endif
  EXPECT_EQ(p_->present_path(), PresentPath::kStreamingTexture);
  CheckPresentedColour(
      p_.get(), [this](uint32_t c, const std::function<bool(const Screenshot&)>& ok) { return GrabWhen(c, ok); });
}

TEST_F(SdlPlatformTest, TextInputBecomesGbkBytesAndUnmappableCharactersAreDropped) {
  ASSERT_TRUE(p_->PostTextInputForTest("a\xE4\xB8\xAD\xF0\x9F\x98\x80\xEF\xBC\x8C"));  // a中😀，
  std::vector<KeyMsg> keys = TakeKeys(5);
  std::vector<int> codes;
  for (const auto& k : keys) {
    EXPECT_EQ(k.kind, kKeyChar);
    codes.push_back(k.code);
  }
  EXPECT_EQ(codes, (std::vector<int>{'a', 0xD6, 0xD0, 0xA3, 0xAC}));
}

TEST_F(SdlPlatformTest, CloseRequestEndsRunning) {
  EXPECT_TRUE(p_->IsRunning());
  ASSERT_TRUE(p_->PostQuitForTest());
  EXPECT_TRUE(FramesUntil([&] { return !p_->IsRunning(); }));
}

TEST_F(SdlPlatformTest, RealKeysFromTheKeyboard) {
  // With no window manager the keyboard follows the pointer: put it on the window.
  ASSERT_TRUE(PointerTo(150, 150));
  ASSERT_TRUE(RunTool({"xdotool", "key", "Prior", "Delete", "ctrl+a", "Return", "BackSpace", "Escape", "Tab",
                       "ctrl+shift+z", "ctrl+1", "x"}));  // Ctrl+1 is a shortcut: nothing typed
  std::vector<KeyMsg> keys = TakeKeys(9);
  std::vector<std::pair<int, int>> got;
  for (const auto& k : keys) got.push_back({k.kind, k.code});
  std::vector<std::pair<int, int>> want = {{kKeyDown, kVkPageUp}, {kKeyDown, kVkDelete}, {kKeyChar, 1},
                                           {kKeyChar, 13},        {kKeyChar, 8},         {kKeyChar, 27},
                                           {kKeyChar, 9},         {kKeyChar, 26},        {kKeyChar, 'x'}};
  EXPECT_EQ(got, want);
  ASSERT_EQ(keys.size(), want.size());
  EXPECT_EQ(keys[2].flags & kMouseCtrl, kMouseCtrl);
  EXPECT_EQ(keys[7].flags & (kMouseCtrl | kMouseShift), kMouseCtrl | kMouseShift);

  ASSERT_TRUE(RunTool({"xdotool", "keydown", "ctrl", "keydown", "1"}));
  EXPECT_TRUE(FramesUntil([&] { return p_->IsKeyDown(kVkControl) && p_->IsKeyDown('1'); }));
  EXPECT_FALSE(p_->IsKeyDown('2'));
  ASSERT_TRUE(RunTool({"xdotool", "keyup", "1", "keyup", "ctrl"}));
  EXPECT_TRUE(FramesUntil([&] { return !p_->IsKeyDown(kVkControl); }));
}

TEST_F(SdlPlatformTest, RealMouseInWindowCoordinatesAndReleaseOutsideTheWindow) {
  ASSERT_TRUE(PointerTo(150, 110));
  // Press inside, drag far outside the window, release there, then a wheel notch.
  ASSERT_TRUE(RunTool({"xdotool", "mousedown", "1", "mousemove", "900", "700", "mouseup", "1"}));
  ASSERT_TRUE(RunTool({"xdotool", "mousemove", "150", "110", "click", "4"}));
  std::vector<MouseMsg> msgs;
  auto has = [&](int kind) {
    for (const auto& m : msgs)
      if (m.kind == kind) return true;
    return false;
  };
  FramesUntil([&] {
    MouseMsg m;
    while (p_->NextMouseMsg(&m)) msgs.push_back(m);
    return has(kMouseWheel);
  });
  const MouseMsg* press = nullptr;
  const MouseMsg* release = nullptr;
  const MouseMsg* wheel = nullptr;
  bool draggedOutside = false;
  for (const auto& m : msgs) {
    if (m.kind == kMousePress && !press) press = &m;
    if (m.kind == kMouseRelease && !release) release = &m;
    if (m.kind == kMouseWheel) wheel = &m;
    if (m.kind == kMouseMove && (m.flags & kMouseLeft) && m.x == 850 && m.y == 640) draggedOutside = true;
  }
  ASSERT_NE(press, nullptr);
  EXPECT_EQ(press->x, 100);
  EXPECT_EQ(press->y, 50);
  EXPECT_EQ(press->flags & 0xFF, kMouseLeft);
  EXPECT_TRUE(draggedOutside);
  ASSERT_NE(release, nullptr);
  EXPECT_EQ(release->x, 850);  // outside the 320 x 200 window: still ours
  EXPECT_EQ(release->y, 640);
  ASSERT_NE(wheel, nullptr);
  EXPECT_EQ(wheel->wheel, 120);
  int x = 0, y = 0;
  p_->PointerPosition(&x, &y);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);
}

// The program's own window drag: while the left button is held, every fourth move
// puts the window at (window + pointer - press point). Moves come relative to the
// moved window, so the window ends where the pointer took it.
TEST_F(SdlPlatformTest, WindowDragFollowsThePointer) {
  ASSERT_TRUE(PointerTo(150, 110));  // window (100, 50)
  ASSERT_TRUE(RunTool({"xdotool", "mousedown", "1"}));
  const int pressX = 100, pressY = 50;
  int moves = 0;
  std::vector<MouseMsg> seen;
  auto handle = [&](int wantKind) {
    return FramesUntil([&] {
      bool got = false;
      MouseMsg m;
      while (p_->NextMouseMsg(&m)) {
        seen.push_back(m);
        if (m.kind == kMouseMove && (m.flags & kMouseLeft) && ++moves % 4 == 0) {
          int wx = 0, wy = 0;
          p_->WindowPosition(&wx, &wy);
          p_->MoveWindow(wx + m.x - pressX, wy + m.y - pressY);
        }
        got = got || m.kind == wantKind;
      }
      return got;
    });
  };
  ASSERT_TRUE(handle(kMousePress));
  for (int k = 1; k <= 8; ++k) {
    ASSERT_TRUE(RunTool({"xdotool", "mousemove", std::to_string(150 + 50 * k), std::to_string(110 + 40 * k)}));
    ASSERT_TRUE(handle(kMouseMove)) << "move " << k;
  }
  ASSERT_TRUE(RunTool({"xdotool", "mouseup", "1"}));
  ASSERT_TRUE(handle(kMouseRelease));
  int x = 0, y = 0;
  p_->WindowPosition(&x, &y);
  EXPECT_EQ(x, 50 + 400);
  EXPECT_EQ(y, 60 + 320);
  // The release itself arrives; its place may still be measured from where the window
  // stood a move earlier, which the drag does not use.
  EXPECT_EQ(seen.back().kind, kMouseRelease);
}

// A window drag moves the window and reads its position back at once.
TEST_F(SdlPlatformTest, MovedWindowReadsBackItsNewPositionAtOnceAndLandsThere) {
  for (int i = 1; i <= 5; ++i) {
    p_->MoveWindow(1200 + 40 * i, 500 + 30 * i);
    int x = 0, y = 0;
    p_->WindowPosition(&x, &y);
    ASSERT_EQ(x, 1200 + 40 * i);
    ASSERT_EQ(y, 500 + 30 * i);
  }
  Screenshot s = GrabWhen(0xFF00FF00u, [](const Screenshot& s) {
    return s.At(1400, 650) == 0x00FF00u && s.At(1400 + 319, 650 + 199) == 0x00FF00u;
  });
  EXPECT_EQ(s.At(1400, 650), 0x00FF00u);
  EXPECT_EQ(s.At(1400 + 319, 650 + 199), 0x00FF00u);
  int x = 0, y = 0;
  p_->WindowPosition(&x, &y);
  EXPECT_EQ(x, 1400);
  EXPECT_EQ(y, 650);
}

// The window is made again at a new size and place, as when a scene opens from the
// start page: the pointer position the hover update reads keeps following the
// pointer over it.
TEST_F(SdlPlatformTest, PointerPositionFollowsThePointerOverARecreatedWindow) {
  ASSERT_TRUE(PointerTo(150, 110));
  ASSERT_TRUE(RunTool({"xdotool", "click", "1"}));
  FramesUntil([] { return false; }, 5);
  ASSERT_TRUE(p_->OpenWindow(400, 300, 200, 150));
  p_->MoveWindow(200, 150);
  Present(0xFF303030u);
  FramesUntil([] { return false; }, 10);
  for (int i = 0; i < 3; ++i) {
    const int sx = 260 + 40 * i, sy = 200 + 30 * i;
    ASSERT_TRUE(PointerTo(sx, sy));
    int wx = 0, wy = 0, x = -1, y = -1;
    p_->WindowPosition(&wx, &wy);
    p_->PointerPosition(&x, &y);
    EXPECT_EQ(x, sx - wx) << i;
    EXPECT_EQ(y, sy - wy) << i;
  }
  ASSERT_TRUE(p_->OpenWindow(320, 200, 50, 60));  // as the other tests expect it
  p_->MoveWindow(50, 60);
  Present(0xFF202020u);
}

TEST_F(SdlPlatformTest, ClipboardSpeaksUtf8OutsideAndGbkInside) {
  ASSERT_TRUE(p_->SetClipboardText("x\xD6\xD0"));
  EXPECT_EQ(p_->ClipboardText(), "x\xD6\xD0");
  WorkArea wa = p_->DesktopWorkArea();
  // The usable part of the display: not empty, and room for at least our window.
  EXPECT_GE(wa.right - wa.left, 320);
  EXPECT_GE(wa.bottom - wa.top, 200);
}

}  // namespace
}  // namespace kv
