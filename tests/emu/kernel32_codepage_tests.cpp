// MultiByteToWideChar / WideCharToMultiByte / GetACP: UTF-8 and Windows-1252,
// sizes, terminators, invalid input and argument errors, as Windows gives them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/wine.h"
#include "platform/win32.h"
#include "tests/support/machine_fixture.h"

namespace {

using Units = std::vector<unsigned>;

Units units(const WCHAR* p, int n) {
  Units u;
  // Going through WORD keeps the value within 16 bits, so 0xFFFD stays 0xFFFD even if WCHAR were
  // signed.
  for (int i = 0; i < n; ++i) u.push_back(static_cast<unsigned>(static_cast<WORD>(p[i])));
  return u;
}

// Adds no terminator, so input meant for length -1 must carry its own 0.
std::vector<WCHAR> wide(const Units& u) {
  std::vector<WCHAR> w;
  for (unsigned c : u) w.push_back(static_cast<WCHAR>(c));
  return w;
}


// Gives the tests their own suite name and the configurable machine of the base fixture, which the
// ANSI code page test changes.
class CodePageTest : public tarn_test::MachineTest {};

// --- UTF-8 to UTF-16 ---------------------------------------------------------

struct Decode {
  // Becomes part of the test's name through the generator below, so it must be unique in the table
  // and use only letters, digits and underscores.
  const char* name;
  // A std::string built with an explicit size can hold a NUL in the middle, as the embedded_nul
  // case needs.
  std::string input;
  int length;  // -1: NUL-terminated
  // Includes the final 0 when length is -1, because the terminator is then converted and counted
  // too.
  Units expected;
};

class Utf8Decode : public CodePageTest, public ::testing::WithParamInterface<Decode> {};

TEST_P(Utf8Decode, GivesTheUnitsWindowsGives) {
  const Decode& c = GetParam();
  WCHAR out[32];
  // A null buffer of size 0 asks for the needed number of units. The real conversion below must
  // return the same number.
  int size = MultiByteToWideChar(CP_UTF8, 0, c.input.data(), c.length, nullptr, 0);
  ASSERT_EQ(size, static_cast<int>(c.expected.size()));
  SetLastError(0);
  int n = MultiByteToWideChar(CP_UTF8, 0, c.input.data(), c.length, out, 32);
  ASSERT_EQ(n, size) << GetLastError();
  // For example, F0 9F 98 80 encodes U+1F600. Less 0x10000 that is 0xF600, whose upper ten bits
  // 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
  EXPECT_EQ(units(out, n), c.expected);
}

// Each ill-formed sequence becomes one U+FFFD: a byte that cannot start one,
// a start broken off by a byte that cannot continue it, a start that runs
// into the end of the input. An overlong form, an encoded surrogate or a
// value above U+10FFFF is ill-formed at its first continuation byte.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8Decode, ::testing::Values(
    Decode{"terminated_counts_nul", "abc", -1, {'a', 'b', 'c', 0}},
    Decode{"explicit_length_adds_none", "abc", 3, {'a', 'b', 'c'}},
    Decode{"embedded_nul", std::string("a\0b", 3), 3, {'a', 0, 'b'}},
    Decode{"two_byte", "\xC3\xA9", 2, {0xE9}},
    Decode{"three_byte", "\xE2\x82\xAC", -1, {0x20AC, 0}},
    Decode{"four_byte_surrogate_pair", "\xF0\x9F\x98\x80", 4, {0xD83D, 0xDE00}},
    Decode{"highest_code_point", "\xF4\x8F\xBF\xBF", 4, {0xDBFF, 0xDFFF}},
    Decode{"lone_continuation", "\x80", 1, {0xFFFD}},
    Decode{"truncated_at_end", "a\xC3", 2, {'a', 0xFFFD}},
    Decode{"truncated_three_byte", "\xE2\x82" "a", 3, {0xFFFD, 'a'}},
    Decode{"truncated_four_byte", "\xF0\x9F\x98", 3, {0xFFFD}},
    Decode{"overlong_two_byte", "\xC0\x80", 2, {0xFFFD, 0xFFFD}},
    Decode{"broken_by_ascii", "\xE1\x80" "ab", 4, {0xFFFD, 'a', 'b'}},
    Decode{"broken_by_new_sequence", "\xE1\x80\xC2\x80", 4, {0xFFFD, 0x80}},
    Decode{"overlong_three_byte", "\xE0\x80\xAF", 3, {0xFFFD, 0xFFFD}},
    Decode{"overlong_four_byte", "\xF0\x80\x80\x80", 4, {0xFFFD, 0xFFFD, 0xFFFD}},
    Decode{"encoded_surrogate", "\xED\xA0\x80", 3, {0xFFFD, 0xFFFD}},
    Decode{"above_unicode", "\xF4\x90\x80\x80", 4, {0xFFFD, 0xFFFD, 0xFFFD}},
    Decode{"never_a_lead_byte", "\xF5\x80\x80\x80", 4, {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
    Decode{"never_valid_byte", "\xFF" "a", 2, {0xFFFD, 'a'}}),
    [](const ::testing::TestParamInfo<Decode>& i) { return std::string(i.param.name); });

TEST_F(CodePageTest, InvalidUtf8FailsWithErrInvalidChars) {
  WCHAR out[8];
  SetLastError(0);
  // C3 starts a two-byte sequence but the input ends there. Without the flag this gives U+FFFD;
  // with it the whole call fails and returns 0.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xC3", 2, out, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  // The flag must not disturb valid input: one unit for the character and one for the terminator.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3\xA9", -1, out, 8), 2);
}

TEST_F(CodePageTest, MultiByteBufferSizes) {
  WCHAR out[4] = {};
  const char* text = "\xF0\x9F\x98\x80z";  // a pair, 'z', terminator: 4 units
  // An exact fit succeeds. One unit less must return 0 with an error, not the number of units that
  // did fit.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, out, 4), 4);
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, out, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// --- UTF-16 to UTF-8 ---------------------------------------------------------

struct Encode {
  const char* name;
  Units input;
  // Counts 16-bit units, not characters; -1 stops at the 0 in the input and includes it.
  int length;
  std::string expected;
};

class Utf8Encode : public CodePageTest, public ::testing::WithParamInterface<Encode> {};

TEST_P(Utf8Encode, GivesTheBytesWindowsGives) {
  const Encode& c = GetParam();
  // Held in a local because both calls below read from its buffer.
  std::vector<WCHAR> in = wide(c.input);
  char out[32];
  int size = WideCharToMultiByte(CP_UTF8, 0, in.data(), c.length, nullptr, 0, nullptr, nullptr);
  ASSERT_EQ(size, static_cast<int>(c.expected.size()));
  int n = WideCharToMultiByte(CP_UTF8, 0, in.data(), c.length, out, 32, nullptr, nullptr);
  ASSERT_EQ(n, size) << GetLastError();
  // Built with the returned length, so a terminator in the output takes part in the comparison.
  EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), c.expected);
}

// A surrogate without its partner becomes U+FFFD, which is EF BF BD. In pair_cut_by_length the
// partner is in the buffer, but length 1 hides it. The literal before "a" is split because a is
// also a hex digit and would extend the escape.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8Encode, ::testing::Values(
    Encode{"terminated_counts_nul", {'a', 'b', 0}, -1, std::string("ab\0", 3)},
    Encode{"explicit_length_adds_none", {'a', 'b'}, 2, "ab"},
    Encode{"two_byte", {0xE9}, 1, "\xC3\xA9"},
    Encode{"three_byte", {0x20AC}, 1, "\xE2\x82\xAC"},
    Encode{"surrogate_pair", {0xD83D, 0xDE00}, 2, "\xF0\x9F\x98\x80"},
    Encode{"lone_high_surrogate", {0xD800, 'a'}, 2, "\xEF\xBF\xBD" "a"},
    Encode{"lone_low_surrogate", {0xDC00}, 1, "\xEF\xBF\xBD"},
    Encode{"pair_cut_by_length", {0xD83D, 0xDE00}, 1, "\xEF\xBF\xBD"}),
    [](const ::testing::TestParamInfo<Encode>& i) { return std::string(i.param.name); });

TEST_F(CodePageTest, LoneSurrogateFailsWithErrInvalidChars) {
  const WCHAR in[] = {static_cast<WCHAR>(0xD800), 0};
  char out[8];
  SetLastError(0);
  // The lone high surrogate is followed by the terminator, so it has no partner and the flag turns
  // the replacement into a failure.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, in, -1, out, 8, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST_F(CodePageTest, WideBufferSizes) {
  const WCHAR in[] = {'a', static_cast<WCHAR>(0x20AC), 0};  // 1 + 3 + 1 bytes
  char out[8];
  // The 5 bytes fill the given size exactly, terminator included, so out can be read as a C
  // string.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, in, -1, out, 5, nullptr, nullptr), 5);
  EXPECT_STREQ(out, "a\xE2\x82\xAC");
  SetLastError(0);
  // Length 2 leaves out the terminator, so 1 + 3 = 4 bytes are needed and 3 are offered. The call
  // fails as a whole even though 'a' would fit.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, in, 2, out, 3, nullptr, nullptr), 0);  // the euro does not fit
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// --- argument errors -----------------------------------------------------------

TEST_F(CodePageTest, BadArguments) {
  WCHAR w[8];
  char a[8];
  const WCHAR src[] = {'x', 0};
  BOOL used = FALSE;
  using Outcome = std::pair<int, DWORD>;  // result, last error
  // Clears the last error before the call and saves it right after, so that later rows of the
  // table cannot overwrite this row's result.
  auto mb = [](UINT cp, DWORD flags, LPCSTR s, int n, LPWSTR out, int size) {
    SetLastError(0);
    int r = MultiByteToWideChar(cp, flags, s, n, out, size);
    return Outcome{r, GetLastError()};
  };
  auto wc = [](UINT cp, DWORD flags, LPCWSTR s, int n, LPSTR out, int size, LPCSTR def, LPBOOL u) {
    SetLastError(0);
    int r = WideCharToMultiByte(cp, flags, s, n, out, size, def, u);
    return Outcome{r, GetLastError()};
  };
  // Asked once for the whole table; the rows marked wine_differs are then skipped on Wine and the
  // others still run.
  const bool wine = WINE_DIFFERS("Wine takes other flags and the default-character arguments with UTF-8");
  // All the calls run while this array is built, and the loop afterwards only compares the saved
  // outcomes.
  const struct {
    const char* name;
    Outcome got;
    DWORD error;
    // Rows that leave this out are checked on Wine too.
    bool wine_differs = false;
  } cases[] = {
      {"mb null input", mb(CP_UTF8, 0, nullptr, -1, w, 8), ERROR_INVALID_PARAMETER},
      {"mb zero length", mb(CP_UTF8, 0, "x", 0, w, 8), ERROR_INVALID_PARAMETER},
      {"mb negative output size", mb(CP_UTF8, 0, "x", -1, w, -1), ERROR_INVALID_PARAMETER},
      {"mb null output with size", mb(CP_UTF8, 0, "x", -1, nullptr, 8), ERROR_INVALID_PARAMETER},
      {"mb unknown code page", mb(12345, 0, "x", -1, w, 8), ERROR_INVALID_PARAMETER},
      {"mb utf-8 takes no other flag", mb(CP_UTF8, MB_PRECOMPOSED, "x", -1, w, 8), ERROR_INVALID_FLAGS, true},
      {"wc null input", wc(CP_UTF8, 0, nullptr, -1, a, 8, nullptr, nullptr), ERROR_INVALID_PARAMETER},
      {"wc zero length", wc(CP_UTF8, 0, src, 0, a, 8, nullptr, nullptr), ERROR_INVALID_PARAMETER},
      {"wc negative output size", wc(CP_UTF8, 0, src, -1, a, -1, nullptr, nullptr), ERROR_INVALID_PARAMETER},
      {"wc null output with size", wc(CP_UTF8, 0, src, -1, nullptr, 8, nullptr, nullptr), ERROR_INVALID_PARAMETER},
      {"wc unknown code page", wc(12345, 0, src, -1, a, 8, nullptr, nullptr), ERROR_INVALID_PARAMETER},
      {"wc utf-8 with default char", wc(CP_UTF8, 0, src, -1, a, 8, "?", nullptr), ERROR_INVALID_PARAMETER, true},
      {"wc utf-8 with used flag", wc(CP_UTF8, 0, src, -1, a, 8, nullptr, &used), ERROR_INVALID_PARAMETER, true},
  };
  for (const auto& c : cases) {
    if (wine && c.wine_differs) continue;
    // Each row must fail, so the result is 0 throughout and only the error code varies.
    EXPECT_EQ(c.got.first, 0) << c.name;
    EXPECT_EQ(c.got.second, c.error) << c.name;
  }
}

// --- Windows-1252 ----------------------------------------------------------------

TEST_F(CodePageTest, Cp1252HighHalfMapsAsWindows) {
  // From 0x80 to 0x9F the code page has its own characters, such as the euro sign at 0x80. Bytes
  // it leaves undefined, such as 0x81 and 0x8D, map to the control character of the same value.
  // From 0xA0 up, byte and unit are equal.
  const struct {
    unsigned char byte;
    unsigned unit;
  } cases[] = {
      {0x80, 0x20AC}, {0x81, 0x0081}, {0x82, 0x201A}, {0x8A, 0x0160}, {0x8D, 0x008D}, {0x8F, 0x008F},
      {0x90, 0x0090}, {0x93, 0x201C}, {0x99, 0x2122}, {0x9D, 0x009D}, {0x9F, 0x0178}, {0xA0, 0x00A0},
      {0xE9, 0x00E9}, {0xFF, 0x00FF},
  };
  for (const auto& c : cases) {
    char in = static_cast<char>(c.byte);
    WCHAR out = 0;
    // With an explicit length of 1 no terminator is written, so a single unit is room enough.
    ASSERT_EQ(MultiByteToWideChar(1252, 0, &in, 1, &out, 1), 1);
    EXPECT_EQ(static_cast<unsigned>(out), c.unit) << "byte 0x" << std::hex << unsigned(c.byte);
  }
}

TEST_F(CodePageTest, Cp1252RoundTripsEveryByte) {
  char bytes[256];
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
  WCHAR w[256];
  // The length is explicit because the first byte is 0 and would end a terminated string at once.
  ASSERT_EQ(MultiByteToWideChar(1252, 0, bytes, 256, w, 256), 256);
  char back[256];
  // Starts as TRUE, so the check below passes only if the call itself writes FALSE.
  BOOL used = TRUE;
  ASSERT_EQ(WideCharToMultiByte(1252, 0, w, 256, back, 256, nullptr, &used), 256);
  EXPECT_FALSE(used);
  // Both strings get an explicit length, so the comparison goes past the leading 0.
  EXPECT_EQ(std::string(back, 256), std::string(bytes, 256));
}

TEST_F(CodePageTest, Cp1252UnmappableGivesDefaultChar) {
  const WCHAR cjk[] = {'a', static_cast<WCHAR>(0x4E00), 0};
  const WCHAR macron[] = {static_cast<WCHAR>(0x0100), 0};
  char out[8];
  BOOL used = FALSE;
  // 0x4E00 has no counterpart in the code page. The 3 bytes are 'a', the default character and the
  // terminator.
  ASSERT_EQ(WideCharToMultiByte(1252, 0, cjk, -1, out, 8, nullptr, &used), 3);
  EXPECT_STREQ(out, "a?");
  EXPECT_TRUE(used);
  // Reset before each call, so that TRUE must come from the call that follows.
  used = FALSE;
  ASSERT_EQ(WideCharToMultiByte(1252, 0, cjk, -1, out, 8, "#", &used), 3);
  EXPECT_STREQ(out, "a#");
  EXPECT_TRUE(used);
  used = FALSE;
  // 0x0100 is an A with a macron, which best-fit mapping would turn into a plain 'A'. The flag
  // forbids that, so the default character appears and used is set.
  ASSERT_EQ(WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, macron, -1, out, 8, nullptr, &used), 2);
  EXPECT_STREQ(out, "?");
  EXPECT_TRUE(used);
}

#if !defined(_WIN32)

// The ANSI code page is the machine's.
TEST_F(CodePageTest, AnsiCodePageIsConfigured) {
  EXPECT_EQ(GetACP(), 1252u);
  WCHAR out[2];
  // As Windows-1252 the byte 0x80 is the euro sign, which with the terminator makes 2 units.
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "\x80", -1, out, 2), 2);
  EXPECT_EQ(static_cast<unsigned>(out[0]), 0x20ACu);

  // The setting changes while the process runs, so GetACP and CP_ACP must follow it rather than
  // keep the earlier value.
  configure({{"machine", {{"ansi_code_page", 65001}}}});
  EXPECT_EQ(GetACP(), 65001u);
  // As UTF-8 the three bytes make one unit plus the terminator. Still read as Windows-1252 they
  // would need 4 units and not fit into out.
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xE2\x82\xAC", -1, out, 2), 2);
  EXPECT_EQ(static_cast<unsigned>(out[0]), 0x20ACu);
}

#endif

}  // namespace
