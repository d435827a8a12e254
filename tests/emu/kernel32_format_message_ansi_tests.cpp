// FormatMessageA: the system's texts in the machine's ANSI code page, the
// SetupAPI texts (host-only: Wine has none, error 317).
#include "platform/win32.h"

#include "tests/support/machine_fixture.h"

namespace {

using FormatMessageAnsi = tarn_test::MachineTest;

TEST_F(FormatMessageAnsi, GivesTheSystemTextInTheAnsiCodePage) {
  char text[256];
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD language = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
  ASSERT_EQ(FormatMessageA(flags, nullptr, 5, language, text, sizeof text, nullptr), 19u);
  EXPECT_STREQ(text, "Access is denied.\r\n");
  // A system error in HRESULT form has the error's text.
  ASSERT_EQ(FormatMessageA(flags, nullptr, 0x80070002, language, text, sizeof text, nullptr), 44u);
  EXPECT_STREQ(text, "The system cannot find the file specified.\r\n");
  SetLastError(0);
  EXPECT_EQ(FormatMessageA(flags, nullptr, 0x12345678, language, text, sizeof text, nullptr), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MR_MID_NOT_FOUND);
}

#if !defined(_WIN32)

TEST_F(FormatMessageAnsi, KnowsSetupApiTextsAndFailsThroughFaults) {
  char text[256];
  ASSERT_NE(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 0x800F020B, 0, text,
                           sizeof text, nullptr),
            0u);
  EXPECT_STREQ(text, "The device instance does not exist in the hardware tree.\r\n");
  configure({{"faults", {{"FormatMessageA", 8}}}});
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, text, sizeof text, nullptr), 0u);
  EXPECT_EQ(GetLastError(), 8u);
}

#endif

}  // namespace
