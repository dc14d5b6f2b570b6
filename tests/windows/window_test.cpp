// The Win32 window backend driven through its own window: messages posted to the
// real window as the system would send them come out of the queues as the program
// reads them (GBK bytes, control characters, key-downs, buttons, wheel notches), a
// capture taken away lets the held button go, a close request ends the run, the
// quiet wait wakes on input, and the dialog's answer comes back as a GBK path.
// Runs under wine with or without a display.

// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <gtest/gtest.h>

#include <imm.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/encoding.h"
#include "platform/win32/win32_platform.h"

namespace kv {
namespace {

// One window for the suite: under wine without a window manager, destroying a window
// waits two seconds for a manager to withdraw it.
class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform_ = CreateWin32Platform().release();
    if (platform_ && !platform_->OpenWindow(320, 200, 40, 40)) {
      delete platform_;
      platform_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete platform_;
    platform_ = nullptr;
  }
  void SetUp() override {
    if (!platform_ && !std::getenv("DISPLAY")) GTEST_SKIP() << "no display to open a window on";
    ASSERT_NE(platform_, nullptr);
    hwnd_ = FindWindowW(L"KorvalinWindow", nullptr);
    ASSERT_NE(hwnd_, nullptr);
    // The pointer away from the window, wherever a test before left it: letting the
    // capture go makes the system send a move to a window under the pointer.
    SetCursorPos(0, 0);
    Drain();
  }

  // Delivers what was posted and returns the key messages it made.
  std::vector<KeyMsg> Keys() {
    platform_->PaceFrame(1000);
    std::vector<KeyMsg> out;
    KeyMsg k;
    while (platform_->NextKeyMsg(&k)) out.push_back(k);
    return out;
  }
  std::vector<MouseMsg> Mice() {
    platform_->PaceFrame(1000);
    std::vector<MouseMsg> out;
    MouseMsg m;
    while (platform_->NextMouseMsg(&m)) out.push_back(m);
    return out;
  }
  void Drain() {
    (void)Keys();
    (void)Mice();
  }
  void Post(UINT msg, WPARAM wp, LPARAM lp) { ASSERT_TRUE(PostMessageW(hwnd_, msg, wp, lp)); }

  static Platform* platform_;
  HWND hwnd_ = nullptr;
};
Platform* WindowTest::platform_ = nullptr;

std::string Bytes(const std::vector<KeyMsg>& keys) {
  std::string s;
  for (const KeyMsg& k : keys) {
    EXPECT_EQ(k.kind, kKeyChar);
    s.push_back(static_cast<char>(k.code));
  }
  return s;
}

TEST_F(WindowTest, TypedCharactersArriveAsGbkBytes) {
  struct Case {
    const char* what;
    std::vector<wchar_t> units;
    std::string gbk;
  };
  const std::vector<Case> cases = {
      {"ASCII", {L'a', L'Z'}, "aZ"},
      {"a Chinese character, lead byte first", {0x4E2D}, "\xD6\xD0"},
      {"a pair beyond the basic plane GBK lacks, then a letter", {0xD842, 0xDFB7, L'b'}, "b"},
      {"a lone second half", {0xDFB7, L'c'}, "c"},
      {"a first half followed by a plain character", {0xD842, L'd'}, "d"},
      {"control characters come from key-downs, not from text", {13, 8, 27, 1}, ""},
  };
  for (const Case& c : cases) {
    for (wchar_t u : c.units) Post(WM_CHAR, u, 1);
    EXPECT_EQ(Bytes(Keys()), c.gbk) << c.what;
  }
}

TEST_F(WindowTest, KeyDownsBecomeNavigationKeysOrCharacters) {
  struct Case {
    WPARAM vk;
    int kind, code;
  };
  const Case cases[] = {
      {VK_RETURN, kKeyChar, 13},        {VK_BACK, kKeyChar, 8},       {VK_TAB, kKeyChar, 9},
      {VK_ESCAPE, kKeyChar, 27},        {VK_LEFT, kKeyDown, kVkLeft}, {VK_NEXT, kKeyDown, kVkPageDown},
      {VK_DELETE, kKeyDown, kVkDelete},
  };
  for (const Case& c : cases) {
    Post(WM_KEYDOWN, c.vk, 1);
    const std::vector<KeyMsg> keys = Keys();
    ASSERT_EQ(keys.size(), 1u) << c.vk;
    EXPECT_EQ(keys[0].kind, c.kind) << c.vk;
    EXPECT_EQ(keys[0].code, c.code) << c.vk;
  }
  Post(WM_KEYDOWN, 'A', 1);  // a letter without Ctrl types once, through its WM_CHAR
  EXPECT_EQ(Bytes(Keys()), "a");
}

TEST_F(WindowTest, MouseButtonsMovesAndWheel) {
  Post(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20));
  Post(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(-5 & 0xFFFF, 30));  // captured: outside the window
  Post(WM_LBUTTONUP, 0, MAKELPARAM(12, 22));
  std::vector<MouseMsg> m = Mice();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].kind, kMousePress);
  EXPECT_EQ(m[0].flags & kMouseLeft, kMouseLeft);
  EXPECT_EQ(m[0].x, 10);
  EXPECT_EQ(m[0].y, 20);
  EXPECT_EQ(m[1].kind, kMouseMove);
  EXPECT_EQ(m[1].x, -5);
  EXPECT_EQ(m[1].flags & kMouseLeft, kMouseLeft);
  EXPECT_EQ(m[2].kind, kMouseRelease);
  EXPECT_EQ(m[2].flags & kMouseLeft, kMouseLeft);

  // Half notches of a fine wheel add up to one notch; a notch toward the user is negative.
  RECT r{};
  GetWindowRect(hwnd_, &r);
  const LPARAM at = MAKELPARAM(r.left + 5, r.top + 6);
  Post(WM_MOUSEWHEEL, MAKEWPARAM(0, 60), at);
  Post(WM_MOUSEWHEEL, MAKEWPARAM(0, 60), at);
  Post(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), at);
  m = Mice();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].kind, kMouseWheel);
  EXPECT_EQ(m[0].wheel, 120);
  EXPECT_EQ(m[0].x, 5);
  EXPECT_EQ(m[0].y, 6);
  EXPECT_EQ(m[1].wheel, -120);
}

TEST_F(WindowTest, ACaptureTakenAwayReleasesTheHeldButton) {
  Post(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(7, 8));
  (void)Mice();
  Post(WM_CAPTURECHANGED, 0, 0);  // another window took the pointer
  const std::vector<MouseMsg> m = Mice();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].kind, kMouseRelease);
  EXPECT_EQ(m[0].flags & kMouseRight, kMouseRight);
  Post(WM_CAPTURECHANGED, 0, 0);  // nothing held: nothing to let go
  EXPECT_TRUE(Mice().empty());
}

TEST_F(WindowTest, PresentingAnyPartOfTheCanvasStaysInside) {
  std::vector<uint32_t> canvas(400 * 300, 0xFF336699u);
  const DamageRect rects[] = {{-10, -10, 50, 50}, {300, 180, 900, 900}, {5, 5, 5, 9}};
  platform_->PresentRects(canvas.data(), 400, 300, 400, rects, 3);  // before a whole frame: shows all
  platform_->Present(canvas.data(), 400, 300, 400);
  platform_->PresentRects(canvas.data(), 400, 300, 400, rects, 3);
  ASSERT_TRUE(platform_->OpenWindow(200, 100, 0, 0));  // resized in place
  platform_->PresentRects(canvas.data(), 100, 50, 400, rects, 3);
  RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  SUCCEED();
}

// The input method's composition goes to the program to draw (GBK, cursor in bytes);
// its completion is typed, after the composition is taken away.
TEST_F(WindowTest, CompositionIsShownByTheProgramAndTheResultTyped) {
  platform_->SetTextInputRect(TextInputRect{true, 30, 40, 2, 18});  // a text field has the focus
  HIMC imc = ImmGetContext(hwnd_);
  ASSERT_NE(imc, nullptr);
  ImmSetOpenStatus(imc, TRUE);
  const wchar_t comp[] = L"\x4E2D\x56FD";
  ASSERT_TRUE(
      ImmSetCompositionStringW(imc, SCS_SETSTR, const_cast<wchar_t*>(comp), sizeof comp - sizeof comp[0], nullptr, 0));
  std::vector<KeyMsg> keys = Keys();
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.back().kind, kKeyCompose);
  EXPECT_EQ(keys.back().text, Utf8ToGbk("中国"));
  EXPECT_EQ(keys.back().code, 4);  // the cursor after both characters, in GBK bytes
  ASSERT_TRUE(ImmNotifyIME(imc, NI_COMPOSITIONSTR, CPS_COMPLETE, 0));
  keys = Keys();
  ImmReleaseContext(hwnd_, imc);
  ASSERT_EQ(keys.size(), 5u);  // typed once: nothing of it comes again as WM_IME_CHAR or WM_CHAR
  EXPECT_EQ(keys[0].kind, kKeyCompose);
  EXPECT_TRUE(keys[0].text.empty());
  EXPECT_EQ(Bytes({keys.begin() + 1, keys.begin() + 5}), Utf8ToGbk("中国"));
  platform_->SetTextInputRect(TextInputRect{});
}

// With no text field focused the input method has no context to compose in, so
// Pinyin in Chinese mode cannot turn the menus' letters into a composition; a
// focused field gets it back.
TEST_F(WindowTest, TheInputMethodIsDetachedWithoutATextField) {
  platform_->SetTextInputRect(TextInputRect{});
  HIMC imc = ImmGetContext(hwnd_);
  EXPECT_EQ(imc, nullptr);
  if (imc) ImmReleaseContext(hwnd_, imc);
  Post(WM_CHAR, L'm', 1);
  const std::vector<KeyMsg> keys = Keys();
  ASSERT_EQ(keys.size(), 1u);  // the letter reaches the program as itself
  EXPECT_EQ(keys[0].code, 'm');

  platform_->SetTextInputRect(TextInputRect{true, 10, 12, 2, 16});
  imc = ImmGetContext(hwnd_);
  EXPECT_NE(imc, nullptr);
  if (imc) ImmReleaseContext(hwnd_, imc);
  platform_->SetTextInputRect(TextInputRect{});
  imc = ImmGetContext(hwnd_);
  EXPECT_EQ(imc, nullptr);
  if (imc) ImmReleaseContext(hwnd_, imc);
}

TEST_F(WindowTest, TextServicesAskingForTheCaretAreToldWhereItStands) {
  platform_->SetTextInputRect(TextInputRect{true, 30, 40, 2, 18});
  IMECHARPOSITION at{};
  at.dwSize = sizeof at;
  ASSERT_TRUE(SendMessageW(hwnd_, WM_IME_REQUEST, IMR_QUERYCHARPOSITION, reinterpret_cast<LPARAM>(&at)));
  POINT caret{30, 40};
  ClientToScreen(hwnd_, &caret);
  EXPECT_EQ(at.pt.x, caret.x);
  EXPECT_EQ(at.pt.y, caret.y);
  EXPECT_EQ(at.cLineHeight, 18u);
  platform_->SetTextInputRect(TextInputRect{});
}

// The top bar's minimise button, and a second start bringing the window back.
TEST_F(WindowTest, MinimiseAndActivateAgain) {
  platform_->Minimize();
  platform_->PaceFrame(1000);
  EXPECT_TRUE(platform_->IsMinimized());
  platform_->Activate();
  platform_->PaceFrame(1000);
  EXPECT_FALSE(platform_->IsMinimized());
}

TEST_F(WindowTest, ClipboardSpeaksUtf16OutsideAndGbkInside) {
  const std::string text = Utf8ToGbk("中文 abc\r\n第二行");
  ASSERT_TRUE(platform_->SetClipboardText(text));
  EXPECT_EQ(platform_->ClipboardText(), text);
  ASSERT_TRUE(OpenClipboard(nullptr));
  const auto* wide = static_cast<const wchar_t*>(GlobalLock(GetClipboardData(CF_UNICODETEXT)));
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::wstring(wide), L"\x4E2D\x6587 abc\r\n\x7B2C\x4E8C\x884C");
  GlobalUnlock(GetClipboardData(CF_UNICODETEXT));
  CloseClipboard();
}

// Last: the run ends here.
TEST_F(WindowTest, TheQuietWaitWakesOnInputAndACloseEndsTheRun) {
  std::thread poster([hwnd = hwnd_] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PostMessageW(hwnd, WM_CHAR, L'q', 1);
  });
  const auto start = std::chrono::steady_clock::now();
  // Another message may wake the wait first (the system's answer to the pointer put
  // away in SetUp, say): it is waited again until the key came, each wait up to 20 s.
  while (!platform_->HasKeyMsg() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    platform_->PaceFrameUntilInput(60, 20000);
  poster.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(platform_->HasKeyMsg());
  EXPECT_TRUE(platform_->IsRunning());
  Post(WM_CLOSE, 0, 0);
  platform_->PaceFrame(1000);
  EXPECT_FALSE(platform_->IsRunning());
  EXPECT_NE(FindWindowW(L"KorvalinWindow", nullptr), nullptr);  // the program closes it, after saving
}

// A sign-out asks first and may be cancelled by another program: this one then
// goes on, nothing saved or stopped. When the session really ends the save runs
// before the window answers (the system may end the process right after), once.
TEST(WindowSession, ACancelledSignOutKeepsRunningARealOneSavesFirst) {
  std::unique_ptr<Platform> p = CreateWin32Platform();
  if (!p && !std::getenv("DISPLAY")) GTEST_SKIP() << "no display to open a window on";
  ASSERT_NE(p, nullptr);
  p->SetCaption("session end");
  ASSERT_TRUE(p->OpenWindow(120, 80, 20, 20));
  HWND h = FindWindowW(L"KorvalinWindow", L"session end");
  ASSERT_NE(h, nullptr);
  int saves = 0;
  bool windowThere = false, runningWhileSaving = true;
  p->SetSessionEndSave([&] {
    ++saves;
    windowThere = IsWindow(h) != FALSE;
    runningWhileSaving = p->IsRunning();
  });

  EXPECT_EQ(SendMessageW(h, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_EQ(SendMessageW(h, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF), 0);
  p->PaceFrame(1000);
  EXPECT_TRUE(p->IsRunning()) << "a cancelled sign-out ended the program";
  EXPECT_EQ(saves, 0);

  EXPECT_EQ(SendMessageW(h, WM_QUERYENDSESSION, 0, 0), TRUE);
  EXPECT_TRUE(p->IsRunning());
  SendMessageW(h, WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(saves, 1) << "the save must be done when the window answers";
  EXPECT_TRUE(windowThere);
  EXPECT_FALSE(runningWhileSaving);  // the loop ends after it
  EXPECT_FALSE(p->IsRunning());
  SendMessageW(h, WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(saves, 1);
}

// The program's units shown at a scale: the window, the pointer, the work area and
// the caret in units at the interface and in pixels on the screen; a move to a
// monitor of another scale (WM_DPICHANGED) keeps the units and takes the new scale,
// unless KORVALIN_SCALE forced one.
TEST(WindowScale, UnitsOnTheOutsidePixelsOnTheScreen) {
  for (const bool forced : {true, false}) {
    _wputenv_s(L"KORVALIN_SCALE", forced ? L"1.5" : L"");
    std::unique_ptr<Platform> p = CreateWin32Platform();
    _wputenv_s(L"KORVALIN_SCALE", L"");
    if (!p && !std::getenv("DISPLAY")) GTEST_SKIP() << "no display to open a window on";
    ASSERT_NE(p, nullptr);
    p->SetCaption("scaled");
    ASSERT_TRUE(p->OpenWindow(200, 100, 10, 10));
    HWND h = FindWindowW(L"KorvalinWindow", L"scaled");
    ASSERT_NE(h, nullptr);
    const double scale = p->DisplayScale();
    if (forced) {
      EXPECT_EQ(scale, 1.5);
    }
    RECT client{};
    GetClientRect(h, &client);
    EXPECT_EQ(client.right, static_cast<LONG>(200 * scale));
    EXPECT_EQ(client.bottom, static_cast<LONG>(100 * scale));

    // The pointer at pixel (150, 75) is at unit (100, 50) at 1.5.
    PostMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(150, 75));
    p->PaceFrame(1000);
    MouseMsg m;
    bool moved = false;
    while (p->NextMouseMsg(&m))
      if (m.kind == kMouseMove && m.x == static_cast<int>(150 / scale) && m.y == static_cast<int>(75 / scale))
        moved = true;
    EXPECT_TRUE(moved);
    // What fits in the work area's units fits on the screen.
    const WorkArea area = p->DesktopWorkArea();
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &info));
    EXPECT_LE((area.right - area.left) * scale, info.rcWork.right - info.rcWork.left);
    EXPECT_GE((area.right - area.left + 1) * scale, info.rcWork.right - info.rcWork.left);
    // The canvas in units fills the window's pixels.
    std::vector<uint32_t> canvas(200 * 100, 0xFF336699);
    p->Present(canvas.data(), 200, 100, 200);

    // Moved to a 200 % monitor.
    RECT suggested{30, 40, 30 + 400, 40 + 200};
    SendMessageW(h, WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
    GetClientRect(h, &client);
    if (forced) {
      EXPECT_EQ(p->DisplayScale(), 1.5);
      EXPECT_EQ(client.right, 300);
    } else {
      EXPECT_EQ(p->DisplayScale(), 2.0);
      EXPECT_EQ(client.right, 400);
      EXPECT_EQ(client.bottom, 200);
      int x = 0, y = 0;
      p->WindowPosition(&x, &y);
      EXPECT_EQ(x, 15);
      EXPECT_EQ(y, 20);
    }
    p->Present(canvas.data(), 200, 100, 200);  // the new pixels, all of them
  }
}

TEST(WindowShell, DialogAnswersAreGbkPathsWithProgramSeparators) {
  struct Case {
    const wchar_t* answer;
    std::string gbk;
  };
  const Case cases[] = {
      {L"C:\\Users\\\x5F20\x4E09\\\x573A\x666F.dv4",
       "C:/Users/" + Utf8ToGbk("张三") + "/" + Utf8ToGbk("场景") + ".dv4"},
      {L"C:\\\xD842\xDFB7.dv4", ""},  // a name GBK cannot spell could not be opened
  };
  FileDialogRequest request;
  request.filters = {{"All Files(*.*)", "*.*"}};
  for (const Case& c : cases) {
    _wputenv_s(L"KORVALIN_DIALOG_ANSWER", c.answer);
    EXPECT_EQ(Win32FileDialog(request, nullptr), c.gbk);
  }
  _wputenv_s(L"KORVALIN_DIALOG_ANSWER", L"");
}

TEST(WindowShell, FilterListAndInputMethodCursor) {
  const std::wstring list =
      DialogFilterList({{Utf8ToGbk("场景文件(*.dv4)"), "*.dv4"}, {"", "*.txt"}, {"x", ""}, {"All Files(*.*)", "*.*"}});
  static const wchar_t kWant[] = L"\x573A\x666F\x6587\x4EF6(*.dv4)\0*.dv4\0*.txt\0*.txt\0All Files(*.*)\0*.*\0";
  EXPECT_EQ(list, std::wstring(kWant, sizeof kWant / sizeof kWant[0]));  // the literal's own zero ends the list
  const std::wstring comp =
      L"a\xD842\xDFB7"
      L"b";
  EXPECT_EQ(CodePointsBefore(comp, 0), 0);
  EXPECT_EQ(CodePointsBefore(comp, 3), 2);
  EXPECT_EQ(CodePointsBefore(comp, 4), 3);
  EXPECT_EQ(CodePointsBefore(comp, 99), 3);
}

TEST(WindowShell, ShellOpensOnlyWebPagesAndFolders) {
  EXPECT_FALSE(Win32OpenInShell(""));
  EXPECT_FALSE(Win32OpenInShell("C:/windows/notepad.exe"));  // a program is not a folder
  EXPECT_FALSE(Win32OpenInShell("calc"));
  EXPECT_FALSE(Win32LaunchProgram("C:/windows"));  // a folder is not a program
  EXPECT_FALSE(Win32LaunchProgram("C:/no such folder/Update.exe"));
}

}  // namespace
}  // namespace kv
