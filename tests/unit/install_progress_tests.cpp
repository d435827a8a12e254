// The progress dialog, driven from its own worker: timer ticks are sent to
// the dialog as WM_TIMER messages, so the schedule and the give-up are
// checked tick by tick without waiting for the clock. Host-only cases run the
// real timer on a fast machine clock.
#include "libtarn/install/progress_dialog.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libtarn/libtarn.h"
#include "tests/support/machine_fixture.h"
#include "tests/unit/core_test_support.h"

namespace {

using core_test::capture_output;

// Registering the parent class and creating its windows both use this handle, so the two must
// agree. Off Windows a fixed value serves.
HINSTANCE test_instance() {
#if defined(_WIN32)
  return GetModuleHandleA(nullptr);
#else
  return reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x400000));
#endif
}

// Searches the top-level windows by class name, so it relies on one dialog at a time and gives
// null when none is up.
HWND find_dialog() { return FindWindowA("tarn_progress_class", nullptr); }

struct child_windows {
  HWND bar = nullptr;
  HWND text = nullptr;
};

// Sorts each child by its window class; TRUE keeps the enumeration going. If two children shared a
// class, the later one would be kept, and a missing one leaves its handle null.
BOOL CALLBACK note_child(HWND h, LPARAM lp) {
  char name[32] = {};
  GetClassNameA(h, name, sizeof(name));
  auto* out = reinterpret_cast<child_windows*>(lp);
  if (std::strcmp(name, "msctls_progress32") == 0) out->bar = h;
  if (std::strcmp(name, "Static") == 0) out->text = h;
  return TRUE;
}

child_windows children_of(HWND dialog) {
  child_windows c;
  EnumChildWindows(dialog, note_child, reinterpret_cast<LPARAM>(&c));
  return c;
}

std::string text_of(HWND w) {
  char text[256] = {};
  GetWindowTextA(w, text, sizeof(text));
  return text;
}

// What a worker saw of the dialog, checked on the test's thread afterwards.
struct observation {
  std::mutex lock;
  std::vector<std::string> notes;
  void note(const std::string& s) {
    std::lock_guard<std::mutex> l(lock);
    notes.push_back(s);
  }
  // Returns a copy and leaves the notes in place, so a second call gives them again.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> l(lock);
    return notes;
  }
};

// Sends `count` timer ticks; the text after each changed one is noted as
// "<tick>: <text>", counting from `first`.
void tick(HWND dialog, int first, int count, observation* seen) {
  HWND text = children_of(dialog).text;
  std::string before = text_of(text);
  for (int t = first; t < first + count; ++t) {
    // SendMessageW returns only after the dialog has handled the tick, so the text read below is
    // already the new one.
    SendMessageW(dialog, WM_TIMER, 1, 0);
    if (!IsWindow(dialog)) break;  // it gave up
    std::string now = text_of(text);
    if (seen && now != before) seen->note(std::to_string(t) + ": " + now);
    before = now;
  }
}

// What the parent saw of the dialog when it was enabled again: the type of
// the dialog's window region (ERROR: none, so all of it was shown).
std::atomic<int> region_at_enable{-1};
// Sent to the parent: the application asks to quit (PostQuitMessage with
// wParam), as a main window does when it is destroyed.
constexpr UINT msg_request_quit = WM_APP + 7;
// Sent to the parent: the application takes it down from code (at its
// shutdown, say), and as a main window it asks to quit (wParam).
constexpr UINT msg_take_down = WM_APP + 8;

LRESULT CALLBACK parent_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_ENABLE && wparam) {
    if (HWND dialog = find_dialog()) {
      HRGN region = CreateRectRgn(0, 0, 1, 1);
      region_at_enable = GetWindowRgn(dialog, region);
      DeleteObject(region);
    }
  }
  if (message == msg_request_quit) {
    PostQuitMessage(static_cast<int>(wparam));
    return 0;
  }
  if (message == msg_take_down) {
    DestroyWindow(hwnd);
    PostQuitMessage(static_cast<int>(wparam));
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

#if defined(_WIN32)
// The dialog's own timer ticks once a second of real time; a test that takes
// longer would have them counted with the ticks it sends. They come through
// the caller's message loop (sent ticks do not), so they are taken out there.
LRESULT CALLBACK drop_dialog_timer(int code, WPARAM wparam, LPARAM lparam) {
  auto* msg = reinterpret_cast<MSG*>(lparam);
  if (code == HC_ACTION && msg->message == WM_TIMER && msg->hwnd && msg->hwnd == find_dialog())
    msg->message = WM_NULL;
  return CallNextHookEx(nullptr, code, wparam, lparam);
}
#endif

class ProgressDialogTest : public tarn_test::MachineTest {
 protected:
  void SetUp() override {
    tarn_test::MachineTest::SetUp();
    // The dialog's own timer stays out of the way: its ticks are sent.
#if defined(_WIN32)
    timer_hook_ = SetWindowsHookExW(WH_GETMESSAGE, drop_dialog_timer, nullptr, GetCurrentThreadId());
    ASSERT_NE(timer_hook_, nullptr);
#else
    configure({{"clock", {{"speed", 0.001}}}});
#endif
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    if (!GetClassInfoExW(test_instance(), WIDE("progress_test_parent"), &wc)) {
      wc = WNDCLASSEXW{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = parent_procedure;
      wc.hInstance = test_instance();
      wc.lpszClassName = WIDE("progress_test_parent");
      ASSERT_NE(RegisterClassExW(&wc), 0);
    }
    parent_ = make_parent(200, 150, 640, 480);
    ASSERT_NE(parent_, nullptr);
    region_at_enable = -1;
  }
  void TearDown() override {
#if defined(_WIN32)
    if (timer_hook_) UnhookWindowsHookEx(timer_hook_);
#endif
    for (HWND w : parents_) DestroyWindow(w);
    tarn_set_log_level(LOG_INFO);
    tarn_test::MachineTest::TearDown();
  }
  HWND make_parent(int x, int y, int width, int height) {
    HWND w = CreateWindowExW(0, WIDE("progress_test_parent"), WIDE("parent"), WS_POPUP | WS_VISIBLE, x, y, width,
                             height, nullptr, nullptr, test_instance(), nullptr);
    parents_.push_back(w);
    return w;
  }
  HWND parent_ = nullptr;
  std::vector<HWND> parents_;
#if defined(_WIN32)
  HHOOK timer_hook_ = nullptr;
#endif
};

// ---- results and the parent --------------------------------------------

struct result_case {
  int result;
  DWORD caller;
  observation seen;
};

// Runs as the installation function while the dialog is up. It only notes what it sees, and the
// test compares the notes once run_with_progress_bar has returned.
int returns_its_result(void* ctx) {
  auto* c = static_cast<result_case*>(ctx);
  HWND dialog = find_dialog();
  // For a popup window GetParent gives the owner, which is the window that must be disabled
  // meanwhile.
  HWND parent = GetParent(dialog);
  c->seen.note(std::string("on caller's thread: ") + (GetCurrentThreadId() == c->caller ? "yes" : "no"));
  c->seen.note(std::string("parent enabled: ") + (IsWindowEnabled(parent) ? "yes" : "no"));
  c->seen.note("title: " + text_of(dialog));
  return c->result;
}

TEST_F(ProgressDialogTest, TheFunctionsResultComesBackAndTheParentIsEnabledAgain) {
  // Success, cancel and error must all come through unchanged. Each round also needs the dialog of
  // the round before to be gone, or find_dialog could return the old one.
  for (int result : {TARN_SUCCESS, TARN_ERR_USER_CANCEL, TARN_ERR_NOT_FOUND}) {
    result_case c{result, GetCurrentThreadId(), {}};
    EXPECT_EQ(run_with_progress_bar(parent_, returns_its_result, &c), result);
    EXPECT_EQ(c.seen.take(), (std::vector<std::string>{"on caller's thread: no", "parent enabled: no",
                                                       "title: Installing Driver..."}));
    EXPECT_TRUE(IsWindowEnabled(parent_));
    EXPECT_EQ(find_dialog(), nullptr);
  }
}

// Taking a window down can wait on the window system (under Wine on a
// display without a window manager, two seconds), and nothing repaints the
// dialog meanwhile: by the time the parent is given back it shows nothing.
TEST_F(ProgressDialogTest, TheDialogIsOutOfSightBeforeItIsTakenDown) {
  result_case c{TARN_ERR_NOT_FOUND, GetCurrentThreadId(), {}};
  EXPECT_EQ(run_with_progress_bar(parent_, returns_its_result, &c), TARN_ERR_NOT_FOUND);
  EXPECT_EQ(region_at_enable, NULLREGION);
}

struct quit_context {
  HWND parent;
  std::atomic<bool> runner_returned{false};
  std::atomic<bool> worker_ended{false};
  observation seen;
};

int asks_the_application_to_quit(void* ctx) {
  auto* q = static_cast<quit_context*>(ctx);
  SendMessageW(q->parent, msg_request_quit, 7, 0);
  // Time for a runner that took the request for its own end to return.
  for (int i = 0; i < 20 && !q->runner_returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  q->seen.note(std::string("runner returned: ") + (q->runner_returned ? "yes" : "no"));
  q->seen.note(std::string("dialog up: ") + (find_dialog() ? "yes" : "no"));
  q->seen.note(std::string("parent enabled: ") + (IsWindowEnabled(q->parent) ? "yes" : "no"));
  q->worker_ended = true;
  return TARN_ERR_NOT_FOUND;
}

// A quit request of the application's while the installation runs (the
// common PostQuitMessage of a main window's WM_DESTROY) ends neither the
// dialog nor the runner: the worker's result comes back, and the request is
// handed on after the dialog's end.
TEST_F(ProgressDialogTest, AQuitRequestOfTheApplicationWaitsForTheDialogsEnd) {
  quit_context q;
  q.parent = parent_;
  int result = run_with_progress_bar(parent_, asks_the_application_to_quit, &q);
  q.runner_returned = true;
  const bool worker_ended_first = q.worker_ended;
  // A runner that returned early left the worker running: it ends first.
  for (int i = 0; i < 500 && !q.worker_ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(result, TARN_ERR_NOT_FOUND);
  EXPECT_TRUE(worker_ended_first);
  EXPECT_EQ(q.seen.take(), (std::vector<std::string>{"runner returned: no", "dialog up: yes", "parent enabled: no"}));
  EXPECT_TRUE(IsWindowEnabled(parent_));
  EXPECT_EQ(find_dialog(), nullptr);
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_QUIT);
  EXPECT_EQ(static_cast<int>(msg.wParam), 7);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

struct owner_run {
  HWND parent = nullptr;
  int result = 0;
  observation seen;
  std::vector<std::string> queue_after;
};

int takes_the_owner_down(void* ctx) {
  auto* r = static_cast<owner_run*>(ctx);
  SendMessageW(r->parent, msg_take_down, 3, 0);
  r->seen.note(std::string("owner: ") + (IsWindow(r->parent) ? "up" : "gone"));
  r->seen.note(std::string("dialog: ") + (find_dialog() ? "up" : "gone"));
  return TARN_ERR_NOT_FOUND;
}

// Makes the owner window on this thread and runs the dialog over it with
// `install`; `take_down_first` queues the application's request to take the
// window down before the dialog is shown. What the thread's queue holds
// after the call is noted.
DWORD run_over_a_new_owner(owner_run* r, progress_install_fn install, bool take_down_first) {
  r->parent = CreateWindowExW(0, WIDE("progress_test_parent"), WIDE("main"), WS_POPUP | WS_VISIBLE, 200, 150, 640, 480,
                              nullptr, nullptr, test_instance(), nullptr);
  if (!r->parent) return 1;
  if (take_down_first) PostMessageW(r->parent, msg_take_down, 3, 0);
  r->result = run_with_progress_bar(r->parent, install, r);
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    r->queue_after.push_back(msg.message == WM_QUIT ? "quit " + std::to_string(msg.wParam)
                                                    : "message " + std::to_string(msg.message));
  return 0;
}

// Runs `body` on a thread of its own, which owns the window and runs the
// dialog, so that the wait for its end is bounded; a thread still running
// after it is ended and the case fails with `hang`.
::testing::AssertionResult ends_in_time(LPTHREAD_START_ROUTINE body, owner_run* r, const char* hang) {
  DWORD runner_id = 0;
  HANDLE runner = CreateThread(nullptr, 0, body, r, 0, &runner_id);
  if (!runner) return ::testing::AssertionFailure() << "no thread";
  if (WaitForSingleObject(runner, 10000) != WAIT_OBJECT_0) {
    TerminateThread(runner, 1);
    PostThreadMessageW(runner_id, WM_NULL, 0, 0);  // out of its wait, to its end
    CloseHandle(runner);
    return ::testing::AssertionFailure() << hang;
  }
  DWORD code = 1;
  GetExitCodeThread(runner, &code);
  CloseHandle(runner);
  if (code != 0) return ::testing::AssertionFailure() << "the thread ended with " << code;
  return ::testing::AssertionSuccess();
}

DWORD WINAPI runs_a_dialog_over_its_window(LPVOID ctx) {
  return run_over_a_new_owner(static_cast<owner_run*>(ctx), takes_the_owner_down, false);
}

// The owner taken down while the installation runs takes the dialog with
// it; the worker's result still ends the call, and the quit request of the
// owner's end is handed on after it.
TEST_F(ProgressDialogTest, TheWorkersResultComesBackWhenTheOwnerIsTakenDown) {
#if !defined(_WIN32)
  configure({{"clock", {{"speed", 1}}}});
#endif
  owner_run r;
  ASSERT_TRUE(ends_in_time(runs_a_dialog_over_its_window, &r,
                           "the call did not return after the worker's end (its thread ended, so later dialogs are "
                           "refused busy)"));
  EXPECT_EQ(r.result, TARN_ERR_NOT_FOUND);
  EXPECT_EQ(r.seen.take(), (std::vector<std::string>{"owner: gone", "dialog: gone"}));
  EXPECT_EQ(r.queue_after, std::vector<std::string>{"quit 3"});
  EXPECT_EQ(find_dialog(), nullptr);
}

int installs_at_once(void* ctx) {
  static_cast<owner_run*>(ctx)->seen.note("installed");
  return TARN_ERR_NOT_FOUND;
}

// As above, but the application's request to take its window down is
// already queued when the dialog is shown: the owner, and the dialog with
// it, are gone before the installation has started.
DWORD WINAPI runs_a_dialog_over_a_window_going_down(LPVOID ctx) {
  return run_over_a_new_owner(static_cast<owner_run*>(ctx), installs_at_once, true);
}

TEST_F(ProgressDialogTest, TheInstallationRunsWhenTheOwnerIsTakenDownBeforeItStarts) {
#if !defined(_WIN32)
  configure({{"clock", {{"speed", 1}}}});
#endif
  owner_run r;
  ASSERT_TRUE(ends_in_time(runs_a_dialog_over_a_window_going_down, &r,
                           "the call did not return: the installation never started (its thread ended, so later "
                           "dialogs are refused busy)"));
  EXPECT_EQ(r.result, TARN_ERR_NOT_FOUND);
  EXPECT_EQ(r.seen.take(), std::vector<std::string>{"installed"});
  EXPECT_EQ(r.queue_after, std::vector<std::string>{"quit 3"});
  EXPECT_EQ(find_dialog(), nullptr);
}

TEST_F(ProgressDialogTest, MissingParentOrFunctionIsRefusedQuietly) {
  result_case c{0, 0, {}};
  auto out = capture_output([&] {
    EXPECT_EQ(run_with_progress_bar(nullptr, returns_its_result, &c), TARN_ERR_INVALID_PARAM);
    EXPECT_EQ(run_with_progress_bar(parent_, nullptr, &c), TARN_ERR_INVALID_PARAM);
  });
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(out.err, "");
  // No notes means that the function was not called in either case.
  EXPECT_TRUE(c.seen.take().empty());
}

// A handle that is not null but names no window passes the parameter check and fails only when the
// dialog is created, so this gives TARN_ERR_RESOURCE and a log line, and the function does not
// run.
TEST_F(ProgressDialogTest, ABogusParentGivesNoDialog) {
  result_case c{0, 0, {}};
  HWND bogus = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x0BAD0BAC));
  auto out = capture_output([&] { EXPECT_EQ(run_with_progress_bar(bogus, returns_its_result, &c), TARN_ERR_RESOURCE); });
  EXPECT_EQ(out.err,
            "libtarn:error [run_with_progress_bar] Unable to create progress dialog: [0x00000578] Invalid window "
            "handle.\n");
  EXPECT_TRUE(c.seen.take().empty());
}

// ---- the window ---------------------------------------------------------

struct window_facts {
  observation seen;
};

int describes_the_window(void* ctx) {
  auto* f = static_cast<window_facts*>(ctx);
  HWND dialog = find_dialog();
  char line[160];
  // GetWindowLongW returns a signed value. Going through DWORD first stops the sign from spreading
  // where unsigned long has 64 bits, which would print 96C40000 as FFFFFFFF96C40000.
  std::snprintf(line, sizeof(line), "style %08lX ex %08lX", static_cast<unsigned long>(static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE))),
                static_cast<unsigned long>(static_cast<DWORD>(GetWindowLongW(dialog, GWL_EXSTYLE)) & 0x10100));
  // The mask keeps only the extended style bits under test; others are left out of the comparison.
  f->seen.note(line);
  child_windows c = children_of(dialog);
  for (HWND h : {c.bar, c.text}) {
    RECT r{};
    GetWindowRect(h, &r);
    // A RECT is laid out as two POINTs, so a count of 2 converts both corners from screen to
    // client coordinates of the dialog.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    std::snprintf(line, sizeof(line), "child %08lX ex %08lX at %ld,%ld %ldx%ld \"%s\"",
                  static_cast<unsigned long>(static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE))),
                  static_cast<unsigned long>(static_cast<DWORD>(GetWindowLongW(h, GWL_EXSTYLE)) & 0x24), static_cast<long>(r.left),
                  static_cast<long>(r.top), static_cast<long>(r.right - r.left), static_cast<long>(r.bottom - r.top),
                  text_of(h).c_str());
    f->seen.note(line);
  }
  // Close requests and the mouse on the frame or caption change nothing.
  SendMessageW(dialog, WM_CLOSE, 0, 0);
  SendMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  // Both requests were sent, not posted, so they have been handled by the time this looks.
  f->seen.note(std::string("after close requests: ") + (IsWindow(dialog) ? "open" : "closed"));
  RECT r{};
  GetWindowRect(dialog, &r);
  const LONG mid_x = (r.left + r.right) / 2, mid_y = (r.top + r.bottom) / 2;
  const POINT points[] = {{mid_x, r.top + 12}, {r.left + 1, mid_y}, {r.right - 2, r.bottom - 2}, {mid_x, r.bottom - 2},
                          {mid_x, mid_y},      {r.left - 5, mid_y}};
  std::string hits = "hits";
  for (POINT p : points) {
    hits += ' ';
    // WM_NCHITTEST takes screen coordinates packed into 16 bits each. None of the expected answers
    // is HTCAPTION or a sizing code, so the mouse can neither drag the dialog nor resize it.
    hits += std::to_string(SendMessageW(dialog, WM_NCHITTEST, 0, MAKELONG(p.x, p.y)));
  }
  f->seen.note(hits);
  std::snprintf(line, sizeof(line), "at %ld,%ld %ldx%ld", static_cast<long>(r.left), static_cast<long>(r.top),
                static_cast<long>(r.right - r.left), static_cast<long>(r.bottom - r.top));
  f->seen.note(line);
  return 0;
}

TEST_F(ProgressDialogTest, TheWindowItsControlsAndWhatTheUserCannotDo) {
  window_facts f;
  EXPECT_EQ(run_with_progress_bar(parent_, describes_the_window, &f), 0);
  // The position follows from the parent's centre, (200+320, 150+240) = (520,390): 520 - 287/2 =
  // 377 and 390 - 35 - 102/2 = 304, with halves rounded down to 143 and 51.
  EXPECT_EQ(f.seen.take(), (std::vector<std::string>{
                               "style 96C40000 ex 00010100",
                               "child 50000008 ex 00000004 at 10,35 250x12 \"\"",
                               "child 50020000 ex 00000024 at 12,12 250x16 \"Installing Driver...\"",
                               "after close requests: open",
                               // caption, left border, bottom-right corner, bottom border, client, outside
                               "hits 0 1 1 1 0 0",
                               // centred on the parent's client area (200,150 640x480), 35 pixels higher
                               "at 377,304 287x102",
                           }));
}

int notes_where_it_is(void* ctx) {
  RECT r{};
  GetWindowRect(find_dialog(), &r);
  char line[64];
  std::snprintf(line, sizeof(line), "%ld,%ld", static_cast<long>(r.left), static_cast<long>(r.top));
  static_cast<observation*>(ctx)->note(line);
  return 0;
}

TEST_F(ProgressDialogTest, CentringTruncatesTowardsZero) {
  // Odd sizes lose their remainder when halved: in the last case 3/2 = 1 puts the centre at (1,1),
  // giving 1-143 = -142 and 1-35-51 = -85. Parents at negative coordinates or smaller than the
  // dialog are allowed, and the result is not moved back onto the screen.
  struct {
    int x, y, width, height;
    const char* at;
  } cases[] = {
      {200, 150, 640, 480, "377,304"},
      {-301, -201, 101, 51, "-394,-262"},  // centre (-251,-176): -251-143, -176-35-51
      {0, 0, 3, 3, "-142,-85"},
  };
  for (const auto& c : cases) {
    observation seen;
    HWND parent = make_parent(c.x, c.y, c.width, c.height);
    EXPECT_EQ(run_with_progress_bar(parent, notes_where_it_is, &seen), 0);
    EXPECT_EQ(seen.take(), std::vector<std::string>{c.at});
  }
}

// ---- the schedule -------------------------------------------------------

int counts_twenty_seconds(void* ctx) {
  tick(find_dialog(), 1, 20, static_cast<observation*>(ctx));
  return 0;
}

TEST_F(ProgressDialogTest, TwentySecondsChangeTheTextOnceAtTickSixteen) {
  observation seen;
  EXPECT_EQ(run_with_progress_bar(parent_, counts_twenty_seconds, &seen), 0);
  EXPECT_EQ(seen.take(), std::vector<std::string>{"16: Installation can take some time..."});
}

struct ticker_context {
  HWND dialog;
  observation* seen;
  bool with_prompt;
  bool tick_until_gone;
  // Ticks after the give-up that an installation honouring it takes to end.
  int ticks_to_end = 0;
};

// Declared ahead because ticker() calls it and its definition comes later.
int ticks_after_the_give_up(HWND dialog, observation* seen);

bool cancel_requested() {
  HANDLE cancel = progress_cancel_event();
  // A time-out of 0 only looks at the event and does not wait; a null event counts as not
  // requested.
  return cancel && WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0;
}

// Ticks from a thread of its own, so that the worker itself can hang: to
// tick 301, then on until the dialog is gone if the worker is killed.
DWORD WINAPI ticker(LPVOID ctx) {
  auto* t = static_cast<ticker_context*>(ctx);
  if (t->with_prompt) {
    tick(t->dialog, 1, 15, t->seen);
    // A "Windows Security" prompt stops the clock while it is up.
    HWND prompt = CreateWindowExA(0, "Static", "Windows Security", WS_POPUPWINDOW, 0, 0, 50, 50, nullptr, nullptr,
                                  nullptr, nullptr);
    t->seen->note(std::string("prompt found: ") + (find_security_window() == prompt ? "yes" : "no"));
    tick(t->dialog, 16, 10, t->seen);
    DestroyWindow(prompt);
    tick(t->dialog, 16, 1, t->seen);
    return 0;
  }
  tick(t->dialog, 1, 300, t->seen);
  if (cancel_requested()) t->seen->note("cancel requested early");
  tick(t->dialog, 301, 1, t->seen);
  if (cancel_requested()) t->seen->note("cancel requested at 301");
  if (t->tick_until_gone) ticks_after_the_give_up(t->dialog, t->seen);
  tick(t->dialog, 302, t->ticks_to_end, t->seen);
  if (t->ticks_to_end > 0 && IsWindow(t->dialog))
    t->seen->note("up after " + std::to_string(301 + t->ticks_to_end));
  return 0;
}

struct hanging_context {
  observation seen;
  HANDLE ticker = nullptr;
  ticker_context t{};
  bool honours_cancel = false;
  int ticks_to_end = 0;
};

int hangs_while_ticked(void* ctx) {
  auto* h = static_cast<hanging_context*>(ctx);
  h->t.dialog = find_dialog();
  h->t.seen = &h->seen;
  h->t.tick_until_gone = !h->honours_cancel;
  h->t.ticks_to_end = h->ticks_to_end;
  HANDLE cancel = progress_cancel_event();
  h->ticker = CreateThread(nullptr, 0, ticker, &h->t, 0, nullptr);
  if (!h->ticker || !cancel) return TARN_ERR_OTHER;
  if (!h->honours_cancel) Sleep(INFINITE);
  WaitForSingleObject(cancel, INFINITE);
  WaitForSingleObject(h->ticker, INFINITE);
  h->seen.note("the installation ended");
  return TARN_ERR_OTHER;
}

// The text changes first at tick 16 and then every 15 ticks, up to 16 + 18*15 = 286. The last
// three count down to tick 301: 256+45, 271+30 and 286+15.
const std::vector<std::string> all_texts = {
    "16: Installation can take some time...",
    "31: The installation process can take up to 5 minutes...",
    "46: You may also be asked to reboot for KMDF upgrades.",
    "61: If so, please watch for additional popup windows.",
    "76: The reason driver installation may take time...",
    "91: ...is because a System Restore point is created.",
    "106: Microsoft offers no means of checking progress...",
    "121: ...so we can't say how long it'll take...",
    "136: Please continue to be patient...",
    "151: There's a 5 minute timeout eventually...",
    "166: ...so if there's a problem, the process will abort.",
    "181: I've really seen an installation take 5 minutes...",
    "196: ...on a Vista 64 machine with a very large disk.",
    "211: So how was your day...",
    "226: ...before it got ruined by this endless installation?",
    "241: Seriously, what is taking this process so long?!",
    "256: Aborting in 45 seconds...",
    "271: Aborting in 30 seconds...",
    "286: Aborting in 15 seconds...",
};

const char* const cancel_line =
    "libtarn:error [progress_callback] progress timeout expired - cancelling the installation\n";
const char* const kill_line = "libtarn:error [progress_callback] progress timeout expired - KILLING THREAD!\n";

// Numbering goes on from tick 301, and the upper bound keeps a dialog that stays open from looping
// for ever; 0 then means it was still there. The test expects it gone at 306, five ticks after the
// request.
int ticks_after_the_give_up(HWND dialog, observation* seen) {
  for (int n = 302; n < 400; ++n) {
    SendMessageW(dialog, WM_TIMER, 1, 0);
    if (!IsWindow(dialog)) {
      seen->note("gone at " + std::to_string(n));
      return n;
    }
  }
  return 0;
}

// At tick 301 the installation is asked to end; one that does not, within
// ten ticks, has its thread killed. One that takes as long to end as a
// terminated installer may take (5 s) is not.
TEST_F(ProgressDialogTest, AllTextsInOrderThenTheInstallationIsAskedToEndAndKilledAtLast) {
  struct {
    bool honours_cancel;
    int ticks_to_end;
    std::vector<std::string> after_the_request;
  } cases[] = {
      {true, 0, {"the installation ended"}},
      {true, 9, {"up after 310", "the installation ended"}},
      {false, 0, {"gone at 311"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after_the_request.front());
    hanging_context h;
    h.honours_cancel = c.honours_cancel;
    h.ticks_to_end = c.ticks_to_end;
    int result = 0;
    auto out = capture_output([&] { result = run_with_progress_bar(parent_, hangs_while_ticked, &h); });
    EXPECT_EQ(result, TARN_ERR_TIMEOUT);
    ASSERT_NE(h.ticker, nullptr);
    EXPECT_EQ(WaitForSingleObject(h.ticker, INFINITE), (DWORD)WAIT_OBJECT_0);
    CloseHandle(h.ticker);
    std::vector<std::string> expected = all_texts;
    expected.push_back("cancel requested at 301");
    expected.insert(expected.end(), c.after_the_request.begin(), c.after_the_request.end());
    EXPECT_EQ(h.seen.take(), expected);
    EXPECT_EQ(out.err, std::string(cancel_line) + (c.honours_cancel ? "" : kill_line));
    EXPECT_TRUE(IsWindowEnabled(parent_));
    EXPECT_EQ(region_at_enable, NULLREGION);
    EXPECT_EQ(find_dialog(), nullptr);
    EXPECT_EQ(progress_cancel_event(), nullptr);
  }
}

int ticks_around_a_prompt(void* ctx) {
  auto* h = static_cast<hanging_context*>(ctx);
  h->t = ticker_context{find_dialog(), &h->seen, true, false};
  // Called as a plain function, so the worker itself sends the ticks and no second thread is
  // needed.
  ticker(&h->t);
  return TARN_SUCCESS;
}

TEST_F(ProgressDialogTest, ASecurityPromptStopsTheClock) {
  hanging_context h;
  EXPECT_EQ(run_with_progress_bar(parent_, ticks_around_a_prompt, &h), TARN_SUCCESS);
  EXPECT_EQ(h.seen.take(), (std::vector<std::string>{"prompt found: yes", "16: Installation can take some time..."}));
}

// ---- one dialog at a time, gdi32 ------------------------------------------

struct nested_context {
  HWND parent;
  int inner = 0;
};

int starts_a_second_dialog(void* ctx) {
  auto* n = static_cast<nested_context*>(ctx);
  // The second call comes from the first dialog's worker, while that dialog is certain to be up.
  // The null context is harmless: the call is refused, and tick() accepts a null `seen` anyway.
  n->inner = run_with_progress_bar(n->parent, counts_twenty_seconds, nullptr);
  return TARN_SUCCESS;
}

TEST_F(ProgressDialogTest, ASecondDialogIsRefusedWhileOneIsUp) {
  nested_context n{parent_};
  auto out = capture_output([&] { EXPECT_EQ(run_with_progress_bar(parent_, starts_a_second_dialog, &n), TARN_SUCCESS); });
  EXPECT_EQ(n.inner, TARN_ERR_BUSY);
  EXPECT_EQ(out.err,
            "libtarn:error [run_with_progress_bar] could not obtain progress dialog mutex - is another dialog "
            "active?\n");
  // The guard went with the first dialog.
  result_case c{TARN_SUCCESS, 0, {}};
  EXPECT_EQ(run_with_progress_bar(parent_, returns_its_result, &c), TARN_SUCCESS);
}

// Asks the text control for its font, then sends the dialog the colour message that a static
// control sends before it is painted.
int notes_font_and_background(void* ctx) {
  auto* seen = static_cast<observation*>(ctx);
  HWND dialog = find_dialog();
  HWND text = children_of(dialog).text;
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(text, WM_GETFONT, 0, 0));
  LOGFONTA lf{};
  // GetObjectA returns the number of bytes it filled in; a full LOGFONTA shows that the handle
  // really is a font.
  if (font && GetObjectA(font, sizeof(lf), &lf) == static_cast<int>(sizeof(lf)))
    seen->note("font " + std::to_string(lf.lfHeight) + " " + lf.lfFaceName);
  else
    seen->note("default font");
  HDC dc = GetDC(text);
  // The dialog changes the background mode of this very DC, so the mode is read after the message
  // and before the DC is released. A new DC starts opaque, so "transparent" can only come from the
  // handler.
  LRESULT brush = SendMessageW(dialog, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(text));
  seen->note(std::string(brush == reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH)) ? "null brush" : brush ? "other brush" : "no brush") +
             (GetBkMode(dc) == TRANSPARENT ? ", transparent" : ", opaque"));
  ReleaseDC(text, dc);
  return 0;
}

TEST_F(ProgressDialogTest, TheTextHasItsFontAndATransparentBackground) {
  observation seen;
  EXPECT_EQ(run_with_progress_bar(parent_, notes_font_and_background, &seen), 0);
  EXPECT_EQ(seen.take(), (std::vector<std::string>{"font -11 MS Shell Dlg 2", "null brush, transparent"}));
}

#if !defined(_WIN32)

// Host only: the machine can take gdi32's functions away.
TEST_F(ProgressDialogTest, MissingGdi32FunctionsOnlySwitchTheirFeatureOff) {
  // A missing CreateFontA costs only the font. The brush and the transparent mode go together:
  // without either SetBkMode or GetStockObject the text keeps its opaque background. None of these
  // cases logs an error.
  struct {
    nlohmann::json missing;
    std::vector<std::string> seen;
  } cases[] = {
      {{{"gdi32.dll", {"CreateFontA"}}}, {"default font", "null brush, transparent"}},
      {{{"gdi32.dll", {"SetBkMode"}}}, {"font -11 MS Shell Dlg 2", "no brush, opaque"}},
      {{{"gdi32.dll", {"GetStockObject"}}}, {"font -11 MS Shell Dlg 2", "no brush, opaque"}},
  };
  for (const auto& c : cases) {
    configure({{"modules", {{"missing_functions", c.missing}}}});
    observation seen;
    auto out = capture_output([&] { EXPECT_EQ(run_with_progress_bar(parent_, notes_font_and_background, &seen), 0); });
    EXPECT_EQ(seen.take(), c.seen) << c.missing.dump();
    EXPECT_EQ(out.err, "");
  }
  // Now the whole module is missing, with the list of single functions left empty, so both
  // features are off at once.
  configure({{"modules", {{"missing_functions", nlohmann::json::object()}, {"missing", {"gdi32.dll"}}}}});
  observation seen;
  EXPECT_EQ(run_with_progress_bar(parent_, notes_font_and_background, &seen), 0);
  EXPECT_EQ(seen.take(), (std::vector<std::string>{"default font", "no brush, opaque"}));
}

// Notes the console's state and then calls notes_where_it_is, so the test gets two notes in this
// order.
int notes_the_console(void* ctx) {
  HWND console = FindWindowA("ConsoleWindowClass", nullptr);
  static_cast<observation*>(ctx)->note(std::string("console enabled: ") + (IsWindowEnabled(console) ? "yes" : "no"));
  return notes_where_it_is(ctx);
}

// Another process's window, such as the console window, can own the dialog.
TEST_F(ProgressDialogTest, AForeignParentIsDisabledAndEnabledAgain) {
  // The dialog is centred on the client area, not on this outer rectangle: 616-143 = 473 and
  // 351-35-51 = 265. The console is set up before it is looked for.
  configure({{"console", {{"rect", {120, 80, 1113, 599}}}}});
  HWND console = FindWindowA("ConsoleWindowClass", nullptr);
  ASSERT_NE(console, nullptr);
  observation seen;
  EXPECT_EQ(run_with_progress_bar(console, notes_the_console, &seen), 0);
  // Client area 977x480 at (128,111): centre (616,351).
  EXPECT_EQ(seen.take(), (std::vector<std::string>{"console enabled: no", "473,265"}));
  EXPECT_TRUE(IsWindowEnabled(console));
}

// Ignores the request to end, so only killing its thread gets the caller back.
int never_returns(void*) {
  Sleep(INFINITE);
  return TARN_ERR_OTHER;
}

// Twice the five-minute limit, so it can return its own result only if that time is not counted.
int sleeps_ten_minutes(void*) {
  Sleep(600000);
  return TARN_SUCCESS;
}

// The dialog's own timer on a fast machine clock: five minutes pass in about
// a third of a second, and a prompt that stays up keeps them from passing.
TEST_F(ProgressDialogTest, TheTimerGivesUpAfterFiveMinutesUnlessAPromptIsUp) {
  // Replaces the slow clock from SetUp, since here the dialog's own timer has to supply the ticks.
  configure({{"clock", {{"speed", 1000}}}});
  auto out = capture_output([&] { EXPECT_EQ(run_with_progress_bar(parent_, never_returns, nullptr), TARN_ERR_TIMEOUT); });
  // Both lines are expected, in this order, because the function does not react to the first step.
  EXPECT_EQ(out.err, std::string(cancel_line) + kill_line);
  EXPECT_TRUE(IsWindowEnabled(parent_));

  // The prompt is already open when the dialog starts, so the function's ten minutes pass without
  // a give-up and its TARN_SUCCESS comes back.
  configure({{"desktop", {{"security_prompt", {{"open", true}}}}}});
  EXPECT_EQ(run_with_progress_bar(parent_, sleeps_ten_minutes, nullptr), TARN_SUCCESS);
}

#endif

}  // namespace
