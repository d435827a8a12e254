// Windows, classes, message queues, timers and the desktop (user32), with
// comctl32's progress bar and gdi32's objects that the windows use.
#include "platform/win32.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/machine_fixture.h"
#include "tests/support/wine.h"

namespace {

// Drives real window calls through creation, text, geometry, hit testing, enumeration, messages,
// timers and destruction, and compares the answers with those of Windows, or of Wine where it
// differs. Most tests open a popup of one shared class, whose procedure records a few messages in
// static counters and passes the rest to the default procedure. Messages arrive only while the
// owning thread sends, dispatches or waits for them, so the order of posting, pumping and joining
// matters. The fixture destroys the popups left over before the machine itself is torn down.
class WindowTest : public tarn_test::MachineTest {
 protected:
  void TearDown() override {
    // Tests destroy some windows themselves, and destroying an owner takes its owned windows
    // along, so a recorded handle may already be gone.
    for (HWND w : windows_)
      if (IsWindow(w)) DestroyWindow(w);
    tarn_test::MachineTest::TearDown();
  }
  // Records the handle even when creation failed, which is harmless because IsWindow refuses null
  // in TearDown. Child windows created directly in the tests are not recorded; they go when their
  // parent does.
  HWND popup(int x, int y, int width, int height, DWORD style = WS_POPUP, HWND owner = nullptr) {
    HWND w = CreateWindowExW(0, WIDE("emu_test_window"), WIDE("test"), style, x, y, width, height, owner, nullptr,
                             instance(), nullptr);
    windows_.push_back(w);
    return w;
  }
  // Classes are looked up by name and instance, so registering, querying and creating must all use
  // this same value.
  static HINSTANCE instance() {
#if defined(_WIN32)
    return GetModuleHandleA(nullptr);
#else
    return reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x400000));
#endif
  }
  void SetUp() override {
    tarn_test::MachineTest::SetUp();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // A registered class outlives the test that made it, and registering it again fails. Later
    // tests in the same process therefore find it here and return.
    if (GetClassInfoExW(instance(), WIDE("emu_test_window"), &wc)) return;
    // Starts from a zeroed record again, so that nothing the failed lookup may have left in it
    // reaches the registration.
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = procedure;
    wc.hInstance = instance();
    wc.lpszClassName = WIDE("emu_test_window");
    ASSERT_NE(RegisterClassExW(&wc), 0);
  }
  // Counts what the tests look at; everything else goes to the default.
  static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // A doubled value shows the sender that this procedure ran and that its result travelled back:
    // 21 gives 42.
    if (msg == WM_APP) return static_cast<LRESULT>(wparam * 2);
    if (msg == WM_TIMER) ++timer_messages;
    if (msg == WM_ENABLE) last_enable = static_cast<int>(wparam);
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
  // Static because a window procedure has no fixture object, and therefore shared by all tests of
  // the process. A test that counts must reset it first.
  static inline std::atomic<int> timer_messages{0};
  // -1 means no WM_ENABLE has arrived yet; afterwards it holds 0 for disabled or 1 for enabled.
  static inline std::atomic<int> last_enable{-1};
  std::vector<HWND> windows_;
};

// Dispatches messages on the calling thread until the window is gone, or until WM_QUIT or an error
// ends the loop. GetMessageW blocks on an empty queue, so something must post the message that
// leads to the window's destruction. Messages sent from other threads are handled inside that
// wait.
DWORD pump(HWND until_gone) {
  MSG msg;
  while (IsWindow(until_gone) && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}

TEST_F(WindowTest, ClassesAndCreationFailures) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  SetLastError(0);
  EXPECT_FALSE(GetClassInfoExW(instance(), WIDE("emu_no_such_class"), &wc));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_DOES_NOT_EXIST);
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = instance();
  wc.lpszClassName = WIDE("EMU_TEST_WINDOW");  // names compare without case
  EXPECT_EQ(RegisterClassExW(&wc), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_ALREADY_EXISTS);
  ASSERT_TRUE(GetClassInfoExW(instance(), WIDE("emu_test_window"), &wc));
  // The refused registration named DefWindowProcW, so finding the fixture's procedure shows that
  // the first registration was left untouched.
  EXPECT_EQ(wc.lpfnWndProc, &procedure);
  // No instance finds the system's classes only, and registers for the program.
  EXPECT_FALSE(GetClassInfoExW(nullptr, WIDE("emu_test_window"), &wc));
  EXPECT_TRUE(GetClassInfoExW(nullptr, WIDE("Static"), &wc));
  wc.hInstance = nullptr;
  wc.lpszClassName = WIDE("emu_test_window");
  EXPECT_EQ(RegisterClassExW(&wc), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_ALREADY_EXISTS);

  struct Case {
    const WCHAR* class_name;
    DWORD style;
    HWND parent;
    DWORD error;
  } cases[] = {
      {WIDE("emu_no_such_class"), WS_POPUP, nullptr, ERROR_CANNOT_FIND_WND_CLASS},
      {WIDE("emu_test_window"), WS_POPUP, reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x0BAD0BAC)),
       ERROR_INVALID_WINDOW_HANDLE},
      {WIDE("emu_test_window"), WS_CHILD, nullptr, ERROR_TLW_WITH_WSCHILD},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateWindowExW(0, c.class_name, WIDE("x"), c.style, 0, 0, 10, 10, c.parent, nullptr, instance(), nullptr),
              nullptr);
    // The error is tested first, so the Wine difference is only asked about for the row with the
    // unknown class.
    DWORD expected = c.error == ERROR_CANNOT_FIND_WND_CLASS &&
                             WINE_DIFFERS("Wine answers an unknown class with ERROR_CLASS_DOES_NOT_EXIST")
                         ? ERROR_CLASS_DOES_NOT_EXIST
                         : c.error;
    EXPECT_EQ(GetLastError(), expected);
  }
}

TEST_F(WindowTest, TextsStatesAndStyles) {
  HWND w = popup(0, 0, 100, 50, WS_POPUP | WS_CAPTION);
  ASSERT_NE(w, nullptr);
  char text[16];
  // The returned length leaves out the terminating null, as in the cut text below: a buffer of 5
  // holds 4 characters.
  EXPECT_EQ(GetWindowTextA(w, text, sizeof(text)), 4);
  EXPECT_STREQ(text, "test");
  EXPECT_TRUE(SetWindowTextA(w, "Installing"));
  EXPECT_EQ(GetWindowTextA(w, text, 5), 4);  // cut to the buffer, terminated
  EXPECT_STREQ(text, "Inst");
  // Both the class name and the title are matched without regard to case.
  EXPECT_EQ(FindWindowA("EMU_TEST_WINDOW", "installing"), w);

  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)) & (WS_POPUP | WS_CAPTION), (DWORD)(WS_POPUP | WS_CAPTION));
  EXPECT_EQ(reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(w, GWLP_HINSTANCE)), instance());
  EXPECT_FALSE(IsWindowVisible(w));
  // ShowWindow answers whether the window was visible before, so FALSE is the right answer for a
  // first showing and no failure.
  EXPECT_FALSE(ShowWindow(w, SW_SHOWNORMAL));
  EXPECT_TRUE(IsWindowVisible(w));

  // EnableWindow answers whether the window was disabled before.
  EXPECT_TRUE(IsWindowEnabled(w));
  EXPECT_FALSE(EnableWindow(w, FALSE));
  EXPECT_EQ(last_enable, 0);
  EXPECT_FALSE(IsWindowEnabled(w));
  EXPECT_TRUE(EnableWindow(w, FALSE));
  EXPECT_TRUE(EnableWindow(w, TRUE));
  EXPECT_EQ(last_enable, 1);
  EXPECT_TRUE(IsWindowEnabled(w));

  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_FALSE(IsWindow(w));
  SetLastError(0);
  EXPECT_FALSE(DestroyWindow(w));
  EXPECT_EQ(GetLastError(), WINE_DIFFERS("Wine refuses a window that is gone as it refuses another thread's")
                                ? (DWORD)ERROR_ACCESS_DENIED
                                : (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowTest, GeometryOfPopupsAndChildren) {
  HWND parent = popup(200, 150, 640, 480);
  HWND child = CreateWindowExW(0, WIDE("emu_test_window"), nullptr, WS_CHILD, 10, 20, 30, 40, parent, nullptr,
                               instance(), nullptr);
  ASSERT_NE(child, nullptr);
  RECT r;
  ASSERT_TRUE(GetWindowRect(child, &r));
  // The child's position is relative to the parent's client area: 200 + 10 = 210 and 150 + 20 =
  // 170. Its size of 30 by 40 then puts the right edge at 240 and the bottom at 210.
  EXPECT_EQ(r.left, 210);
  EXPECT_EQ(r.top, 170);
  EXPECT_EQ(r.right, 240);
  EXPECT_EQ(r.bottom, 210);
  ASSERT_TRUE(GetClientRect(parent, &r));
  // A plain WS_POPUP has no frame, so the client area is as large as the window.
  EXPECT_EQ(r.right, 640);
  EXPECT_EQ(r.bottom, 480);

  POINT p{5, 6};
  // Adds the child's screen origin to the point, 210 + 5 and 170 + 6, and returns that shift with
  // x in the low word and y in the high word.
  int offset = MapWindowPoints(child, nullptr, &p, 1);
  EXPECT_EQ(p.x, 215);
  EXPECT_EQ(p.y, 176);
  EXPECT_EQ(LOWORD(offset), 210);
  EXPECT_EQ(HIWORD(offset), 170);
  p = POINT{-300, -200};
  MapWindowPoints(nullptr, parent, &p, 1);
  // From screen to client the origin is subtracted: -300 - 200 = -500 and -200 - 150 = -350.
  EXPECT_EQ(p.x, -500);
  EXPECT_EQ(p.y, -350);

  // Moving the parent carries its children along.
  ASSERT_TRUE(MoveWindow(parent, -100, 50, 320, 240, FALSE));
  ASSERT_TRUE(GetWindowRect(child, &r));
  // The child keeps its offset of 10, 20 from the new origin: -100 + 10 = -90 and 50 + 20 = 70.
  EXPECT_EQ(r.left, -90);
  EXPECT_EQ(r.top, 70);
  ASSERT_TRUE(GetWindowRect(parent, &r));
  EXPECT_EQ(r.right, 220);
  EXPECT_EQ(r.bottom, 290);
  EXPECT_EQ(GetParent(child), parent);
}

TEST_F(WindowTest, DefaultHitTestingOfAFramedWindow) {
  HWND w = popup(100, 100, 300, 200, WS_POPUP | WS_CAPTION | WS_THICKFRAME);
  ASSERT_NE(w, nullptr);
  // The window covers x from 100 to 399 and y from 100 to 299, since right and bottom edges are
  // exclusive. So 398, 298 lies in the corner of the frame, while y = 300 and x = 99 are just
  // outside.
  struct Case {
    int x, y;
    LRESULT hit;
  } cases[] = {
      {250, 112, HTCAPTION}, {101, 200, HTLEFT},        {398, 200, HTRIGHT},   {250, 298, HTBOTTOM},
      {101, 101, HTTOPLEFT}, {398, 298, HTBOTTOMRIGHT}, {250, 200, HTCLIENT},  {99, 200, HTNOWHERE},
      {250, 300, HTNOWHERE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, MAKELONG(c.x, c.y)), c.hit) << c.x << "," << c.y;
}

// The LPARAM carries a pointer to the caller's vector. Returning TRUE keeps the enumeration going;
// FALSE would end it early.
BOOL CALLBACK collect_window(HWND h, LPARAM lp) {
  reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
  return TRUE;
}

TEST_F(WindowTest, EnumeratingTheDesktopReachesDescendants) {
  HWND top = popup(0, 0, 100, 100);
  HWND child = CreateWindowExW(0, WIDE("emu_test_window"), nullptr, WS_CHILD, 0, 0, 10, 10, top, nullptr, instance(),
                               nullptr);
  HWND grandchild = CreateWindowExW(0, WIDE("emu_test_window"), nullptr, WS_CHILD, 0, 0, 5, 5, child, nullptr,
                                    instance(), nullptr);
  ASSERT_NE(grandchild, nullptr);
  std::vector<HWND> seen;
  EnumChildWindows(GetDesktopWindow(), collect_window, reinterpret_cast<LPARAM>(&seen));
  // The desktop may hold other windows as well, so the test looks for its own handles and does not
  // compare the number found.
  auto has = [&](HWND h) { return std::find(seen.begin(), seen.end(), h) != seen.end(); };
  EXPECT_TRUE(has(top));
  EXPECT_TRUE(has(child));
  EXPECT_TRUE(has(grandchild));

  // Destroying a window takes its descendants along.
  EXPECT_TRUE(DestroyWindow(top));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(IsWindow(grandchild));
}

TEST_F(WindowTest, AnotherThreadCanNeitherDestroyNorBlockAWindow) {
  HWND w = popup(0, 0, 10, 10);
  ASSERT_NE(w, nullptr);
  // Starts as the opposite of the expected answer, so the check below fails if the thread never
  // sets it.
  BOOL destroyed = TRUE;
  DWORD error = 0;
  LRESULT answer = 0;
  char text[8] = {};
  std::thread other([&] {
    destroyed = DestroyWindow(w);
    error = GetLastError();
    // Sent messages and the window's text reach the owner's thread while it waits for messages.
    answer = SendMessageW(w, WM_APP, 21, 0);
    GetWindowTextA(w, text, sizeof(text));
    PostMessageW(w, WM_CLOSE, 0, 0);
  });
  // Must come before the join: SendMessageW in the other thread returns only once this thread
  // handles the message, so joining first would leave both waiting for each other.
  pump(w);
  other.join();
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(error, (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_EQ(answer, 42);
  EXPECT_STREQ(text, "test");
  EXPECT_FALSE(IsWindow(w));  // the posted WM_CLOSE destroyed it on its own thread
  SetLastError(0);
  EXPECT_FALSE(DestroyWindow(GetDesktopWindow()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

TEST_F(WindowTest, QuitComesAfterThePostedMessages) {
  HWND w = popup(0, 0, 10, 10);
  ASSERT_TRUE(PostMessageW(w, WM_APP, 1, 0));
  // The quit request is held back until no posted message is left, so the message posted after it
  // is still read before it.
  PostQuitMessage(-14);
  ASSERT_TRUE(PostMessageW(w, WM_APP, 2, 0));
  MSG msg;
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.wParam, 1u);
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.wParam, 2u);
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, (UINT)WM_QUIT);
  // The exit code travels in the unsigned wParam; the cast to int brings back -14.
  EXPECT_EQ(static_cast<int>(msg.wParam), -14);
  // The quit request is used up by one reading. If it stayed, it would end the message loop of a
  // later test on this thread.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

// A thread message has no window and keeps its place among the posted
// messages, before the quit; it wakes a thread that waits for messages. A
// thread that has not asked for messages yet has no queue to post to.
TEST_F(WindowTest, ThreadMessagesGoToTheThreadsQueue) {
  HWND w = popup(0, 0, 10, 10);
  ASSERT_TRUE(PostMessageW(w, WM_APP, 1, 0));
  PostQuitMessage(-2);
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP + 3, 7, 8));
  MSG msg;
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.hwnd, w);
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.message, (UINT)(WM_APP + 3));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(msg.lParam, 8);
  EXPECT_EQ(DispatchMessageW(&msg), 0);
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(static_cast<int>(msg.wParam), -2);

  std::atomic<DWORD> id{0};
  std::atomic<bool> asked{false}, waiting{false};
  MSG got{};
  std::thread receiver([&] {
    id = GetCurrentThreadId();
    while (!asked) std::this_thread::yield();
    MSG none;
    PeekMessageW(&none, nullptr, 0, 0, PM_REMOVE);  // the thread's queue is made
    waiting = true;
    GetMessageW(&got, nullptr, 0, 0);
  });
  while (!id) std::this_thread::yield();
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageW(id, WM_APP + 3, 9, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_THREAD_ID);
  asked = true;
  while (!waiting) std::this_thread::yield();
  EXPECT_TRUE(PostThreadMessageW(id, WM_APP + 3, 9, 0));
  receiver.join();
  EXPECT_EQ(got.hwnd, nullptr);
  EXPECT_EQ(got.message, (UINT)(WM_APP + 3));
  EXPECT_EQ(got.wParam, 9u);
}

TEST_F(WindowTest, ATimerHasOneMessagePendingAtMost) {
#if !defined(_WIN32)
  // Fast, but a period stays long against reading the queue dry.
  configure({{"clock", {{"speed", 20}}}});
#endif
  HWND w = popup(0, 0, 10, 10);
  // For a timer that belongs to a window, the return value is tested against the identifier passed
  // in, which WM_TIMER also carries in wParam.
  ASSERT_EQ(SetTimer(w, 7, 50, nullptr), 7u);
  Sleep(400);  // eight periods without reading the queue
  MSG msg;
  std::vector<MSG> got;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) got.push_back(msg);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, (UINT)WM_TIMER);
  EXPECT_EQ(got[0].hwnd, w);
  EXPECT_EQ(got[0].wParam, 7u);
  // Cleared because the counter is shared between tests; the single dispatch below must then bring
  // it to exactly 1.
  timer_messages = 0;
  DispatchMessageW(&got[0]);
  EXPECT_EQ(timer_messages, 1);
  EXPECT_TRUE(KillTimer(w, 7));
  EXPECT_FALSE(KillTimer(w, 7));
  // Spans two periods of 50 ms, long enough for a timer that was still running to leave a message.
  Sleep(120);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WindowTest, ProgressBarAndStaticControls) {
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_PROGRESS_CLASS};
  ASSERT_TRUE(InitCommonControlsEx(&icc));
  HWND w = popup(0, 0, 300, 100);
  HWND bar = CreateWindowExA(WS_EX_NOPARENTNOTIFY, PROGRESS_CLASSA, nullptr, WS_CHILD | WS_VISIBLE | PBS_MARQUEE, 10,
                             35, 250, 12, w, nullptr, instance(), nullptr);
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(SendMessageW(bar, PBM_SETMARQUEE, TRUE, 0));
  char name[32];
  // The length again leaves out the null: "msctls_progress32" has 17 characters.
  EXPECT_EQ(GetClassNameA(bar, name, sizeof(name)), 17);
  EXPECT_STREQ(name, "msctls_progress32");

  HWND text = CreateWindowExA(WS_EX_TRANSPARENT, "Static", "Installing Driver...", WS_CHILD | WS_VISIBLE, 12, 12, 250,
                              16, w, nullptr, instance(), nullptr);
  ASSERT_NE(text, nullptr);
  // A control that was never given a font answers null, which stands for the system font.
  EXPECT_EQ(SendMessageW(text, WM_GETFONT, 0, 0), 0);
  // A negative height asks for a character height of 11 units, not a cell height, and is read back
  // unchanged through GetObjectA.
  HFONT font = CreateFontA(-11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "MS Shell Dlg 2");
  ASSERT_NE(font, nullptr);
  SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(text, WM_GETFONT, 0, 0)), font);
  LOGFONTA lf{};
  EXPECT_EQ(GetObjectA(font, sizeof(lf), &lf), (int)sizeof(lf));
  EXPECT_EQ(lf.lfHeight, -11);
  EXPECT_STREQ(lf.lfFaceName, "MS Shell Dlg 2");

  // The default colour answer of a static control is the button-face brush.
  HDC dc = GetDC(text);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(reinterpret_cast<HBRUSH>(DefWindowProcW(w, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                                    reinterpret_cast<LPARAM>(text))),
            GetSysColorBrush(COLOR_BTNFACE));
  // SetBkMode returns the previous mode, and a fresh device context starts out as OPAQUE.
  EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
  EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
  EXPECT_EQ(ReleaseDC(text, dc), 1);
  EXPECT_NE(GetStockObject(NULL_BRUSH), nullptr);
  // The window goes before the font, because the static control inside it still refers to the font
  // and does not own it.
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_TRUE(DeleteObject(font));
}

// A window shows only what lies in its region; the system owns a region it
// was given, and an empty one shows nothing.
TEST_F(WindowTest, WindowRegions) {
  HWND w = popup(0, 0, 100, 50);
  ASSERT_NE(w, nullptr);
  HRGN copy = CreateRectRgn(0, 0, 1, 1);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(GetWindowRgn(w, copy), ERROR);  // none: the whole window
  EXPECT_NE(SetWindowRgn(w, CreateRectRgn(0, 0, 0, 0), TRUE), 0);
  EXPECT_EQ(GetWindowRgn(w, copy), NULLREGION);
  EXPECT_NE(SetWindowRgn(w, CreateRectRgn(5, 5, 20, 10), FALSE), 0);
  EXPECT_EQ(GetWindowRgn(w, copy), SIMPLEREGION);
  EXPECT_NE(SetWindowRgn(w, nullptr, TRUE), 0);
  EXPECT_EQ(GetWindowRgn(w, copy), ERROR);
  EXPECT_TRUE(DeleteObject(copy));
  EXPECT_FALSE(DeleteObject(copy));
}

TEST_F(WindowTest, SystemIconsCursorsAndBrushes) {
  EXPECT_NE(LoadIconW(nullptr, IDI_APPLICATION), nullptr);
  EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), nullptr);
  EXPECT_NE(GetSysColorBrush(COLOR_BTNFACE), nullptr);
  EXPECT_NE(GetSysColorBrush(COLOR_BTNFACE), GetSysColorBrush(COLOR_WINDOW));
}

#if !defined(_WIN32)

// Host only: the desktop's foreign windows come from the machine.
TEST_F(WindowTest, ForeignWindowsOfTheMachine) {
  configure({{"desktop", {{"security_prompt", {{"open", true}, {"close_after_ms", 60000}}}}}, {"clock", {{"speed", 1000}}}});
  HWND prompt = FindWindowA(nullptr, "Windows Security");
  ASSERT_NE(prompt, nullptr);
  HWND console = FindWindowA("ConsoleWindowClass", nullptr);
  ASSERT_NE(console, nullptr);
  // WS_POPUPWINDOW combines several style bits, so a result other than zero shows that at least
  // one of them is set.
  EXPECT_NE(static_cast<DWORD>(GetWindowLongW(prompt, GWL_STYLE)) & WS_POPUPWINDOW, 0u);
  DWORD pid = 0;
  GetWindowThreadProcessId(prompt, &pid);
  EXPECT_NE(pid, GetCurrentProcessId());

  // Another process's window is not ours to destroy.
  SetLastError(0);
  EXPECT_FALSE(DestroyWindow(prompt));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  // Disabling the console window is machine state: it stays until enabled again.
  EXPECT_FALSE(EnableWindow(console, FALSE));
  EXPECT_FALSE(IsWindowEnabled(console));
  EXPECT_TRUE(EnableWindow(console, TRUE));
  EXPECT_TRUE(IsWindowEnabled(console));

  // Sleeps for the whole close_after_ms of the prompt, after which neither its handle nor its
  // title finds a window.
  Sleep(60000);
  EXPECT_FALSE(IsWindow(prompt));
  EXPECT_EQ(FindWindowA(nullptr, "Windows Security"), nullptr);
}

TEST_F(WindowTest, TheProgressClassNeedsTheCommonControls) {
  // A process of its own would be needed to see comctl32 unloaded; the class
  // is there once initialised, and a bad record initialises nothing.
  INITCOMMONCONTROLSEX icc{sizeof(icc) + 1, ICC_PROGRESS_CLASS};
  EXPECT_FALSE(InitCommonControlsEx(&icc));
}

TEST_F(WindowTest, Gdi32FunctionsCanBeMissing) {
  configure({{"modules", {{"missing_functions", {{"gdi32.dll", {"CreateFontA"}}}}}}});
  HMODULE gdi32 = LoadLibraryA("Gdi32");
  ASSERT_NE(gdi32, nullptr);
  EXPECT_EQ(GetProcAddress(gdi32, "CreateFontA"), nullptr);
  // Only the listed function disappears; another one of the same module can still be looked up.
  EXPECT_NE(GetProcAddress(gdi32, "SetBkMode"), nullptr);
  EXPECT_TRUE(FreeLibrary(gdi32));
}

#endif

}  // namespace
