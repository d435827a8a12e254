// FormatMessageW with system messages: Windows' English texts byte for byte,
// ERROR_MR_MID_NOT_FOUND for unknown numbers, buffer sizes, allocation.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/wine.h"
#include "platform/win32.h"
#include "tests/support/machine_fixture.h"

#if !defined(_WIN32)
#include "core/objects/local_memory.h"
#endif

namespace {

// Asks FormatMessageW for system messages and checks the text, its length and the last error. A
// parameterized test compares a table of codes with their exact texts, and single tests cover
// unknown codes, buffer sizes, languages and allocated buffers. These flags go into every call, so
// inserts such as %1 stay in the text and no arguments are needed. Where Wine's wording differs,
// the tests check only the shape of a text or compare two results of the same call. The tests
// built only off Windows cover the emulated machine's languages, LocalFree's refusals and injected
// faults.
const DWORD system_flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
const DWORD en_us = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// Wine words many system messages its own way ("File not found." for 2), so
// under Wine only the shape of a text is checked.

std::string narrow(const WCHAR* text, DWORD n) {
  // Units outside ASCII become '?', so an unexpected character shows up as a mismatch instead of
  // being cut to some other letter.
  std::string s;
  for (DWORD i = 0; i < n; ++i) s += static_cast<char>(text[i] < 0x80 ? text[i] : '?');
  return s;
}

class MessageTest : public tarn_test::MachineTest {};

struct Known {
  DWORD code;
  const char* text;
};

// Joins the machine fixture with gtest's parameter interface, so each table entry runs as a
// separate test on a freshly set up machine.
class KnownMessage : public MessageTest, public ::testing::WithParamInterface<Known> {};

TEST_P(KnownMessage, IsWindowsText) {
  const Known& k = GetParam();
  WCHAR buffer[512];
  SetLastError(0);
  DWORD n = FormatMessageW(system_flags, nullptr, k.code, en_us, buffer, 512, nullptr);
  // Has to stop the test on failure, because buffer[n - 1] below would be out of range for n = 0.
  ASSERT_GT(n, 0u) << "error " << GetLastError();
  EXPECT_EQ(buffer[n], 0);
  if (WINE_DIFFERS("Wine words the system texts its own way")) {
    EXPECT_EQ(buffer[n - 1], '\n');
    return;
  }
  EXPECT_EQ(narrow(buffer, n), k.text);
}

// The last argument names each test after its code, such as code_2. gtest requires unique names,
// so a code may appear only once.
INSTANTIATE_TEST_SUITE_P(Codes, KnownMessage, ::testing::Values(
    Known{0, "The operation completed successfully.\r\n"},
    Known{2, "The system cannot find the file specified.\r\n"},
    Known{5, "Access is denied.\r\n"},
    Known{87, "The parameter is incorrect.\r\n"},
    Known{122, "The data area passed to a system call is too small.\r\n"},
    Known{183, "Cannot create a file when that file already exists.\r\n"},
    Known{193, "%1 is not a valid Win32 application.\r\n"},  // inserts stay as they are
    Known{535, "There is a process on other end of the pipe.\r\n"},
    Known{1223, "The operation was canceled by the user.\r\n"},
    Known{1815, "The specified resource language ID cannot be found in the image file.\r\n"}),
    [](const ::testing::TestParamInfo<Known>& i) { return "code_" + std::to_string(i.param.code); });

TEST_F(MessageTest, UnknownNumberIsNotFound) {
  WCHAR buffer[256];
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(system_flags, nullptr, 0x12345678, en_us, buffer, 256, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
}

TEST_F(MessageTest, BufferMustHoldTextAndTerminator) {
  WCHAR buffer[64];
  // The length is measured rather than written down, since the wording can vary. "Access is
  // denied.\r\n" has 19 characters: a buffer of 20 succeeds and returns 19, a buffer of 19 fails.
  DWORD length = FormatMessageW(system_flags, nullptr, ERROR_ACCESS_DENIED, en_us, buffer, 64, nullptr);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(FormatMessageW(system_flags, nullptr, ERROR_ACCESS_DENIED, en_us, buffer, length + 1, nullptr), length);
  SetLastError(0);
  // Unlike GetEnvironmentVariableW, a short buffer returns 0 and not the needed size.
  EXPECT_EQ(FormatMessageW(system_flags, nullptr, ERROR_ACCESS_DENIED, en_us, buffer, length, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(MessageTest, DefaultLanguagesAreEnglish) {
  WCHAR english[128], other[128];
  DWORD n = FormatMessageW(system_flags, nullptr, ERROR_FILE_NOT_FOUND, en_us, english, 128, nullptr);
  ASSERT_GT(n, 0u);
  for (DWORD language : {DWORD{0}, DWORD{LANG_USER_DEFAULT}}) {
    ASSERT_EQ(FormatMessageW(system_flags, nullptr, ERROR_FILE_NOT_FOUND, language, other, 128, nullptr), n)
        << language;
    EXPECT_EQ(narrow(other, n), narrow(english, n)) << language;
  }
}

TEST_F(MessageTest, AllocatedBufferIsFreedWithLocalFree) {
#if !defined(_WIN32)
  // Counted before the call, so the check at the end shows that LocalFree released the block the
  // message was put in.
  std::size_t blocks = emu::local_blocks_live();
#endif
  WCHAR* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer
  // that receives the block, hence the cast. The size then means a minimum, so 0 is valid.
  DWORD n = FormatMessageW(system_flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_INVALID_PARAMETER, en_us,
                           reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  ASSERT_GT(n, 0u);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text[n], 0);
  if (!WINE_DIFFERS("Wine words the system texts its own way")) {
    EXPECT_EQ(narrow(text, n), "The parameter is incorrect.\r\n");
  }
  // LocalFree returns null on success and the pointer itself on failure.
  EXPECT_EQ(LocalFree(text), nullptr);
#if !defined(_WIN32)
  EXPECT_EQ(emu::local_blocks_live(), blocks);
#endif
}

#if !defined(_WIN32)

// Which languages a real machine has depends on its language packs; the
// emulated one is an English (US) installation without any.
TEST_F(MessageTest, OtherLanguageIsNotFound) {
  WCHAR buffer[128];
  SetLastError(0);
  // Asking for a particular language that is absent fails with its own error and does not fall
  // back to English.
  EXPECT_EQ(FormatMessageW(system_flags, nullptr, ERROR_FILE_NOT_FOUND, MAKELANGID(0x07, 0x01), buffer, 128, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
}

TEST_F(MessageTest, LocalFreeRefusesWhatItDidNotAllocate) {
  int not_a_block = 0;
  SetLastError(0);
  EXPECT_EQ(LocalFree(&not_a_block), &not_a_block);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Freeing null counts as success and does nothing.
  EXPECT_EQ(LocalFree(nullptr), nullptr);
}

TEST_F(MessageTest, InjectedFaultFails) {
  configure({{"faults", {{"FormatMessageW", ERROR_NOT_ENOUGH_MEMORY}}}});
  WCHAR buffer[128];
  SetLastError(0);
  // The code and the buffer are valid, so the failure can come only from the configured fault.
  EXPECT_EQ(FormatMessageW(system_flags, nullptr, ERROR_FILE_NOT_FOUND, en_us, buffer, 128, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

#endif

}  // namespace
