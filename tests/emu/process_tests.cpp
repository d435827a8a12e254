// Processes: starting host programs the Windows way, exit codes as Windows
// reports them, waits on the machine clock, termination, ShellExecuteExW
// and the elevation prompt.
#include "platform/win32.h"

#include <filesystem>
#include <string>
#include <vector>

#include "tests/emu/child_process.h"
#include "tests/support/machine_fixture.h"

#if !defined(_WIN32)
#include <cerrno>
#include <cstdlib>
#include <signal.h>

#include "core/elevation.h"
#endif

namespace fs = std::filesystem;
using emu_test::Child;
using emu_test::quoted;
using emu_test::wide;

namespace {

// Starts a helper program as a child process and checks what the process calls report about it,
// from its exit code and wait results to the errors of a failed start. The child writes what it
// saw to a file in a temporary folder, so a test waits for its end before reading that file.
// ShellExecuteExW is driven through exec_info and exit_code_of. ElevationTest adds the elevation
// prompt and takes care of the environment variable that overrides it.
class ProcessTest : public tarn_test::MachineTest {};

// Returns the text between "key=" and the end of that line, or the rest of the string if no
// newline follows. The first match wins, so a key must not also be the tail of an earlier one.
// "<missing>" keeps an absent key apart from an empty value.
std::string value_of(const std::string& info, const std::string& key) {
  std::size_t at = info.find(key + "=");
  if (at == std::string::npos) return "<missing>";
  at += key.size() + 1;
  return info.substr(at, info.find('\n', at) - at);
}

TEST_F(ProcessTest, ExitCodesReadAsOnWindows) {
  struct Case {
    const char* args;
    DWORD code;
  };
  // Codes are compared as unsigned 32-bit values, so -12 reads as 2^32 - 12, or 0xFFFFFFF4. A
  // POSIX exit status keeps just 8 bits, where it would be 244. The crash must read as the access
  // violation status.
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 1", 1},
      {"exit 42", 42},
      {"exit -12", 0xFFFFFFF4},  // the installer program's "no pipe" code
      {"exit -1", 0xFFFFFFFF},
      {"crash", 0xC0000005},
  };
  for (const Case& c : cases) {
    Child child;
    emu_test::start_child(child, c.args);
    EXPECT_EQ(child.wait_exit_code(), c.code) << c.args;
  }
}

TEST_F(ProcessTest, StillActiveUntilTerminatedThenTheGivenCode) {
  Child child;
  emu_test::start_child(child, "hang");
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(child.pi.hProcess, &code));
  EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
  // A timeout of 0 polls the state and returns at once.
  EXPECT_EQ(WaitForSingleObject(child.pi.hProcess, 0), (DWORD)WAIT_TIMEOUT);

  ASSERT_TRUE(TerminateProcess(child.pi.hProcess, 1234));
  EXPECT_EQ(child.wait_exit_code(), 1234u);
  SetLastError(ERROR_GEN_FAILURE);  // a successful wait leaves it alone
  // The thread handle is signalled too once the process has ended.
  EXPECT_EQ(WaitForSingleObject(child.pi.hThread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_GEN_FAILURE);
  // An ended process cannot be terminated again (Wine exception: Wine 8
  // returns TRUE), and its code stays.
  if (!emu_test::running_on_wine()) {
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
  // Unsigned subtraction stays right if the tick count wraps during the wait. On Windows the count
  // moves in steps, so a wait of 100 ms may measure as 94; the slack of 16 lets that pass.
  EXPECT_GE(GetTickCount() - start + slack, timeout);
}

TEST_F(ProcessTest, IdsAndDirectoryReachTheChild) {
  tarn_test::TempDir dir;
  fs::path out = dir.path() / "info.txt";
  Child child;
  emu_test::start_child(child, "info " + quoted(out), wide(dir.path()).c_str());
  EXPECT_EQ(child.wait_exit_code(), 0u);
  std::string info = emu_test::read_file(out);
  EXPECT_EQ(value_of(info, "pid"), std::to_string(child.pi.dwProcessId));
  EXPECT_EQ(value_of(info, "tid"), std::to_string(child.pi.dwThreadId));
  EXPECT_EQ(GetProcessId(child.pi.hProcess), child.pi.dwProcessId);
  std::error_code ec;
  // Compares the directories themselves and not their spelling, so a path through a symbolic link
  // still matches. With the error code passed, a bad path gives false instead of an exception.
  EXPECT_TRUE(fs::equivalent(value_of(info, "cwd"), dir.path(), ec)) << info;

  // The current process is a fixed pseudo handle, which GetProcessId must still resolve to the
  // real ID.
  EXPECT_EQ(GetCurrentProcess(), (HANDLE)(LONG_PTR)-1);
  EXPECT_EQ(GetProcessId(GetCurrentProcess()), GetCurrentProcessId());
}

TEST_F(ProcessTest, CommandLinesSplitByTheWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  };
  // In the last row the backslash before the closing quote makes it a literal quote. Quoting
  // therefore never ends, and the argument runs to the end of the line with the quote in it.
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
    // The line under test is appended as it is, since quoting it would change what is being split.
    emu_test::start_child(child, std::string(mode) + " " + quoted(out) + " " + c.line);
    EXPECT_EQ(child.wait_exit_code(), 0u);
    std::string expected;
    // The brackets make an empty argument visible as [] and show where spaces belong to an
    // argument.
    for (const std::string& a : c.args) expected += "[" + a + "]\n";
    EXPECT_EQ(emu_test::read_file(out), expected) << mode << " " << c.line;
    // Removed so that a child that writes nothing cannot pass with the output of the run before.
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
    // The first token, "whatever", names no program here; it just fills the place of the program
    // name before the arguments.
    emu_test::start(child, "whatever exit 8", nullptr, app.c_str());
    ASSERT_TRUE(child.started) << child.error;
    EXPECT_EQ(child.wait_exit_code(), 8u);
  }
}

TEST_F(ProcessTest, FailuresGiveWindowsErrors) {
  tarn_test::TempDir dir;
  // The name ends in .exe but the content is text, so the content must decide that this is no
  // program.
  emu_test::write_file(dir.path() / "data.exe", "this is no program\n");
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
  // The program itself is valid, so the error can only concern the working directory.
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
    // The handles and IDs are copied out because child goes out of scope before the checks that
    // need the process ID.
    pi = child.pi;
    child.started = false;  // closed here, not killed
    EXPECT_TRUE(CloseHandle(pi.hThread));
    EXPECT_TRUE(CloseHandle(pi.hProcess));
  }
  // The child waits for this file and then writes "done", so it must have outlived the closing of
  // both handles.
  emu_test::write_file(dir.path() / "release", "");
  EXPECT_TRUE(emu_test::wait_for_file(dir.path() / "done"));
#if !defined(_WIN32)
  // And it is collected once it ends: no zombie stays behind.
  bool gone = false;
  for (int i = 0; i < 10000 && !gone; ++i) {
    // Signal 0 sends nothing and merely asks whether the process ID exists. A zombie still has its
    // ID, so ESRCH comes only after the child has been collected.
    gone = ::kill(static_cast<pid_t>(pi.dwProcessId), 0) != 0 && errno == ESRCH;
    if (!gone) Sleep(1);
  }
  EXPECT_TRUE(gone);
#endif
}

// --- ShellExecuteExW ------------------------------------------------------------

SHELLEXECUTEINFOW exec_info(const WCHAR* verb, const WCHAR* file, const WCHAR* params, const WCHAR* dir) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // The first flag asks for the process handle, which the caller must then close; the second keeps
  // error dialogs from appearing.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = verb;
  // The record keeps the pointers and copies no text, so the strings must stay alive until
  // ShellExecuteExW has returned.
  info.lpFile = file;
  info.lpParameters = params;
  info.lpDirectory = dir;
  info.nShow = SW_HIDE;
  return info;
}

// Takes over the handle: it waits, reads the code and closes it, so the caller must not use the
// handle again.
DWORD exit_code_of(HANDLE process) {
  EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(process, &code));
  CloseHandle(process);
  return code;
}

TEST_F(ProcessTest, ShellExecuteStartsAFileOfTheDirectory) {
  tarn_test::TempDir dir;
  fs::copy_file(emu_test::child_program(), dir.path() / "prog.exe");
  wstring_t d = wide(dir.path());
  SHELLEXECUTEINFOW info = exec_info(WIDE("open"), WIDE("prog.exe"), WIDE("exit \"-12\""), d.c_str());
  ASSERT_TRUE(ShellExecuteExW(&info)) << GetLastError();
  // ShellExecuteExW reports success as a value above 32; the values up to 32 are error codes.
  EXPECT_GT((INT_PTR)info.hInstApp, 32);
  ASSERT_NE(info.hProcess, nullptr);
  EXPECT_EQ(exit_code_of(info.hProcess), 0xFFFFFFF4u);

  // Without SEE_MASK_NOCLOSEPROCESS there is no handle to close.
  info = exec_info(nullptr, WIDE("prog.exe"), WIDE("exit 0"), d.c_str());
  info.fMask = SEE_MASK_FLAG_NO_UI;
  ASSERT_TRUE(ShellExecuteExW(&info));
  EXPECT_EQ(info.hProcess, nullptr);
}

TEST_F(ProcessTest, ShellExecuteFailures) {
  tarn_test::TempDir dir;
  wstring_t d = wide(dir.path());
  SHELLEXECUTEINFOW info = exec_info(WIDE("open"), WIDE("missing.exe"), nullptr, d.c_str());
  SetLastError(0);
  EXPECT_FALSE(ShellExecuteExW(&info));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  // A failure is told twice, through the last error and through an SE_ERR code in hInstApp.
  EXPECT_EQ((INT_PTR)info.hInstApp, (INT_PTR)SE_ERR_FNF);
  EXPECT_EQ(info.hProcess, nullptr);

  // A record of another size is refused (Wine exception: Wine 8's
  // ShellExecuteExW does not look at cbSize).
  if (!emu_test::running_on_wine()) {
    // The record is built anew because the failed call has already written its results into it.
    info = exec_info(WIDE("open"), WIDE("missing.exe"), nullptr, d.c_str());
    info.cbSize = sizeof info - 8;
    SetLastError(0);
    EXPECT_FALSE(ShellExecuteExW(&info));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  }
}

#if !defined(_WIN32)
// Elevation is the machine's: the user, the prompt's answer, and what an
// accepted "runas" passes on.
class ElevationTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    // The value is copied before the variable is removed, as the pointer from getenv need not stay
    // valid after that. The tests then start from the machine's own setting.
    if (const char* v = std::getenv("TARN_EMU_ELEVATED")) saved_ = v;
    ::unsetenv("TARN_EMU_ELEVATED");
  }
  void TearDown() override {
    // An empty saved_ means there is nothing to restore, so whatever a test has set is removed.
    if (!saved_.empty()) ::setenv("TARN_EMU_ELEVATED", saved_.c_str(), 1);
    else ::unsetenv("TARN_EMU_ELEVATED");
    ProcessTest::TearDown();
  }
  // Runs the child's "info" through ShellExecuteExW; "" when it failed.
  std::string run_info(const WCHAR* verb, DWORD* error) {
    fs::path out = dir_.path() / "info.txt";
    // Clears the output of an earlier run, which could otherwise be read as this one's.
    fs::remove(out);
    std::string params = "info " + quoted(out);
    // Both strings are named locals because the record below points into them.
    wstring_t file = wide(emu_test::child_program()), p = wide(params);
    SHELLEXECUTEINFOW info = exec_info(verb, file.c_str(), p.c_str(), nullptr);
    SetLastError(0);
    BOOL ok = ShellExecuteExW(&info);
    *error = GetLastError();
    if (!ok) {
      EXPECT_EQ(info.hProcess, nullptr);
      // Set on failure alone, so it is meaningful only after a call that returned "".
      hinst_ = (INT_PTR)info.hInstApp;
      return "";
    }
    EXPECT_EQ(exit_code_of(info.hProcess), 0u);
    return emu_test::read_file(out);
  }
  tarn_test::TempDir dir_;
  INT_PTR hinst_ = 0;
  std::string saved_;
};

TEST_F(ElevationTest, AcceptedRunasStartsTheChildElevated) {
  configure({{"user", {{"elevated", false}}}, {"elevation_prompt", "accept"}});
  EXPECT_FALSE(emu::process_elevated());
  DWORD error;
  // With a user who is not elevated, the verb makes the difference: "runas" raises the child,
  // while "open" and no verb leave it at the caller's level.
  EXPECT_EQ(value_of(run_info(WIDE("runas"), &error), "elevated"), "1");
  EXPECT_EQ(value_of(run_info(WIDE("open"), &error), "elevated"), "0");
  EXPECT_EQ(value_of(run_info(nullptr, &error), "elevated"), "0");
}

TEST_F(ElevationTest, DeclinedRunasIsCancelled) {
  configure({{"user", {{"elevated", false}}}, {"elevation_prompt", "decline"}});
  DWORD error;
  EXPECT_EQ(run_info(WIDE("runas"), &error), "");
  EXPECT_EQ(error, (DWORD)ERROR_CANCELLED);
  EXPECT_EQ(hinst_, (INT_PTR)SE_ERR_ACCESSDENIED);
  // The child would have written this file, so its absence shows that nothing was started.
  EXPECT_FALSE(fs::exists(dir_.path() / "info.txt"));
  // An elevated caller is not asked.
  configure({{"user", {{"elevated", true}}}});
  // The prompt is still configured to decline, so success shows it was not consulted. The changed
  // capitals show that the verb is matched without regard to case.
  EXPECT_EQ(value_of(run_info(WIDE("RunAs"), &error), "elevated"), "1");
}

TEST_F(ElevationTest, TheEnvironmentOverridesTheMachine) {
  struct Case {
    const char* env;  // null: unset
    bool user_elevated;
    bool elevated;
  };
  // "1" forces elevation on and "0" forces it off. The other values, "yes" and the empty string,
  // leave the machine's setting in charge, as does an unset variable.
  const Case cases[] = {
      {nullptr, true, true}, {nullptr, false, false}, {"1", false, true},
      {"0", true, false},    {"yes", false, false},   {"", true, true},
  };
  for (const Case& c : cases) {
    configure({{"user", {{"elevated", c.user_elevated}}}});
    if (c.env) ::setenv("TARN_EMU_ELEVATED", c.env, 1);
    else ::unsetenv("TARN_EMU_ELEVATED");
    EXPECT_EQ(emu::process_elevated(), c.elevated) << (c.env ? c.env : "unset") << " " << c.user_elevated;
  }
}
#endif

}  // namespace
