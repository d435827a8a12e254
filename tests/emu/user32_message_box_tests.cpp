// MessageBoxA on the emulated machine: the answer the machine gives, a
// question asked on a terminal, and the record of what was shown.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/win32.h"

#if !defined(_WIN32)
#include <poll.h>
#include <pty.h>
#include <unistd.h>
#endif

#include "tests/support/files.h"
#include "tests/support/paths.h"
#include "tests/support/machine_fixture.h"

namespace {

class MessageBoxTest : public tarn_test::MachineTest {};

#if !defined(_WIN32)

std::string shown(const std::filesystem::path& root) {
  return tarn_test::read_file(root / "state" / "message_boxes" / "shown.log");
}

TEST_F(MessageBoxTest, AnswersAsTheMachineSays) {
  struct box_case {
    const char* answer;  // none: the default
    UINT type;
    int result;
  };
  const box_case cases[] = {
      {nullptr, MB_OKCANCEL | MB_ICONWARNING, IDCANCEL},
      {"ok", MB_OKCANCEL, IDOK},
      {"cancel", MB_OKCANCEL, IDCANCEL},
      {"yes", MB_YESNO, IDYES},
      {"no", MB_YESNOCANCEL, IDNO},
      {"yes", MB_OKCANCEL, IDCANCEL},  // no such button: the box is closed
      {"cancel", MB_OK, IDOK},         // closing an OK box gives OK
      {"retry", MB_RETRYCANCEL, IDRETRY},
  };
  for (const box_case& c : cases) {
    if (c.answer) configure({{"message_box", {{"answer", c.answer}}}});
    int result = 0;
    testing::internal::CaptureStdout();  // never a terminal here
    result = MessageBoxA(nullptr, "text", "caption", c.type);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.result) << (c.answer ? c.answer : "default") << " " << c.type;
  }
}

TEST_F(MessageBoxTest, ThatCannotBeClosedFailsLoudly) {
  configure({{"message_box", {{"answer", "cancel"}}}});
  testing::internal::CaptureStdout();
  SetLastError(0);
  int result = MessageBoxA(nullptr, "Continue?", "Question", MB_YESNO);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// With a terminal on stdin and stdout the box asks there, until the answer
// names one of its buttons.
TEST_F(MessageBoxTest, AsksOnATerminal) {
  configure({{"message_box", {{"answer", "cancel"}}}});  // not used on a terminal
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string typed = "maybe\nYes\n";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), ssize_t(typed.size()));
  std::fflush(stdout);
  const int saved_in = ::dup(0), saved_out = ::dup(1);
  ::dup2(slave, 0);
  ::dup2(slave, 1);
  std::clearerr(stdin);
  int result = MessageBoxA(nullptr, "Install it?", "Question", MB_YESNO);
  std::fflush(stdout);
  ::dup2(saved_in, 0);
  ::dup2(saved_out, 1);
  ::close(saved_in);
  ::close(saved_out);
  std::clearerr(stdin);
  EXPECT_EQ(result, IDYES);
  // Everything was written before the box returned; a terminal hands it
  // over in pieces, so it is read until nothing more is there.
  std::string screen;
  char buffer[1024];
  pollfd ready{master, POLLIN, 0};
  while (::poll(&ready, 1, 0) > 0) {
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    screen.append(buffer, std::size_t(n));
  }
  EXPECT_NE(screen.find("[Question]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Install it?"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Answer (yes/no): "), std::string::npos) << screen;
  ::close(slave);
  ::close(master);
}

TEST_F(MessageBoxTest, RecordsWhatWasShown) {
  configure({{"message_box", {{"answer", "ok"}}}});
  testing::internal::CaptureStdout();
  MessageBoxA(nullptr, "line one\nline two", "The caption", MB_OKCANCEL | MB_ICONWARNING);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(shown(machine_root()), "caption: The caption\ntype: 49\ntext: line one\nline two\nanswer: ok\n\n");
}
#endif


}  // namespace
