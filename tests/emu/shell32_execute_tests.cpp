// ShellExecuteExW and the elevation prompt: starting a file of a directory,
// the errors Windows gives, and "runas" as the machine's user and prompt
// decide; IsUserAnAdmin is the process's elevation.
#include "platform/win32.h"

#include <filesystem>
#include <string>

#include "tests/emu/child_process.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/wine.h"

#if !defined(_WIN32)
#include <cstdlib>

#include "core/processes/elevation.h"
#endif

namespace fs = std::filesystem;
using tarn_test::quoted;
using emu_test::value_of;
using tarn_test::wide;

namespace {

// Starts a helper program through ShellExecuteExW and judges each start by the returned record,
// the last error, the child's exit code and what the child writes about itself. exec_info builds
// the request and exit_code_of waits for the child and closes its handle. The elevation tests add
// a configured user and prompt answer, and run_info carries the child's report back through a
// file. They share the process environment, so the fixture sets TARN_EMU_ELEVATED aside and puts
// it back afterwards.
class ShellExecuteTest : public tarn_test::MachineTest {};

SHELLEXECUTEINFOW exec_info(const WCHAR* verb, const WCHAR* file, const WCHAR* params, const WCHAR* dir) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // The first flag hands the process handle to the caller, who must close it; the second keeps an
  // error box from stopping the run.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = verb;
  info.lpFile = file;
  info.lpParameters = params;
  info.lpDirectory = dir;
  info.nShow = SW_HIDE;
  return info;
}

// Takes over the handle: it is closed here, so a caller can use it for one call only and not
// afterwards.
DWORD exit_code_of(HANDLE process) {
  EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(process, &code));
  CloseHandle(process);
  return code;
}

TEST_F(ShellExecuteTest, StartsAFileOfTheDirectory) {
  tarn_test::TempDir dir;
  fs::copy_file(emu_test::child_program(), dir.path() / "prog.exe");
  wstring_t d = wide(dir.path());
  SHELLEXECUTEINFOW info = exec_info(WIDE("open"), WIDE("prog.exe"), WIDE("exit \"-12\""), d.c_str());
  ASSERT_TRUE(ShellExecuteExW(&info)) << GetLastError();
  // hInstApp is no real instance here: values above 32 mean success, and lower ones are SE_ERR
  // codes.
  EXPECT_GT((INT_PTR)info.hInstApp, 32);
  ASSERT_NE(info.hProcess, nullptr);
  // Exit codes are unsigned 32-bit values, so -12 comes back as 2^32 - 12, which is 0xFFFFFFF4.
  EXPECT_EQ(exit_code_of(info.hProcess), 0xFFFFFFF4u);

  // Without SEE_MASK_NOCLOSEPROCESS there is no handle to close.
  info = exec_info(nullptr, WIDE("prog.exe"), WIDE("exit 0"), d.c_str());
  info.fMask = SEE_MASK_FLAG_NO_UI;
  ASSERT_TRUE(ShellExecuteExW(&info));
  EXPECT_EQ(info.hProcess, nullptr);
}

TEST_F(ShellExecuteTest, FailuresGiveWindowsErrors) {
  tarn_test::TempDir dir;
  wstring_t d = wide(dir.path());
  SHELLEXECUTEINFOW info = exec_info(WIDE("open"), WIDE("missing.exe"), nullptr, d.c_str());
  SetLastError(0);
  EXPECT_FALSE(ShellExecuteExW(&info));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ((INT_PTR)info.hInstApp, (INT_PTR)SE_ERR_FNF);
  EXPECT_EQ(info.hProcess, nullptr);

  // A record of another size is refused.
  if (!WINE_DIFFERS("Wine 8's ShellExecuteExW does not look at cbSize")) {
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
class ElevationTest : public ShellExecuteTest {
 protected:
  // The variable takes precedence over the configured user, so one inherited from the calling
  // shell would decide these tests if it stayed set.
  void SetUp() override {
    ShellExecuteTest::SetUp();
    if (const char* v = std::getenv("TARN_EMU_ELEVATED")) saved_ = v;
    ::unsetenv("TARN_EMU_ELEVATED");
  }
  void TearDown() override {
    // An empty saved_ means there is nothing to put back, so whatever value a test left is
    // removed.
    if (!saved_.empty()) ::setenv("TARN_EMU_ELEVATED", saved_.c_str(), 1);
    else ::unsetenv("TARN_EMU_ELEVATED");
    ShellExecuteTest::TearDown();
  }
  // Runs the child's "info" through ShellExecuteExW; "" when it failed.
  std::string run_info(const WCHAR* verb, DWORD* error) {
    fs::path out = dir_.path() / "info.txt";
    // Without this a report from an earlier call could be read as the result of this one, and the
    // check that a declined start leaves no file would mean nothing.
    fs::remove(out);
    std::string params = "info " + quoted(out);
    wstring_t file = wide(emu_test::child_program()), p = wide(params);
    SHELLEXECUTEINFOW info = exec_info(verb, file.c_str(), p.c_str(), nullptr);
    SetLastError(0);
    // The last error is copied straight after this call, before the checks and file reads below
    // can change it.
    BOOL ok = ShellExecuteExW(&info);
    *error = GetLastError();
    if (!ok) {
      EXPECT_EQ(info.hProcess, nullptr);
      hinst_ = (INT_PTR)info.hInstApp;
      return "";
    }
    // Waiting for the exit comes before reading, since the child has to finish writing its report
    // first.
    EXPECT_EQ(exit_code_of(info.hProcess), 0u);
    return tarn_test::read_file(out);
  }
  tarn_test::TempDir dir_;
  INT_PTR hinst_ = 0;
  std::string saved_;
};

TEST_F(ElevationTest, AcceptedRunasStartsTheChildElevated) {
  configure({{"user", {{"elevated", false}}}, {"elevation_prompt", "accept"}});
  EXPECT_FALSE(emu::process_elevated());
  DWORD error;
  EXPECT_EQ(value_of(run_info(WIDE("runas"), &error), "elevated"), "1");
  EXPECT_EQ(value_of(run_info(WIDE("open"), &error), "elevated"), "0");
  // A null verb asks for the default action, which does not elevate the child.
  EXPECT_EQ(value_of(run_info(nullptr, &error), "elevated"), "0");
}

TEST_F(ElevationTest, DeclinedRunasIsCancelled) {
  configure({{"user", {{"elevated", false}}}, {"elevation_prompt", "decline"}});
  DWORD error;
  EXPECT_EQ(run_info(WIDE("runas"), &error), "");
  EXPECT_EQ(error, (DWORD)ERROR_CANCELLED);
  EXPECT_EQ(hinst_, (INT_PTR)SE_ERR_ACCESSDENIED);
  EXPECT_FALSE(fs::exists(dir_.path() / "info.txt"));
  // An elevated caller is not asked.
  configure({{"user", {{"elevated", true}}}});
  EXPECT_EQ(value_of(run_info(WIDE("RunAs"), &error), "elevated"), "1");
}

// Each prompt shown is logged with what it asked and the answer, as message
// boxes are; an elevated caller is not asked.
TEST_F(ElevationTest, EachPromptShownIsLogged) {
  DWORD error;
  configure({{"user", {{"elevated", false}}}, {"elevation_prompt", "accept"}});
  run_info(WIDE("runas"), &error);
  configure({{"elevation_prompt", "decline"}});
  run_info(WIDE("runas"), &error);
  run_info(WIDE("open"), &error);
  configure({{"user", {{"elevated", true}}}});
  run_info(WIDE("runas"), &error);
  // Four starts give two entries: "open" asks nothing, and neither does "runas" from an elevated
  // user. Both entries share this text and differ only in the answer.
  const std::string asked = "program: " + emu_test::child_program().string() + "\nparameters: info " +
                            quoted(dir_.path() / "info.txt") + "\nanswer: ";
  EXPECT_EQ(tarn_test::read_file(machine_root() / "state" / "elevation_prompts" / "shown.log"),
            asked + "accept\n\n" + asked + "decline\n\n");
}

// What an elevated start makes of a relative directory is not known, so
// the machine refuses to guess; an ordinary start takes it against the
// working directory, as CreateProcessW does.
TEST_F(ElevationTest, AnElevatedStartNeedsAFullDirectory) {
  configure({{"user", {{"elevated", false}}}, {"elevation_prompt", "accept"}});
  wstring_t file = wide(emu_test::child_program());
  SHELLEXECUTEINFOW info = exec_info(WIDE("runas"), file.c_str(), WIDE("exit 5"), WIDE("."));
  SetLastError(0);
  EXPECT_FALSE(ShellExecuteExW(&info));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(info.hProcess, nullptr);
  EXPECT_FALSE(fs::exists(machine_root() / "state" / "elevation_prompts" / "shown.log"));

  info = exec_info(WIDE("open"), file.c_str(), WIDE("exit 5"), WIDE("."));
  ASSERT_TRUE(ShellExecuteExW(&info)) << GetLastError();
  EXPECT_EQ(exit_code_of(info.hProcess), 5u);
  wstring_t full = wide(fs::current_path());
  info = exec_info(WIDE("runas"), file.c_str(), WIDE("exit 6"), full.c_str());
  ASSERT_TRUE(ShellExecuteExW(&info)) << GetLastError();
  EXPECT_EQ(exit_code_of(info.hProcess), 6u);
}

TEST_F(ElevationTest, TheEnvironmentOverridesTheMachine) {
  struct Case {
    const char* env;  // null: unset
    bool user_elevated;
    bool elevated;
  };
  // "1" and "0" win over the opposite user setting, while an empty value leaves the user setting
  // in force. "yes" does not elevate a user who is not elevated.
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

// Both answers are taken in one process, so the function has to follow the new configuration and
// not keep its first answer.
TEST_F(ElevationTest, IsUserAnAdminIsTheProcessElevation) {
  configure({{"user", {{"elevated", true}}}});
  EXPECT_TRUE(IsUserAnAdmin());
  configure({{"user", {{"elevated", false}}}});
  EXPECT_FALSE(IsUserAnAdmin());
}
#endif

}  // namespace
