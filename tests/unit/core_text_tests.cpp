/*
 * Checks the UTF-8 and UTF-16 conversions, the wide length count and the truncating formatter
 * against literal inputs and results. Conversion results are held in wide_ptr or utf8_ptr and
 * asserted to be non-null before they are read. The length and formatting tests need no emulated
 * machine and use plain TEST.
 */
#include "libtarn/core/text.h"

#include <cstring>
#include <string>

#include "tests/unit/core_test_support.h"

namespace {

class Conversion : public tarn_test::MachineTest {};

TEST_F(Conversion, NoneAndEmptyTexts) {
  EXPECT_EQ(utf8_to_wide(nullptr), nullptr);
  EXPECT_EQ(utf8_to_wide_nonempty(nullptr), nullptr);
  EXPECT_EQ(utf8_to_wide_nonempty(""), nullptr);

  // Empty text differs from no text: the plain conversions return a terminated empty string, and
  // only the _nonempty form turns it into null.
  wide_ptr empty_wide(utf8_to_wide(""));
  ASSERT_NE(empty_wide, nullptr);
  EXPECT_EQ(empty_wide.get()[0], 0);

  utf8_ptr empty_utf8(wide_to_utf8(WIDE("")));
  ASSERT_NE(empty_utf8, nullptr);
  EXPECT_STREQ(empty_utf8.get(), "");
}

struct text_pair {
  const char* utf8;
  const WCHAR* wide;
};

// The literal is split after \x9F because a hex escape takes in each hex digit that follows,
// including the "e".
const text_pair text_pairs[] = {
    {"usb_device.inf", WIDE("usb_device.inf")},
    {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", WIDE("Gr\u00FC\u00DFe \u20AC")},
    // Outside the Basic Multilingual Plane: a surrogate pair, four UTF-8 bytes.
    {"\xF0\x9F\x98\x80", WIDE("\xD83D\xDE00")},
};

TEST_F(Conversion, RoundTrip) {
  for (const text_pair& t : text_pairs) {
    SCOPED_TRACE(t.utf8);
    wide_ptr wide(utf8_to_wide(t.utf8));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wstring_t(wide.get()), wstring_t(t.wide));
    wide_ptr nonempty(utf8_to_wide_nonempty(t.utf8));
    ASSERT_NE(nonempty, nullptr);
    EXPECT_EQ(wstring_t(nonempty.get()), wstring_t(t.wide));
    utf8_ptr utf8(wide_to_utf8(t.wide));
    ASSERT_NE(utf8, nullptr);
    EXPECT_STREQ(utf8.get(), t.utf8);
  }
}

TEST_F(Conversion, InvalidInputIsReplacedAsTheSystemDoes) {
  // Without flags the system substitutes U+FFFD instead of failing.
  wide_ptr wide(utf8_to_wide("a\xFF" "b"));
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wstring_t(wide.get()), wstring_t(WIDE("a\xFFFD" "b")));

  // 0xD800 has no low surrogate after it, so it becomes U+FFFD, the bytes EF BF BD.
  const WCHAR lone_surrogate[] = {'a', 0xD800, 'b', 0};
  utf8_ptr utf8(wide_to_utf8(lone_surrogate));
  ASSERT_NE(utf8, nullptr);
  EXPECT_STREQ(utf8.get(), "a\xEF\xBF\xBD" "b");
}

TEST(WideLength, CountsUnitsUpToTheTerminator) {
  EXPECT_EQ(wide_length(WIDE("")), 0u);
  EXPECT_EQ(wide_length(WIDE("abc")), 3u);
  EXPECT_EQ(wide_length(WIDE("\xD83D\xDE00")), 2u);
}

struct format_case {
  std::size_t size;
  const char* text;
  int result;
};

// With the terminator the text needs 24 bytes: size 24 returns 23, while size 23 keeps 22
// characters and returns -1.
TEST(FormatTruncated, CutsToTheBufferAndAlwaysTerminates) {
  // "Global\tarn_create_list" is 23 characters.
  const format_case cases[] = {
      {64, "Global\\tarn_create_list", 23},
      {24, "Global\\tarn_create_list", 23},
      {23, "Global\\tarn_create_lis", -1},
      {8, "Global\\", -1},
      {1, "", -1},
  };
  for (const format_case& c : cases) {
    SCOPED_TRACE(c.size);
    char buffer[80];
    // The fill makes a write at index c.size visible; 80 bytes keep that index inside the array
    // even for size 64.
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(format_truncated(buffer, c.size, "Global\\%s", "tarn_create_list"), c.result);
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(buffer[c.size], 'x') << "wrote past the buffer";
  }
}

TEST(FormatTruncated, FormatsLikePrintf) {
  char buffer[32];
  EXPECT_EQ(format_truncated(buffer, sizeof(buffer), "[0x%08lX] %d %s", 0x80070005UL, -12, "x"), 18);
  EXPECT_STREQ(buffer, "[0x80070005] -12 x");
}

}  // namespace
