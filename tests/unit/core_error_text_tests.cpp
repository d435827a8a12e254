/*
 * Checks the two functions that turn codes into text: tarn_strerror for the library's own results
 * and windows_error_text for system errors and HRESULTs. Both hand out pointers to text they own.
 * The first reuses a buffer for unknown codes only, while the second reuses one buffer for its
 * results, so a text that must outlast the next call has to be copied. The second also touches the
 * thread's last error: it reads it when given 0 and leaves the reported code in it.
 */
#include <climits>
#include <string>

#include "tests/support/wine.h"
#include "libtarn/core/text.h"
#include "tests/unit/core_test_support.h"

namespace {

struct result_text {
  int code;
  const char* text;
};

// The rows with "Unknown Error" probe the gaps: -20 just past the run of known codes, -100 just
// past -99, a positive number, and INT_MIN, which has no positive counterpart in an int and so has
// to be formatted without negating it.
const result_text result_texts[] = {
    {0, "Success"},
    {-1, "Input/Output error"},
    {-2, "Invalid parameter"},
    {-3, "Access denied"},
    {-4, "No such device"},
    {-5, "Requested resource not found"},
    {-6, "Requested resource busy or similar call already in progress"},
    {-7, "Operation timed out"},
    {-8, "Overflow"},
    {-9, "Another installation is detected pending"},
    {-10, "System call interrupted"},
    {-11, "Could not allocate resource"},
    {-12, "Operation not supported or not implemented"},
    {-13, "Resource already exists"},
    {-14, "Cancelled by user"},
    {-15, "Unable to run process with required administrative privileges"},
    {-16, "Attempted to use a 32 bit installer on a 64 bit machine"},
    {-17, "The syntax of the inf is invalid"},
    {-18, "Unable to locate cat file"},
    {-19, "System policy has been modified to reject unsigned drivers"},
    {-99, "Other error"},
    {-20, "Unknown Error: -20"},
    {INT_MIN, "Unknown Error: -2147483648"},
    {1, "Unknown Error: 1"},
    {-100, "Unknown Error: -100"},
};

TEST(ResultText, EveryCodeHasItsText) {
  for (const result_text& r : result_texts) EXPECT_STREQ(tarn_strerror(r.code), r.text) << "code " << r.code;
}

TEST(ResultText, UnknownCodesShareOneBuffer) {
  const char* first = tarn_strerror(-20);
  const char* known = tarn_strerror(-6);
  // Overwrites the buffer that first points to, so first now reads as code 7. The text for -6,
  // fetched in between, is not in that buffer and stays intact.
  const char* second = tarn_strerror(7);
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "Unknown Error: 7");
  EXPECT_STREQ(known, "Requested resource busy or similar call already in progress");
}

class ErrorText : public tarn_test::MachineTest {};

TEST_F(ErrorText, LeavesTheCodeAsTheLastError) {
  for (DWORD code : {DWORD{2}, DWORD{0x80070005}, DWORD{0xFFFE}}) {
    // Starts from a value that is not among the codes, so the match below can only come from the
    // call.
    SetLastError(1);
    windows_error_text(code);
    EXPECT_EQ(GetLastError(), code);
  }
  // Given 0, the function reports the last error, and it is that 5 which must remain, not the 0
  // passed in.
  SetLastError(5);
  windows_error_text(0);
  EXPECT_EQ(GetLastError(), 5u);
}

TEST_F(ErrorText, CodeZeroMeansTheLastError) {
  // Copied into a string because the next call writes to the same buffer.
  std::string access_denied = windows_error_text(5);
  SetLastError(5);
  EXPECT_EQ(windows_error_text(0), access_denied);
  EXPECT_EQ(access_denied.rfind("[0x00000005] ", 0), 0u) << access_denied;
}

TEST_F(ErrorText, HresultGivesItsSystemErrorBehindTheFullCode) {
  std::string access_denied = windows_error_text(5);
  std::string hresult = windows_error_text(0x80070005);
  // 0x80070005 is the HRESULT form of system error 5, held in its low 16 bits. The number 13 is
  // the length of "[0x00000005] ", so what follows it is the bare message, which must be the same
  // for both forms.
  EXPECT_EQ(hresult, "[0x80070005] " + access_denied.substr(13));
}

// 0xFFFE has no system message, neither alone nor as the low half of an HRESULT. The brackets then
// go away and the whole code is printed with eight digits.
TEST_F(ErrorText, UnknownCodeGivesTheCodeAlone) {
  EXPECT_STREQ(windows_error_text(0xFFFE), "Windows error code 0x0000FFFE");
  EXPECT_STREQ(windows_error_text(0x8007FFFE), "Windows error code 0x8007FFFE");
}

TEST_F(ErrorText, TextIsTrimmedAndSharesOneBuffer) {
  const char* first = windows_error_text(2);
  std::string text = first;
  // More than the 13 characters of the prefix, so there is a message whose end can be examined.
  ASSERT_GT(text.size(), 13u);
  char last = text.back();
  EXPECT_TRUE(last != ' ' && last != '\r' && last != '\n') << text;
  // Compares the pointers: both calls return the same address.
  EXPECT_EQ(windows_error_text(5), first);
}

#if !defined(_WIN32)

struct system_text {
  DWORD code;
  const char* text;
};

const system_text system_texts[] = {
    {2, "[0x00000002] The system cannot find the file specified."},
    {5, "[0x00000005] Access is denied."},
    {87, "[0x00000057] The parameter is incorrect."},
    {183, "[0x000000B7] Cannot create a file when that file already exists."},
    {0x80070005, "[0x80070005] Access is denied."},
    {0x80070002, "[0x80070002] The system cannot find the file specified."},
};

TEST_F(ErrorText, EnglishSystemTexts) {
  for (const system_text& t : system_texts) EXPECT_STREQ(windows_error_text(t.code), t.text) << t.code;
}

struct lookup_failure {
  DWORD error;  // what FormatMessageW fails with
  const char* text;
};

// ERROR_INSUFFICIENT_BUFFER is what a message longer than the room behind
// the prefix gives: the code is reported instead of a cut message.
const lookup_failure lookup_failures[] = {
    {ERROR_INSUFFICIENT_BUFFER, "Windows error code 0x80070002 (FormatMessage error code 0x0000007A)"},
    {ERROR_RESOURCE_LANG_NOT_FOUND, "Windows error code 0x80070002 (FormatMessage error code 0x00000717)"},
    {ERROR_MR_MID_NOT_FOUND, "Windows error code 0x80070002"},
    {ERROR_MUI_FILE_NOT_LOADED, "Windows error code 0x80070002"},
    {0, "Windows error code 0x80070002"},
};

// Makes FormatMessageW fail in different ways. Its own error is added in parentheses for the first
// two rows, for example 122 as 0x0000007A. The other three leave only the code.
TEST_F(ErrorText, FailedLookupGivesTheCodeAndTheLookupsError) {
  for (const lookup_failure& f : lookup_failures) {
    SCOPED_TRACE(f.error);
    configure({{"faults", {{"FormatMessageW", f.error}}}});
    EXPECT_STREQ(windows_error_text(0x80070002), f.text);
    // The last error is the code that was asked about, not the one FormatMessageW failed with.
    EXPECT_EQ(GetLastError(), 0x80070002u);
  }
}

#else


// The message comes from the system itself.
TEST_F(ErrorText, SystemTextOfThisWindows) {
  if (WINE_DIFFERS("Wine words the system texts its own way"))
    EXPECT_STREQ(windows_error_text(2), "[0x00000002] File not found.");
  else
    EXPECT_STREQ(windows_error_text(2), "[0x00000002] The system cannot find the file specified.");
}

#endif

}  // namespace
