// wsprintfA, which formats the console title the front end looks for: the
// conversions it takes, its 1024-character limit, and what it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32.h"
#include "tests/support/machine_fixture.h"

namespace {

// Checks wsprintfA by comparing both the text it leaves in a buffer and the count it returns. A
// helper runs one call and hands back the pair, which a table test compares with literals. The
// length limit and the refusal need their own buffers, because they look at bytes beyond or before
// the result.
class WsprintfTest : public tarn_test::MachineTest {};

struct Formatted {
  int result;
  std::string text;
};

template <class... Args>
Formatted formatted(const char* format_text, Args... args) {
  char buffer[1100];
  // The fill leaves no stray zero bytes, so the text ends correctly only if wsprintfA writes its
  // own terminator.
  std::memset(buffer, '#', sizeof buffer);
  int n = wsprintfA(buffer, format_text, args...);
  return {n, buffer};
}

TEST_F(WsprintfTest, Conversions) {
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
    EXPECT_EQ(c.got.result, static_cast<int>(std::strlen(c.expected))) << c.format;
  }
}

TEST_F(WsprintfTest, StopsAt1024Characters) {
  std::string long_text(2000, 'x');
  char buffer[2100];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(wsprintfA(buffer, "%s", long_text.c_str()), 1024);  // a cut text counts the limit
  EXPECT_EQ(std::strlen(buffer), 1023u);
  // The 1023 characters take indexes 0 to 1022 and the terminator index 1023, so 1024 is the first
  // byte that must keep its fill.
  EXPECT_EQ(buffer[1024], '#');  // nothing written behind the terminator
}

#if !defined(_WIN32)

TEST_F(WsprintfTest, RefusesConversionsOutsideItsSubset) {
  // Starting with text shows that a refused call empties the buffer instead of leaving it alone.
  char buffer[64] = "untouched";
  EXPECT_EQ(wsprintfA(buffer, "%f", 1.5), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
}
#endif

}  // namespace
