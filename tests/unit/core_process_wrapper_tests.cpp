/*
 * Checks the UTF-8 wrappers around process creation, shell execution, environment variables and
 * full paths. The process tests start a small command that creates a marker file, so the file
 * shows whether something ran and in which directory. The wrappers refuse records whose size field
 * is wrong, pass the system's error on through GetLastError, and give results back in the caller's
 * narrow records. Most tests set the last error to 0 before a call that should fail, so the code
 * read afterwards stems from that call.
 */
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "libtarn/core/text.h"
#include "tests/unit/core_test_support.h"

#if !defined(_WIN32)
#include <cstdlib>
#endif

namespace {

namespace fs = std::filesystem;
using core_test::utf8_path;

// A command line that creates the file `marker`, and the program and
// arguments for ShellExecuteEx.
#if defined(_WIN32)
std::string touch_command(const std::string& marker) { return "cmd.exe /c type nul > \"" + marker + "\""; }
const char touch_program[] = "cmd.exe";
std::string touch_parameters(const std::string& marker) { return "/c type nul > \"" + marker + "\""; }
#else
// The quotes keep a marker path with spaces together as one argument.
std::string touch_command(const std::string& marker) { return "/usr/bin/touch \"" + marker + "\""; }
const char touch_program[] = "/usr/bin/touch";
std::string touch_parameters(const std::string& marker) { return "\"" + marker + "\""; }
#endif

// Waits up to a minute, then closes both handles, so the caller must not use pi again. The exit
// code starts at 0xDEAD so that a failed query cannot pass for a successful exit. EXPECT is used
// because GoogleTest's ASSERT macros need a function that returns void.
DWORD wait_and_close(PROCESS_INFORMATION& pi) {
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  DWORD exit_code = 0xDEAD;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &exit_code));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return exit_code;
}

class ProcessWrapper : public tarn_test::MachineTest {
 protected:
  tarn_test::TempDir dir_;
};

TEST_F(ProcessWrapper, CreateProcessRefusesAStartupRecordOfAnotherSize) {
  std::string marker = utf8_path(dir_.path() / "marker");
  // Three wrong sizes: that of the other word size (68 bytes on 32-bit, 104 on 64-bit), one
  // slightly too large, and zero as left by a caller who forgot the field.
  const DWORD wrong_sizes[] = {sizeof(STARTUPINFOA) == 68 ? 104u : 68u, sizeof(STARTUPINFOA) + 4, 0};
  for (DWORD cb : wrong_sizes) {
    SCOPED_TRACE(cb);
    std::string command = touch_command(marker);
    STARTUPINFOA si = {};
    si.cb = cb;
    PROCESS_INFORMATION pi = {};
    SetLastError(0);
    EXPECT_FALSE(create_process_utf8(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                                     &pi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
    EXPECT_EQ(pi.hProcess, nullptr);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "marker")) << "a process was started";
}

TEST_F(ProcessWrapper, CreateProcessRunsInAUtf8DirectoryAndLeavesTheRecordAlone) {
  // The non-ASCII name makes the test depend on the directory being converted from UTF-8. The
  // marker is given as a relative name below, so it lands here only if the process really started
  // in this directory.
  fs::path work = dir_.path() / fs::path(u8"arbeit-\u00FC");
  fs::create_directory(work);
  std::string command = touch_command("marker");
  std::string title = "T\xC3\xAFtel";
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  si.lpTitle = title.data();
  // Snapshot for the memcmp below. The title has to be converted for the system, yet lpTitle must
  // still point to the caller's own string afterwards.
  STARTUPINFOA before = si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(create_process_utf8(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  utf8_path(work).c_str(), &si, &pi))
      << GetLastError();
  EXPECT_EQ(wait_and_close(pi), 0u);
  EXPECT_TRUE(fs::exists(work / "marker"));
  EXPECT_EQ(std::memcmp(&si, &before, sizeof(si)), 0);
  // The command line is passed as a writable buffer, and the caller's text must come back
  // unaltered.
  EXPECT_EQ(command, touch_command("marker"));
}

TEST_F(ProcessWrapper, CreateProcessLeavesTheSystemsError) {
  std::string command = "tarn-no-such-program.exe";
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  SetLastError(0);
  // The program is named by a full path in the empty temporary directory, so the outcome does not
  // depend on a search through the system's path.
  EXPECT_FALSE(create_process_utf8(utf8_path(dir_.path() / "tarn-no-such-program.exe").c_str(), command.data(),
                                   nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  DWORD error = GetLastError();
  EXPECT_TRUE(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) << error;
}

TEST_F(ProcessWrapper, ShellExecuteRefusesARecordOfAnotherSize) {
  std::string marker = utf8_path(dir_.path() / "marker");
  std::string parameters = touch_parameters(marker);
  SHELLEXECUTEINFOA info = {};
  // Eight bytes short, with the rest of the record valid, so the size alone is the reason for
  // refusal.
  info.cbSize = sizeof(info) - 8;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = touch_program;
  info.lpParameters = parameters.c_str();
  SetLastError(0);
  EXPECT_FALSE(shell_execute_ex_utf8(&info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
  EXPECT_EQ(info.hProcess, nullptr);
  EXPECT_FALSE(fs::exists(marker));
}

#if UINTPTR_MAX > 0xFFFFFFFFu
// The sizes the wrappers demand are the system's, here as on 64-bit Windows.
TEST(NarrowRecords, HaveTheSystemsSizes) {
  // With 8-byte pointers and handles, and counting the alignment padding, the record comes to 104
  // bytes.
  EXPECT_EQ(sizeof(STARTUPINFOA), 104u);
  EXPECT_EQ(sizeof(SHELLEXECUTEINFOA), 112u);
}
#endif

TEST_F(ProcessWrapper, ShellExecuteCopiesTheResultsBack) {
  fs::path marker = dir_.path() / "marker";
  std::string parameters = touch_parameters(utf8_path(marker));
  SHELLEXECUTEINFOA info = {};
  info.cbSize = sizeof(info);
  // SEE_MASK_NOCLOSEPROCESS asks for the process handle in hProcess, which the caller then has to
  // close. SEE_MASK_NOASYNC has the call finish its work before it returns.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  info.lpVerb = "open";
  info.lpFile = touch_program;
  info.lpParameters = parameters.c_str();
  info.nShow = 0;
  ASSERT_TRUE(shell_execute_ex_utf8(&info)) << GetLastError();
  // ShellExecuteEx reports success with a value above 32 in this field; the wrapper must carry it
  // back into the narrow record along with hProcess.
  EXPECT_GT(reinterpret_cast<INT_PTR>(info.hInstApp), 32);
  ASSERT_NE(info.hProcess, nullptr);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
  CloseHandle(info.hProcess);
  EXPECT_TRUE(fs::exists(marker));
}

#if !defined(_WIN32)
TEST_F(ProcessWrapper, ShellExecuteLeavesTheSystemsError) {
  // A user without elevation who declines the prompt, so that the "runas" verb below ends in
  // ERROR_CANCELLED.
  configure({{"user", {{"elevated", false}}}, {"elevation_prompt", "decline"}});
  std::string parameters = touch_parameters(utf8_path(dir_.path() / "marker"));
  SHELLEXECUTEINFOA info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = "runas";
  info.lpFile = touch_program;
  info.lpParameters = parameters.c_str();
  SetLastError(0);
  EXPECT_FALSE(shell_execute_ex_utf8(&info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));
  EXPECT_EQ(info.hProcess, nullptr);
}
#endif

class Environment : public tarn_test::MachineTest {
 protected:
  // Runs even after a failed ASSERT in the test body, so the variable does not carry over into the
  // next test.
  void TearDown() override {
    SetEnvironmentVariableW(WIDE("TARN_TEST_VARIABLE"), nullptr);
    tarn_test::MachineTest::TearDown();
  }
};

TEST_F(Environment, EmptyValueIsLikeAMissingVariable) {
  SetEnvironmentVariableW(WIDE("TARN_TEST_VARIABLE"), nullptr);
  EXPECT_EQ(get_env_utf8("TARN_TEST_VARIABLE"), nullptr);

  ASSERT_TRUE(SetEnvironmentVariableW(WIDE("TARN_TEST_VARIABLE"), WIDE("")));
  EXPECT_EQ(get_env_utf8("TARN_TEST_VARIABLE"), nullptr);

  ASSERT_TRUE(SetEnvironmentVariableW(WIDE("TARN_TEST_VARIABLE"), WIDE("C:\\Temp\\\u00FC")));
  // Takes ownership of the returned string and releases it at the end of the test.
  utf8_ptr value(get_env_utf8("TARN_TEST_VARIABLE"));
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value.get(), "C:\\Temp\\\xC3\xBC");
}

#if !defined(_WIN32)
// Changes the variable through the host's own setenv between calls, so each lookup has to see the
// current environment and not an earlier copy.
TEST_F(Environment, ReadsTheHostEnvironment) {
  ASSERT_EQ(::setenv("TARN_TEST_VARIABLE", "", 1), 0);
  EXPECT_EQ(get_env_utf8("TARN_TEST_VARIABLE"), nullptr);
  ASSERT_EQ(::setenv("TARN_TEST_VARIABLE", "value", 1), 0);
  utf8_ptr value(get_env_utf8("TARN_TEST_VARIABLE"));
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value.get(), "value");
  ::unsetenv("TARN_TEST_VARIABLE");
  EXPECT_EQ(get_env_utf8("TARN_TEST_VARIABLE"), nullptr);
}
#endif

struct full_path_case {
  const char* path;
  // Size in bytes, with the terminating null included.
  DWORD buffer_length;
  const char* full;  // none: the call fails
};

// "C:\b" needs four bytes and a null, so a length of 5 is just enough and 4 fails. In the last row
// the path takes 6 wide characters with its null, which fits into 7, but each of the two letters
// is two bytes in UTF-8, making 8.
const full_path_case full_path_cases[] = {
    {"C:\\a\\..\\b", 260, "C:\\b"},
    {"C:\\a\\.\\b/c", 260, "C:\\a\\b\\c"},
    {"C:\\\xC3\xA4\\x", 260, "C:\\\xC3\xA4\\x"},
    {"C:\\a\\..\\b", 5, "C:\\b"},
    {"C:\\a\\..\\b", 4, nullptr},
    // The wide form fits, its UTF-8 form does not.
    {"C:\\\xC3\xA4\xC3\xA4", 7, nullptr},
};

TEST_F(ProcessWrapper, FullPathCountsTheBytesWritten) {
  for (const full_path_case& c : full_path_cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + std::to_string(c.buffer_length));
    char buffer[260];
    // Filled with a non-zero byte so that the terminator EXPECT_STREQ relies on must have been
    // written by the call.
    std::memset(buffer, 'x', sizeof(buffer));
    DWORD result = get_full_path_utf8(c.path, c.buffer_length, buffer, nullptr);
    if (c.full) {
      EXPECT_STREQ(buffer, c.full);
      // The result includes the terminating null, 5 for "C:\b", and counts bytes and not
      // characters.
      EXPECT_EQ(result, std::strlen(c.full) + 1);
    } else {
      EXPECT_EQ(result, 0u);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }
  }
}

// A non-null file part pointer is refused before anything is written: the buffer keeps its text
// and the pointer stays null.
TEST_F(ProcessWrapper, FullPathRefusesAFilePartPointer) {
  char buffer[260] = "untouched";
  char* file_part = nullptr;
  SetLastError(0);
  EXPECT_EQ(get_full_path_utf8("C:\\a\\b", sizeof(buffer), buffer, &file_part), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(file_part, nullptr);
}

}  // namespace
