// Processes: starting host programs the Windows way, exit codes as Windows
// reports them, waits on the machine clock and termination.
#include "platform/win32.h"

#include <filesystem>
#include <string>
#include <vector>

#include "tests/emu/child_process.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/wine.h"

#if !defined(_WIN32)
#include <cerrno>
#include <signal.h>
#endif

namespace fs = std::filesystem;
using emu_test::Child;
using tarn_test::quoted;
using emu_test::value_of;
using tarn_test::wide;

namespace {

class ProcessTest : public tarn_test::MachineTest {};

TEST_F(ProcessTest, ExitCodesReadAsOnWindows) {
  struct Case {
    const char* args;
    DWORD code;
  };
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 1", 1},
      {"exit 42", 42},
      {"exit -12", 0xFFFFFFF4},  // the installer program's "no pipe" code
      {"exit -1", 0xFFFFFFFF},
      // All 32 bits: a code whose low byte is 0 is no success, and a program
      // can end with STILL_ACTIVE's value.
      {"exit 256", 256},
      {"exit 259", STILL_ACTIVE},
      {"exit 0x12345678", 0x12345678},
      {"exit 0xC0000409", 0xC0000409},
      {"crash", 0xC0000005},
  };
  for (const Case& c : cases) {
    Child child;
    emu_test::start_child(child, c.args);
    EXPECT_EQ(child.wait_exit_code(), c.code) << c.args;
  }
}

// Leaving main ends the process with main's code, its other threads with it
// wherever they are (here: inside the system's calls). Several runs: the
// teardown under a running thread failed some of the time only.
TEST_F(ProcessTest, LeavingMainEndsTheOtherThreads) {
  for (int run = 0; run < 5; ++run) {
    Child child;
    emu_test::start_child(child, "busy-thread 7");
    EXPECT_EQ(child.wait_exit_code(), 7u) << "run " << run;
  }
}

TEST_F(ProcessTest, StillActiveUntilTerminatedThenTheGivenCode) {
  Child child;
  emu_test::start_child(child, "hang");
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(child.pi.hProcess, &code));
  EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(child.pi.hProcess, 0), (DWORD)WAIT_TIMEOUT);

  ASSERT_TRUE(TerminateProcess(child.pi.hProcess, 1234));
  EXPECT_EQ(child.wait_exit_code(), 1234u);
  SetLastError(ERROR_GEN_FAILURE);  // a successful wait leaves it alone
  EXPECT_EQ(WaitForSingleObject(child.pi.hThread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_GEN_FAILURE);
  // An ended process cannot be terminated again, and its code stays.
  if (!WINE_DIFFERS("Wine 8 terminates an ended process again")) {
    SetLastError(0);
    EXPECT_FALSE(TerminateProcess(child.pi.hProcess, 5));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(child.wait_exit_code(), 1234u);
}

TEST_F(ProcessTest, WaitTimesOutAfterTheGivenTime) {
#if !defined(_WIN32)
  configure({{"clock", {{"speed", 1000}}}});  // a minute passes in 60 ms
  const DWORD timeout = 60000;
  const DWORD slack = 0;
#else
  const DWORD timeout = 100;
  const DWORD slack = 16;  // GetTickCount's resolution
#endif
  Child child;
  emu_test::start_child(child, "hang");
  DWORD start = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(child.pi.hProcess, timeout), (DWORD)WAIT_TIMEOUT);
  EXPECT_GE(GetTickCount() - start + slack, timeout);
}

TEST_F(ProcessTest, IdsAndDirectoryReachTheChild) {
  tarn_test::TempDir dir;
  fs::path out = dir.path() / "info.txt";
  Child child;
  emu_test::start_child(child, "info " + quoted(out), wide(dir.path()).c_str());
  EXPECT_EQ(child.wait_exit_code(), 0u);
  std::string info = tarn_test::read_file(out);
  EXPECT_EQ(value_of(info, "pid"), std::to_string(child.pi.dwProcessId));
  EXPECT_EQ(value_of(info, "tid"), std::to_string(child.pi.dwThreadId));
  EXPECT_EQ(GetProcessId(child.pi.hProcess), child.pi.dwProcessId);
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(value_of(info, "cwd"), dir.path(), ec)) << info;

  EXPECT_EQ(GetCurrentProcess(), (HANDLE)(LONG_PTR)-1);
  EXPECT_EQ(GetProcessId(GetCurrentProcess()), GetCurrentProcessId());
}

TEST_F(ProcessTest, CommandLinesSplitByTheWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"a  b\tc", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\\\\b \\c", {"a\\\\b", "\\c"}},         // backslashes alone are literal
      {"\"a\\\"b\"", {"a\"b"}},                 // \" is a quote
      {"a\\\\\\\"b", {"a\\\"b"}},              // 3 backslashes + quote: one backslash, a quote
      {"\"a\\\\\" b", {"a\\", "b"}},           // 2 backslashes + quote: one backslash, quoting ends
      {"\"\" x", {"", "x"}},                    // an empty argument
      {"a\"b c\"d", {"ab cd"}},                 // quotes inside a word
      {"\"C:\\Program Files\\x\\\"", {"C:\\Program Files\\x\""}},
  };
  tarn_test::TempDir dir;
  auto check = [&](const char* mode, const Case& c) {
    fs::path out = dir.path() / "args.txt";
    Child child;
    emu_test::start_child(child, std::string(mode) + " " + quoted(out) + " " + c.line);
    EXPECT_EQ(child.wait_exit_code(), 0u);
    std::string expected;
    for (const std::string& a : c.args) expected += "[" + a + "]\n";
    EXPECT_EQ(tarn_test::read_file(out), expected) << mode << " " << c.line;
    fs::remove(out);
  };
  for (const Case& c : cases) {
    check("args", c);
    check("wide-args", c);
  }
  // The C runtime's argv is in the ANSI code page on Windows; the wide
  // command line keeps every character.
  check("wide-args", {"Ger\xC3\xA4t \"\xCE\xA9 x\"", {"Ger\xC3\xA4t", "\xCE\xA9 x"}});
}

TEST_F(ProcessTest, ProgramNamesAreFoundAsWindowsFindsThem) {
  tarn_test::TempDir dir;
  fs::copy_file(emu_test::child_program(), dir.path() / "prog.exe");
  {
    // ".exe" is added to a name without extension.
    Child child;
    emu_test::start(child, quoted(dir.path() / "prog") + " exit 7");
    ASSERT_TRUE(child.started) << child.error;
    EXPECT_EQ(child.wait_exit_code(), 7u);
  }
  {
    // An application name wins over the command line's first token.
    Child child;
    wstring_t app = wide(dir.path() / "prog.exe");
    emu_test::start(child, "whatever exit 8", nullptr, app.c_str());
    ASSERT_TRUE(child.started) << child.error;
    EXPECT_EQ(child.wait_exit_code(), 8u);
  }
}

// The file of a running program cannot be written over: a package written
// again while its installer still runs fails there, as on Windows.
TEST_F(ProcessTest, ARunningProgramFileIsASharingViolationToWrite) {
  tarn_test::TempDir dir;
  fs::path program = dir.path() / "busy.exe";
  fs::copy_file(emu_test::child_program(), program);
  Child child;
  emu_test::start(child, quoted(program) + " hang");
  ASSERT_TRUE(child.started) << child.error;
  wstring_t path = wide(program);
  for (DWORD disposition : {DWORD(CREATE_ALWAYS), DWORD(OPEN_EXISTING), DWORD(TRUNCATE_EXISTING)}) {
    SetLastError(0);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << disposition;
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION) << disposition;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
}

TEST_F(ProcessTest, FailuresGiveWindowsErrors) {
  tarn_test::TempDir dir;
  tarn_test::write_file(dir.path() / "data.exe", "this is no program\n");
  fs::create_directory(dir.path() / "folder.exe");
  struct Case {
    fs::path program;
    DWORD error;
  };
  const Case cases[] = {
      {dir.path() / "missing.exe", ERROR_FILE_NOT_FOUND},
      {dir.path() / "no-such-dir" / "x.exe", ERROR_FILE_NOT_FOUND},  // searched for: only the file is missed
      {dir.path() / "data.exe", ERROR_BAD_EXE_FORMAT},
      {dir.path() / "folder.exe", ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    Child child;
    emu_test::start(child, quoted(c.program));
    EXPECT_FALSE(child.started) << c.program;
    EXPECT_EQ(child.error, c.error) << c.program;
  }
  {
    // An application name is opened as it is.
    Child child;
    wstring_t app = wide(dir.path() / "no-such-dir" / "x.exe");
    emu_test::start(child, "x", nullptr, app.c_str());
    EXPECT_FALSE(child.started);
    EXPECT_EQ(child.error, (DWORD)ERROR_PATH_NOT_FOUND);
  }
  Child child;
  wstring_t missing_dir = wide(dir.path() / "no-such-dir");
  emu_test::start(child, quoted(emu_test::child_program()) + " exit 0", missing_dir.c_str());
  EXPECT_FALSE(child.started);
  EXPECT_EQ(child.error, (DWORD)ERROR_DIRECTORY);
}

TEST_F(ProcessTest, ClosingTheHandlesLeavesTheChildRunning) {
  tarn_test::TempDir dir;
  PROCESS_INFORMATION pi;
  {
    Child child;
    emu_test::start_child(child, "wait " + quoted(dir.path()));
    pi = child.pi;
    child.started = false;  // closed here, not killed
    EXPECT_TRUE(CloseHandle(pi.hThread));
    EXPECT_TRUE(CloseHandle(pi.hProcess));
  }
  tarn_test::write_file(dir.path() / "release", "");
  EXPECT_TRUE(tarn_test::wait_for_file(dir.path() / "done"));
#if !defined(_WIN32)
  // And it is collected once it ends: no zombie stays behind.
  bool gone = false;
  for (int i = 0; i < 10000 && !gone; ++i) {
    gone = ::kill(static_cast<pid_t>(pi.dwProcessId), 0) != 0 && errno == ESRCH;
    if (!gone) Sleep(1);
  }
  EXPECT_TRUE(gone);
#endif
}

}  // namespace
