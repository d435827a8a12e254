// -b without a handle: the front end finds its own console window by giving
// the console a unique title for a moment.
#include <gtest/gtest.h>

#include <string>

#include "cli/command_line.h"
#include "cli/settings.h"
#include "platform/win32.h"
#include "tests/support/machine_fixture.h"
#include "tests/unit/cli_test_support.h"

namespace {

class ConsoleWindow : public tarn_test::MachineTest {
 protected:
#if !defined(_WIN32)
  // The lookup's 40 ms wait runs on the machine clock; no need to sit it out.
  void SetUp() override {
    MachineTest::SetUp();
    configure({{"clock", {{"speed", 1000}}}});
  }
#endif

  static std::string console_title() {
    char title[128] = "";
    GetConsoleTitleA(title, static_cast<DWORD>(sizeof(title)));
    return title;
  }

  // Parses `args` into fresh settings; returns the outcome, stderr in `err`.
  cli::parse_outcome parse(const std::vector<std::string>& args, cli::settings& s, std::string& err) {
    cli_test::PosixlyCorrect env(false);
    cli_test::Argv argv(args);
    cli_test::reset_parser();
    s = cli::default_settings();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    cli::parse_outcome outcome = cli::parse_command_line(s, argv.argc(), argv.argv());
    std::fflush(stdout);
    ::testing::internal::GetCapturedStdout();
    err = ::testing::internal::GetCapturedStderr();
    return outcome;
  }
};

TEST_F(ConsoleWindow, LookupRestoresTheTitle) {
  const std::string before = console_title();
  void* window = cli::find_console_window();
  EXPECT_EQ(console_title(), before);
#if !defined(_WIN32)
  // The window found is the console's: it carries the console's title again.
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window, FindWindowA(nullptr, before.c_str()));
#else
  (void)window;
#endif
}

TEST_F(ConsoleWindow, ShortAndLongFormsLookUpAndFillBothRecords) {
  const std::vector<std::vector<std::string>> forms = {
      {"-b"}, {"--progressbar"}, {"--progr"}, {"--progressbar", "0x10"}, {"-xb"}};
  void* expected = cli::find_console_window();
  for (const auto& args : forms) {
    SCOPED_TRACE(args[0]);
    cli::settings s;
    std::string err;
    EXPECT_EQ(parse(args, s, err), cli::parse_outcome::run);
    EXPECT_EQ(err, "");
    EXPECT_EQ(s.install.progress_window, expected);
    EXPECT_EQ(s.cert.parent_window, expected);
  }
}

TEST_F(ConsoleWindow, ShortFormTakesNoValue) {
  // "-b0x10" is the cluster b, 0, x, 1, 0: the lookup, then an unknown letter.
  cli::settings s;
  std::string err;
  EXPECT_EQ(parse({"-b0x10"}, s, err), cli::parse_outcome::exit_invalid);
  EXPECT_EQ(err, "tarn: invalid option -- 0\n");
  EXPECT_EQ(s.install.progress_window, cli::find_console_window());
}

#if !defined(_WIN32)

TEST_F(ConsoleWindow, LookupWaitsForTheWindowManager) {
  // Slow enough that the lookup's own work stays well under 40 machine ms.
  configure({{"clock", {{"speed", 10}}}});
  const DWORD start = GetTickCount();
  cli::find_console_window();
  EXPECT_GE(GetTickCount() - start, 40u);
}

TEST_F(ConsoleWindow, NoConsoleWindowLeavesBothRecordsEmpty) {
  configure({{"console", {{"window", false}}}});
  const std::string before = console_title();
  cli::settings s;
  std::string err;
  EXPECT_EQ(parse({"-b"}, s, err), cli::parse_outcome::run);
  EXPECT_EQ(err, "");
  EXPECT_EQ(s.install.progress_window, nullptr);
  EXPECT_EQ(s.cert.parent_window, nullptr);
  EXPECT_EQ(console_title(), before);
}

#endif

}  // namespace
