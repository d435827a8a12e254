// The installer pipe's safe forms with the Windows build: the tool does not
// serve under a name another process holds, and it serves no client but the
// program it started. The other processes are pipe_peer (see there). What is
// asserted is what Wine does, each difference from Windows named.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "libtarn/install/pipe_server.h"
#include "libtarn/libtarn.h"
#include "platform/win32.h"
#include "protocol/pipe_protocol.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/paths.h"
#include "tests/support/wine.h"

namespace fs = std::filesystem;

namespace {

constexpr DWORD patience_ms = 30000;

fs::path peer_program() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / TARN_PIPE_PEER_NAME;
}

// pipe_peer in one of its roles; let go and waited for on the way out.
// With `wait`, the constructor returns once the peer is there.
class peer {
 public:
  peer(const char* role, const std::string& arguments, bool wait) : role_(role) {
    release_ = CreateEventA(nullptr, TRUE, FALSE, name("release").c_str());
    ready_ = CreateEventA(nullptr, TRUE, FALSE, name("ready").c_str());
    std::wstring command = L"\"" + peer_program().wstring() + L"\" " + std::wstring(arguments.begin(), arguments.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      CloseHandle(info.hThread);
      process_ = info.hProcess;
      HANDLE either[2] = {ready_, process_};
      if (wait) WaitForMultipleObjects(2, either, FALSE, patience_ms);
    }
  }
  ~peer() { finish(); }
  peer(const peer&) = delete;
  peer& operator=(const peer&) = delete;

  bool there() const { return ready_ && WaitForSingleObject(ready_, 0) == WAIT_OBJECT_0; }
  // Lets it go; its exit code (0: it did its part), or -1.
  int finish() {
    if (release_) SetEvent(release_);
    DWORD code = static_cast<DWORD>(-1);
    if (process_) {
      if (WaitForSingleObject(process_, patience_ms) != WAIT_OBJECT_0) TerminateProcess(process_, 99);
      GetExitCodeProcess(process_, &code);
      CloseHandle(process_);
      process_ = nullptr;
    }
    if (release_) CloseHandle(release_);
    release_ = nullptr;
    if (ready_) CloseHandle(ready_);
    ready_ = nullptr;
    return static_cast<int>(code);
  }

 private:
  std::string name(const char* what) const { return std::string("Local\\tarn-wine-install-") + role_ + "-" + what; }

  const char* role_;
  HANDLE release_ = nullptr;
  HANDLE ready_ = nullptr;
  HANDLE process_ = nullptr;
};

class InstallerPipeTest : public tarn_test::MachineTest {
 protected:
  void SetUp() override {
    tarn_test::MachineTest::SetUp();
    tarn_set_log_level(LOG_WARNING);
    for (const char* name : {"installer_x64.exe", "installer_x86.exe"})
      fs::copy_file(peer_program(), package_.path() / name, fs::copy_options::overwrite_existing);
    device_.vid = 0x1234;
    device_.pid = 0x5678;
    device_.device_id = const_cast<char*>("USB\\VID_1234&PID_5678\\1");
    device_.hardware_id = const_cast<char*>("USB\\VID_1234&PID_5678&REV_0100");
  }
  void TearDown() override {
    tarn_set_log_level(LOG_INFO);
    tarn_test::MachineTest::TearDown();
  }

  tarn_test::captured_output install(const char* inf, int* result) {
    std::string dir = tarn_test::utf8(package_.path());
    return tarn_test::capture_output([&] { *result = tarn_install_driver(&device_, dir.c_str(), inf, nullptr); });
  }
  bool ran(const char* inf) { return fs::exists(package_.path() / (std::string(inf) + ".ran")); }

  tarn_test::TempDir package_;
  tarn_device device_{};
};

const char* const refused_client =
    "libtarn:error [install_driver_internal] The installer pipe was opened by another process - aborting\n";

TEST_F(InstallerPipeTest, TheInstallerItStartedIsServed) {
  int result = 0;
  tarn_test::captured_output o = install("good.inf", &result);
  EXPECT_EQ(result, TARN_SUCCESS);
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(ran("good.inf"));
}

TEST_F(InstallerPipeTest, AClientThatIsNotTheInstallerIsRefused) {
  // It opens the pipe as soon as the tool has made it; the installer the tool
  // starts comes only then.
  peer intruder("intrude", "intrude", false);
  int result = 0;
  tarn_test::captured_output o = install("late.inf", &result);
  EXPECT_TRUE(intruder.there());
  EXPECT_EQ(intruder.finish(), 0);
  EXPECT_EQ(result, TARN_ERR_ACCESS);
  EXPECT_EQ(o.err, refused_client);
  // Whether the installer got as far as to start its work is not told: it
  // is terminated as soon as the intruder is seen.
}

// The wait for the installer to open the pipe is bounded by the read
// time-out from its launch (shortened here: the test waits in real time).
TEST_F(InstallerPipeTest, AnInstallerThatNeverOpensThePipeIsEnded) {
  pipe_state.read_timeout_ms = 300;
  int result = 0;
  const ULONGLONG start = GetTickCount64();
  tarn_test::captured_output o = install("silent.inf", &result);
  const ULONGLONG took = GetTickCount64() - start;
  pipe_state.read_timeout_ms = PIPE_TIMEOUT_FINITE_MS;
  EXPECT_EQ(result, TARN_ERR_TIMEOUT);
  EXPECT_EQ(o.err, "libtarn:error [install_driver_internal] Installer failed to respond - aborting\n");
  EXPECT_LT(took, ULONGLONG{patience_ms});
  ASSERT_TRUE(ran("silent.inf"));
  DWORD pid = static_cast<DWORD>(std::stoul(tarn_test::read_file(package_.path() / "silent.inf.ran")));
  // Gone, or ended and only its record left.
  if (HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
    EXPECT_EQ(WaitForSingleObject(child, 0), WAIT_OBJECT_0);
    CloseHandle(child);
  }
}

TEST_F(InstallerPipeTest, ANameTakenByAnotherProcessIsNotServed) {
  for (DWORD max_instances : {DWORD{1}, DWORD{PIPE_UNLIMITED_INSTANCES}}) {
    SCOPED_TRACE(max_instances);
    fs::remove(package_.path() / "quiet.inf.ran");
    peer squatter("squat", "squat " + std::to_string(max_instances), true);
    ASSERT_TRUE(squatter.there());
    int result = 0;
    tarn_test::captured_output o = install("quiet.inf", &result);
    EXPECT_EQ(squatter.finish(), 0);
    const std::string refused = "libtarn:error [install_driver_internal] Could not create read pipe: ";
    if (WINE_DIFFERS("Wine 8 does not enforce the first-instance flag of named pipes")) {
      if (max_instances == PIPE_UNLIMITED_INSTANCES) {
        // A second instance beside the squatter's: the installer is started.
        EXPECT_EQ(result, TARN_SUCCESS);
        EXPECT_EQ(o.err, "");
        EXPECT_TRUE(ran("quiet.inf"));
      } else {
        // Only the squatter's instance limit refuses the tool (in Wine's words).
        EXPECT_EQ(result, TARN_ERR_RESOURCE);
        EXPECT_EQ(o.err, refused + "[0x000000E7] Pipe busy.\n");
        EXPECT_FALSE(ran("quiet.inf"));
      }
      continue;
    }
    EXPECT_EQ(result, TARN_ERR_RESOURCE);
    EXPECT_EQ(o.err, refused + "[0x00000005] Access is denied.\n");
    EXPECT_FALSE(ran("quiet.inf"));
  }
}

}  // namespace
