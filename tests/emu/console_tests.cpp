// The console title (GetConsoleTitleA, SetConsoleTitleA), the console window
// found by its title (FindWindowA), and wsprintfA, which formats the title
// the front end looks for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32.h"
#include "tests/support/machine_fixture.h"

namespace {

// Formats, sets and reads back strings through the Windows API and compares both the text and the
// returned count with fixed values. The title ties the parts together: a test sets it, then reads
// it back or looks the window up by it, and configure() changes the emulated machine in between. A
// title set by the process outlasts such a change, so a test of the configured title must not set
// one first. Only the first two wsprintfA tests also build on Windows.
class ConsoleTest : public tarn_test::MachineTest {};

// --- wsprintfA ------------------------------------------------------------------

struct Formatted {
  int result;
  std::string text;
};

template <class... Args>
Formatted formatted(const char* format_text, Args... args) {
  // Larger than the 1024 characters wsprintfA can write. The '#' fill makes a missing terminator
  // show up as extra characters in the text.
  char buffer[1100];
  std::memset(buffer, '#', sizeof buffer);
  int n = wsprintfA(buffer, format_text, args...);
  return {n, buffer};
}

TEST_F(ConsoleTest, WsprintfConversions) {
  const struct {
    const char* format;
    Formatted got;
    const char* expected;
  } cases[] = {
      {"%d/%d", formatted("%d/%d", 123456, 4242), "123456/4242"},
      {"%d", formatted("%d", -5), "-5"},
      {"%i", formatted("%i", 17), "17"},
      {"%u", formatted("%u", 4000000000u), "4000000000"},
      {"%x", formatted("%x", 255u), "ff"},
      {"%X", formatted("%X", 0xBEEFu), "BEEF"},
      {"%08X", formatted("%08X", 0xFFu), "000000FF"},
      {"%#x", formatted("%#x", 26u), "0x1a"},
      {"[%4d|%-4d]", formatted("[%4d|%-4d]", 7, 7), "[   7|7   ]"},
      {"%ld %lu %lX", formatted("%ld %lu %lX", -1L, 4000000000UL, 0xABCUL), "-1 4000000000 ABC"},
      {"%s=%c", formatted("%s=%c", "key", 'v'), "key=v"},
      {"%.2s|%5s", formatted("%.2s|%5s", "abcdef", "ab"), "ab|   ab"},
      {"100%%", formatted("100%%"), "100%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.text, c.expected) << c.format;
    // The result leaves out the terminator: "%d" with -5 gives 2.
    EXPECT_EQ(c.got.result, static_cast<int>(std::strlen(c.expected))) << c.format;
  }
}

TEST_F(ConsoleTest, WsprintfStopsAt1024Characters) {
  std::string long_text(2000, 'x');
  char buffer[2100];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(wsprintfA(buffer, "%s", long_text.c_str()), 1024);  // a cut text counts the limit
  // The limit includes the terminator: 1023 characters, then the zero at index 1023, so index 1024
  // is the first byte that must keep its '#'.
  EXPECT_EQ(std::strlen(buffer), 1023u);
  EXPECT_EQ(buffer[1024], '#');  // nothing written behind the terminator
}

#if !defined(_WIN32)

TEST_F(ConsoleTest, WsprintfRefusesConversionsOutsideItsSubset) {
  char buffer[64] = "untouched";
  // A refused format still writes an empty string, which the old content "untouched" makes
  // visible.
  EXPECT_EQ(wsprintfA(buffer, "%f", 1.5), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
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
    // "Hello" needs 6 bytes with its terminator. Size 5 keeps four characters, and size 1 has room
    // for the terminator alone.
    const char* expected;
  } cases[] = {{128, "Hello"}, {6, "Hello"}, {5, "Hell"}, {2, "H"}, {1, ""}};
  for (const auto& c : cases) {
    char title[128];
    std::memset(title, '#', sizeof title);
    EXPECT_EQ(GetConsoleTitleA(title, c.size), 5u) << c.size;
    EXPECT_STREQ(title, c.expected) << c.size;
  }
  char untouched = '#';
  // With size 0 not even a terminator may be written, but the length is still reported.
  EXPECT_EQ(GetConsoleTitleA(&untouched, 0), 5u);
  EXPECT_EQ(untouched, '#');
}

TEST_F(ConsoleTest, SetTitleKeepsForThisProcessAcrossReconfiguration) {
  ASSERT_TRUE(SetConsoleTitleA("mine"));
  // Changes an unrelated section, so a title falling back to the configured one would show here.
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
  // The class name compares without case, and a null title matches whatever title the window has.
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

  // Renaming keeps the same window: the old title stops matching and the new one leads to the same
  // handle.
  ASSERT_TRUE(SetConsoleTitleA("Changed Title"));
  EXPECT_EQ(FindWindowA(nullptr, "1234/5678"), nullptr);
  EXPECT_EQ(FindWindowA(nullptr, "changed title"), console);  // window texts compare without case
}

TEST_F(ConsoleTest, NoConsoleWindowNothingFound) {
  configure({{"console", {{"window", false}}}});
  // The title can still be set without a window; the lookups then fail by title and by class
  // alike.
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
  // The saved title must go back before the last lookup, which checks that the temporary
  // "987654/321" no longer finds the window.
  ASSERT_TRUE(SetConsoleTitleA(saved));
  char now[128];
  GetConsoleTitleA(now, sizeof now);
  EXPECT_STREQ(now, "C:\\Windows\\system32\\cmd.exe");
  EXPECT_EQ(FindWindowA(nullptr, unique), nullptr);
}

#endif

}  // namespace
