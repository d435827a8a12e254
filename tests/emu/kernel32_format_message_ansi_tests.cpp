// FormatMessageA: the system's texts in the machine's ANSI code page, the
// SetupAPI texts (host-only: Wine has none, error 317).
#include "platform/win32.h"

#include <string>

#include "tests/support/machine_fixture.h"
#include "tests/support/wine.h"

namespace {

using FormatMessageAnsi = tarn_test::MachineTest;

// The wide form's text, in ASCII (the texts checked here are).
std::string wide_text(DWORD id) {
  WCHAR w[256];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, id, 0, w, 256, nullptr);
  return std::string(w, w + n);
}

TEST_F(FormatMessageAnsi, GivesTheSystemTextInTheAnsiCodePage) {
  char text[256];
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD language = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
  const bool own_texts = WINE_DIFFERS("Wine's message texts are its own wording");
  std::string denied = own_texts ? wide_text(5) : "Access is denied.\r\n";
  std::string not_found = own_texts ? wide_text(2) : "The system cannot find the file specified.\r\n";
  ASSERT_EQ(FormatMessageA(flags, nullptr, 5, language, text, sizeof text, nullptr), denied.size());
  EXPECT_EQ(std::string(text), denied);
  // A system error in HRESULT form has the error's text.
  ASSERT_EQ(FormatMessageA(flags, nullptr, 0x80070002, language, text, sizeof text, nullptr), not_found.size());
  EXPECT_EQ(std::string(text), not_found);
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
