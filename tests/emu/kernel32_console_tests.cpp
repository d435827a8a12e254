// The console title (GetConsoleTitleA, SetConsoleTitleA) and the console
// window found by its title (FindWindowA).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <signal.h>
#endif

#include "platform/win32.h"
#include "tests/support/machine_fixture.h"

namespace {

class ConsoleTest : public tarn_test::MachineTest {};

BOOL WINAPI never_added(DWORD) { return FALSE; }

// --- console control handlers ------------------------------------------------------

TEST_F(ConsoleTest, AHandlerNeverAddedCannotBeRemoved) {
  SetLastError(0);
  EXPECT_FALSE(SetConsoleCtrlHandler(never_added, FALSE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

#if !defined(_WIN32)

// Ctrl+C is SIGINT, Ctrl+Break SIGQUIT (the terminal's Ctrl+\).
std::atomic<int> taken_event{-1};
std::atomic<int> passed{0};
std::atomic<bool> on_main_thread{false};
std::thread::id main_thread;

BOOL WINAPI take_event(DWORD type) {
  on_main_thread = std::this_thread::get_id() == main_thread;
  taken_event = static_cast<int>(type);
  return TRUE;
}

BOOL WINAPI pass_event(DWORD) {
  ++passed;
  return FALSE;
}

// Bounded only so that a broken case cannot hang.
template <class Pred>
bool eventually(Pred done) {
  for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

TEST_F(ConsoleTest, CtrlCAndCtrlBreakReachTheHandlersOnAThreadOfTheirOwn) {
  main_thread = std::this_thread::get_id();
  ASSERT_TRUE(SetConsoleCtrlHandler(take_event, TRUE));
  ASSERT_TRUE(SetConsoleCtrlHandler(pass_event, TRUE));
  const struct {
    int sig;
    int event;
  } cases[] = {{SIGINT, CTRL_C_EVENT}, {SIGQUIT, CTRL_BREAK_EVENT}};
  for (const auto& c : cases) {
    taken_event = -1;
    passed = 0;
    raise(c.sig);
    // The handler added last first; it passes the event on.
    EXPECT_TRUE(eventually([&] { return taken_event == c.event; })) << c.sig;
    EXPECT_EQ(passed, 1) << c.sig;
    EXPECT_FALSE(on_main_thread) << c.sig;
  }
  // A handler that takes the event ends the chain.
  ASSERT_TRUE(SetConsoleCtrlHandler(pass_event, FALSE));
  ASSERT_TRUE(SetConsoleCtrlHandler(take_event, TRUE));
  ASSERT_TRUE(SetConsoleCtrlHandler(pass_event, TRUE));
  ASSERT_TRUE(SetConsoleCtrlHandler(take_event, FALSE));
  taken_event = -1;
  passed = 0;
  raise(SIGINT);
  EXPECT_TRUE(eventually([&] { return taken_event == CTRL_C_EVENT; }));
  EXPECT_EQ(passed, 1);
  EXPECT_TRUE(SetConsoleCtrlHandler(pass_event, FALSE));
  EXPECT_TRUE(SetConsoleCtrlHandler(take_event, FALSE));
  EXPECT_FALSE(SetConsoleCtrlHandler(take_event, FALSE));
}

// When no handler takes it, the event ends the process as the system's own
// handler does (a child killed by SIGINT reads as STATUS_CONTROL_C_EXIT).
TEST_F(ConsoleTest, AnEventNoHandlerTakesEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetConsoleCtrlHandler(pass_event, TRUE);
        raise(SIGINT);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      },
      testing::KilledBySignal(SIGINT), "");
}

// --- console title ---------------------------------------------------------------

TEST_F(ConsoleTest, TitleStartsAsConfigured) {
  char title[128];
  EXPECT_EQ(GetConsoleTitleA(title, sizeof title), std::strlen("C:\\Windows\\system32\\cmd.exe"));
  EXPECT_STREQ(title, "C:\\Windows\\system32\\cmd.exe");
  configure({{"console", {{"title", "Build shell"}}}});
  EXPECT_EQ(GetConsoleTitleA(title, sizeof title), 11u);
  EXPECT_STREQ(title, "Build shell");
}

// The result is the whole title's length; what does not fit is cut and the
// buffer terminated.
TEST_F(ConsoleTest, TitleIsCutToTheBuffer) {
  ASSERT_TRUE(SetConsoleTitleA("Hello"));
  const struct {
    DWORD size;
    const char* expected;
  } cases[] = {{128, "Hello"}, {6, "Hello"}, {5, "Hell"}, {2, "H"}, {1, ""}};
  for (const auto& c : cases) {
    char title[128];
    std::memset(title, '#', sizeof title);
    EXPECT_EQ(GetConsoleTitleA(title, c.size), 5u) << c.size;
    EXPECT_STREQ(title, c.expected) << c.size;
  }
  char untouched = '#';
  EXPECT_EQ(GetConsoleTitleA(&untouched, 0), 5u);
  EXPECT_EQ(untouched, '#');
}

TEST_F(ConsoleTest, SetTitleKeepsForThisProcessAcrossReconfiguration) {
  ASSERT_TRUE(SetConsoleTitleA("mine"));
  configure({{"clock", {{"speed", 2}}}});
  char title[16];
  GetConsoleTitleA(title, sizeof title);
  EXPECT_STREQ(title, "mine");
}

// --- the console window ------------------------------------------------------------

TEST_F(ConsoleTest, FindWindowFindsTheConsoleByItsTitle) {
  ASSERT_TRUE(SetConsoleTitleA("1234/5678"));
  HWND console = FindWindowA(nullptr, "1234/5678");
  ASSERT_NE(console, nullptr);
  EXPECT_EQ(FindWindowA("ConsoleWindowClass", "1234/5678"), console);
  EXPECT_EQ(FindWindowA("consolewindowclass", nullptr), console);
  const struct {
    const char* class_name;
    const char* title;
    bool found;
  } cases[] = {
      {nullptr, "1234/567", false},    // a prefix is not the title
      {nullptr, "1234/56789", false},
      {nullptr, "", false},
      {"Static", "1234/5678", false},  // another class
      {"ConsoleWindowClass", "other", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindWindowA(c.class_name, c.title) != nullptr, c.found)
        << (c.class_name ? c.class_name : "(null)") << " / " << c.title;

  ASSERT_TRUE(SetConsoleTitleA("Changed Title"));
  EXPECT_EQ(FindWindowA(nullptr, "1234/5678"), nullptr);
  EXPECT_EQ(FindWindowA(nullptr, "changed title"), console);  // window texts compare without case
}

TEST_F(ConsoleTest, NoConsoleWindowNothingFound) {
  configure({{"console", {{"window", false}}}});
  ASSERT_TRUE(SetConsoleTitleA("1234/5678"));
  EXPECT_EQ(FindWindowA(nullptr, "1234/5678"), nullptr);
  EXPECT_EQ(FindWindowA("ConsoleWindowClass", nullptr), nullptr);
}

// The front end's lookup of its own console window: a unique title, found,
// then the saved title put back.
TEST_F(ConsoleTest, UniqueTitleLookupRoundTrip) {
  char saved[128];
  GetConsoleTitleA(saved, sizeof saved);
  char unique[128];
  wsprintfA(unique, "%d/%d", 987654, 321);
  ASSERT_TRUE(SetConsoleTitleA(unique));
  EXPECT_NE(FindWindowA(nullptr, unique), nullptr);
  ASSERT_TRUE(SetConsoleTitleA(saved));
  char now[128];
  GetConsoleTitleA(now, sizeof now);
  EXPECT_STREQ(now, "C:\\Windows\\system32\\cmd.exe");
  EXPECT_EQ(FindWindowA(nullptr, unique), nullptr);
}

#endif

}  // namespace
