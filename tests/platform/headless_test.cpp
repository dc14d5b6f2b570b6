#include "platform/headless/headless_platform.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace kv {
namespace {

std::vector<int> DrainMouseKinds(HeadlessPlatform& p) {
  std::vector<int> kinds;
  MouseMsg m;
  while (p.NextMouseMsg(&m)) kinds.push_back(m.kind);
  return kinds;
}

TEST(HeadlessInput, MessagesBecomeVisibleInTheirFrameInOrder) {
  HeadlessPlatform p;
  // Pushed out of order: the release belongs to frame 2, the press to frame 1.
  p.PushMouseRelease(10, 20, 2);
  p.PushMousePress(10, 20, 1);
  p.PushMouseMove(5, 5);  // frame 0: at once
  EXPECT_TRUE(p.HasMouseMsg());
  EXPECT_EQ(DrainMouseKinds(p), std::vector<int>{kMouseMove});
  EXPECT_FALSE(p.HasMouseMsg());
  EXPECT_EQ(p.PendingMouseMsgs(), 2u);

  p.PaceFrame(60);
  EXPECT_EQ(DrainMouseKinds(p), std::vector<int>{kMousePress});
  int x = 0, y = 0;
  p.PointerPosition(&x, &y);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);

  p.PaceFrame(60);
  p.PaceFrame(60);  // a message whose frame has passed is still delivered
  EXPECT_EQ(DrainMouseKinds(p), std::vector<int>{kMouseRelease});
}

TEST(HeadlessInput, CharactersComeByteByByteAndKeysOnePerCall) {
  HeadlessPlatform p;
  p.PushChars("a\xD6\xD0");  // "a中"
  p.PushKeyDown(kVkDelete, 1);
  std::vector<int> codes;
  KeyMsg k;
  while (p.NextKeyMsg(&k)) {
    EXPECT_EQ(k.kind, kKeyChar);
    codes.push_back(k.code);
  }
  EXPECT_EQ(codes, (std::vector<int>{'a', 0xD6, 0xD0}));
  EXPECT_FALSE(p.HasKeyMsg());
  p.PaceFrame(30);
  ASSERT_TRUE(p.NextKeyMsg(&k));
  EXPECT_EQ(k.kind, kKeyDown);
  EXPECT_EQ(k.code, kVkDelete);

  p.SetKeyDown('a', true);
  p.SetKeyDown(kVkControl, true);
  EXPECT_TRUE(p.IsKeyDown('A'));
  EXPECT_TRUE(p.IsKeyDown(kVkControl));
  p.SetKeyDown(kVkControl, false);
  EXPECT_FALSE(p.IsKeyDown(kVkControl));
}

TEST(HeadlessShell, DialogAnswersInOrderThenCancel) {
  HeadlessPlatform p;
  p.QueueDialogAnswer("/w/a.dv4");
  p.QueueDialogAnswer("");
  FileDialogRequest save;
  save.save = true;
  save.title = "\xB4\xB4\xBD\xA8";  // GBK
  save.filters = {{"\xB3\xA1\xBE\xB0", "*.dv4"}, {"All Files(*.*)", "*.*"}};
  EXPECT_EQ(p.FileDialog(save), "/w/a.dv4");
  EXPECT_EQ(p.FileDialog(FileDialogRequest{}), "");
  EXPECT_EQ(p.FileDialog(FileDialogRequest{}), "");  // nothing queued: cancel
  auto requests = p.DialogRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[0].save);
  EXPECT_EQ(requests[0].title, save.title);
  EXPECT_EQ(requests[0].filters, save.filters);
  EXPECT_FALSE(requests[1].save);

  EXPECT_TRUE(p.OpenInShell("/w/text"));
  EXPECT_TRUE(p.LaunchProgram("/w/Update.exe"));
  EXPECT_EQ(p.ShellOpens(), std::vector<std::string>{"/w/text"});
  EXPECT_EQ(p.LaunchedPrograms(), std::vector<std::string>{"/w/Update.exe"});

  // The clipboard holds C text: it stops at a zero byte.
  p.SetClipboardText(std::string("ab\0cd", 5));
  EXPECT_EQ(p.ClipboardText(), "ab");
}

TEST(HeadlessWindow, StateAndCloseRequest) {
  HeadlessPlatform p;
  EXPECT_TRUE(p.IsRunning());
  EXPECT_FALSE(p.OpenWindow(0, 10, 0, 0));
  ASSERT_TRUE(p.OpenWindow(1800, 950, 60, 45));
  p.MoveWindow(70, 50);
  int x, y, w, h;
  p.WindowPosition(&x, &y);
  p.WindowSize(&w, &h);
  EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{70, 50, 1800, 950}));
  EXPECT_TRUE(p.IsForeground());
  p.Minimize();
  EXPECT_TRUE(p.IsMinimized());
  EXPECT_FALSE(p.IsForeground());
  p.Activate();
  EXPECT_FALSE(p.IsMinimized());
  EXPECT_TRUE(p.IsForeground());
  auto calls = p.WindowCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].kind, WindowCall::kOpen);
  EXPECT_EQ(calls[1].kind, WindowCall::kMove);
  EXPECT_EQ(calls[2].kind, WindowCall::kMinimize);
  EXPECT_EQ(calls[3].kind, WindowCall::kActivate);
  WorkArea wa = p.DesktopWorkArea();
  EXPECT_EQ(wa.right, 1920);
  EXPECT_EQ(wa.bottom, 1040);
  p.RequestClose();
  EXPECT_FALSE(p.IsRunning());
}

TEST(HeadlessPresent, KeepsWindowSizedCopyAndWritesPng) {
  HeadlessPlatform p;
  p.OpenWindow(4, 3, 0, 0);
  // A 6-pixel-pitch canvas wider than the window, but one row short.
  std::vector<uint32_t> canvas(6 * 2, 0xFF112233u);
  canvas[1 * 6 + 3] = 0xFFFF0000u;
  canvas[1 * 6 + 4] = 0xFF00FF00u;  // outside the window: not shown
  p.Present(canvas.data(), 5, 2, 6);
  PresentedImage img = p.Presented();
  ASSERT_EQ(img.width, 4);
  ASSERT_EQ(img.height, 3);
  EXPECT_EQ(img.At(0, 0), 0xFF112233u);
  EXPECT_EQ(img.At(3, 1), 0xFFFF0000u);
  EXPECT_EQ(img.At(0, 2), 0xFF000000u);  // not covered by the canvas
  EXPECT_EQ(p.PresentCount(), 1u);

  kvtest::TempDir dir("kv_headless");
  ASSERT_TRUE(dir.Ok());
  const std::filesystem::path path = dir / "present.png";
  ASSERT_TRUE(p.WritePresentedPng(path.string()));
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(path.string().c_str(), &w, &h, &n, 4);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 3);
  const unsigned char* red = px + (1 * 4 + 3) * 4;
  EXPECT_EQ(red[0], 0xFF);
  EXPECT_EQ(red[1], 0);
  EXPECT_EQ(red[2], 0);
  stbi_image_free(px);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace kv
