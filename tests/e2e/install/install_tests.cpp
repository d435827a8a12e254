// Installations through the real launch path, with the protocol double in
// the package in place of the installer program, on emulated machines.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libtarn/core/windows_version.h"
#include "libtarn/install/pipe_server.h"
#include "libtarn/libtarn.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/paths.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* const device_id = "USB\\VID_1234&PID_5678\\1";
const char* const hardware_id = "USB\\VID_1234&PID_5678&REV_0100";
const char* const user_sid = "S-1-5-21-1004336348-1177238915-682003330-1001";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The log lines that open every installation without options.
std::string standard_start() {
  return "libtarn:debug [tarn_install_driver] Using standard mode\n"
         "libtarn:debug [install_driver_internal] CMP_WaitNoPendingInstallEvents not available\n";
}

std::string debug(const char* function, const std::string& text) {
  return std::string("libtarn:debug [") + function + "] " + text + "\n";
}

std::string error(const char* function, const std::string& text) {
  return std::string("libtarn:error [") + function + "] " + text + "\n";
}

struct outcome {
  int result;
  std::string out, err;
};

class InstallTest : public tarn_test::MachineTest {
 protected:
  void SetUp() override {
    tarn_test::MachineTest::SetUp();
    tarn_set_log_level(LOG_DEBUG);
    device_.vid = 0x1234;
    device_.pid = 0x5678;
    device_.device_id = const_cast<char*>(device_id);
    device_.hardware_id = const_cast<char*>(hardware_id);
  }
  void TearDown() override {
    // Process-wide state: leave it as an installation would find it.
    pipe_state.read_timeout_ms = PIPE_TIMEOUT_FINITE_MS;
    tarn_set_log_level(LOG_INFO);
    tarn_test::MachineTest::TearDown();
  }

  // The double as this package's installer programs.
  void place_double(const fs::path& dir) {
    fs::create_directories(dir);
    for (const char* name : {"installer_x64.exe", "installer_x86.exe"})
      fs::copy_file(TARN_PROTOCOL_DOUBLE, dir / name, fs::copy_options::overwrite_existing);
  }

  // The double's script for an installation of `inf`, and no record yet.
  void script(const std::string& inf, const std::vector<std::string>& lines, const fs::path& dir) {
    std::ofstream out(dir / (inf + ".script"));
    for (const std::string& l : lines) out << l << "\n";
    fs::remove(dir / (inf + ".record"));
  }
  void script(const std::string& inf, const std::vector<std::string>& lines) { script(inf, lines, pkg()); }

  std::string record(const std::string& inf) { return read_file(pkg() / (inf + ".record")); }

  outcome install(const char* inf, tarn_install_options* options = nullptr, const char* path = nullptr) {
    std::string dir = tarn_test::utf8(pkg());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    outcome o;
    o.result = tarn_install_driver(&device_, path ? (*path ? path : nullptr) : dir.c_str(), inf, options);
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
  }

  const fs::path& pkg() {
    if (pkg_.empty()) {
      pkg_ = temp_.path() / "pkg";
      place_double(pkg_);
    }
    return pkg_;
  }

  tarn_device device_{};
  tarn_test::TempDir temp_;
  fs::path pkg_;
};

// One exchange per row: the double's script and what the tool makes of it.
struct exchange_case {
  const char* name;
  std::vector<std::string> script;
  int result;
  std::string log;  // after the standard start
};

TEST_F(InstallTest, TheToolServesEveryMessageAsTheDoubleSendsIt) {
  const std::string a254(254, 'a');
  const std::string b3000(3000, 'b');
  const std::vector<exchange_case> cases = {
      {"every message code, and reading on after status 0",
       {"connect", "print hello", "bytes 01 73 79 73 00", "request 2", "request 3", "request 4", "code 5", "code 6",
        "code 8", "status 0", "print after zero status", "exit 0"},
       TARN_SUCCESS,
       debug("installer process", "hello") + debug("syslog", "sys") +
           debug("process_message", "Got request for device_id") +
           debug("installer process", std::string("got device_id: '") + device_id + "'") +
           debug("process_message", "Got request for hardware_id") +
           debug("installer process", std::string("got hardware_id: '") + hardware_id + "'") +
           debug("installer process", std::string("got user_sid: '") + user_sid + "'") +
           debug("process_message", "Switching timeout to infinite") +
           debug("process_message", "Switching timeout back to finite") +
           debug("process_message", "Installer process completed") +
           debug("installer process", "after zero status")},
      {"a 300-character text arrives as its first 254",
       {"connect", "print_fill 300 a", "exit 0"},
       TARN_SUCCESS,
       debug("installer process", a254)},
      // Taking a read's count from ReadFile instead of its overlapped record
      // loses the front of this line.
      {"a 3000-byte setup-log line arrives whole after the buffer grew three times",
       {"connect", "sleep 200", "syslog_fill 3000 b", "exit 0"},
       TARN_SUCCESS,
       debug("install_driver_internal", "Message overflow (async) - increasing buffer size to 1024 bytes") +
           debug("install_driver_internal", "message overflow (sync) - increasing buffer size to 2048 bytes") +
           debug("install_driver_internal", "message overflow (sync) - increasing buffer size to 4096 bytes") +
           debug("syslog", b3000)},
      {"status 0x9D ends the installation with -99 and nothing after it is read",
       {"connect", "status -99", "print not read", "exit 0"},
       TARN_ERR_OTHER,
       ""},
      {"code 7 alone", {"connect", "bytes 07", "exit 0"}, TARN_ERR_NOT_FOUND,
       error("process_message", "Set status: no data")},
      {"code 0 alone", {"connect", "bytes 00", "exit 0"}, TARN_ERR_NOT_FOUND,
       error("process_message", "Print_message: no data")},
      {"code 1 alone", {"connect", "bytes 01", "exit 0"}, TARN_ERR_NOT_FOUND,
       error("process_message", "Syslog_message: no data")},
      {"code 9", {"connect", "bytes 09", "exit 0"}, TARN_ERR_NOT_FOUND,
       error("process_message", "Unrecognized installer message")},
      {"code 0x80", {"connect", "bytes 80 41 00", "exit 0"}, TARN_ERR_NOT_FOUND,
       error("process_message", "Unrecognized installer message")},
      {"code 0xFF", {"connect", "bytes FF", "exit 0"}, TARN_ERR_NOT_FOUND,
       error("process_message", "Unrecognized installer message")},
      {"a text without its terminator ends at the message's end",
       {"connect", "bytes 00 68 69", "exit 0"},
       TARN_SUCCESS,
       debug("installer process", "hi")},
      {"exit 0 without a status", {"connect", "exit 0"}, TARN_SUCCESS, ""},
      {"exit 1 without a status", {"connect", "exit 1"}, TARN_ERR_OTHER, ""},
      {"a child that exits with 0 before it connects", {"exit 0"}, TARN_SUCCESS, ""},
      {"a child that exits with 1 before it connects", {"exit 1"}, TARN_ERR_OTHER, ""},
  };
  for (const exchange_case& c : cases) {
    SCOPED_TRACE(c.name);
    script("dev.inf", c.script);
    outcome o = install("dev.inf");
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.err, standard_start() + c.log);
    EXPECT_EQ(o.out, "") << record("dev.inf");
  }
}

TEST_F(InstallTest, ADeviceWithoutIdentifiersIsAnsweredWithOneZeroByte) {
  device_.device_id = nullptr;
  device_.hardware_id = const_cast<char*>("");
  script("dev.inf", {"connect", "request 2", "request 3", "exit 0"});
  outcome o = install("dev.inf");
  EXPECT_EQ(o.result, TARN_SUCCESS);
  EXPECT_EQ(o.err, standard_start() + debug("process_message", "Got request for device_id") +
                       debug("process_message", "No device_id - sending empty string") +
                       debug("installer process", "got device_id: ''") +
                       debug("process_message", "Got request for hardware_id") +
                       debug("process_message", "No hardware_id - sending empty string") +
                       debug("installer process", "got hardware_id: ''"));
  EXPECT_EQ(record("dev.inf"), "args: [dev.inf]\nreply 2: (none)\nreply 3: (none)\n");
}

TEST_F(InstallTest, TheInactivityTimeOutRunsOnTheMachineClock) {
  configure({{"clock", {{"speed", 1000}}}});
  // Silent for ten seconds of the machine's time: given up, child ended.
  script("dev.inf", {"connect", "print started", "sleep 60000", "print too late", "exit 0"});
  outcome o = install("dev.inf");
  EXPECT_EQ(o.result, TARN_ERR_TIMEOUT);
  EXPECT_EQ(o.err, standard_start() + debug("installer process", "started") +
                       error("install_driver_internal", "Installer failed to respond - aborting"));

  // An infinite time-out that nobody set back carries over to the next
  // installation of the process.
  script("dev.inf", {"connect", "code 5", "exit 0"});
  EXPECT_EQ(install("dev.inf").result, TARN_SUCCESS);
  script("dev.inf", {"connect", "sleep 60000", "print still served", "exit 0"});
  o = install("dev.inf");
  EXPECT_EQ(o.result, TARN_SUCCESS);
  EXPECT_EQ(o.err, standard_start() + debug("installer process", "still served"));
  EXPECT_EQ(pipe_state.read_timeout_ms, INFINITE);
}

TEST_F(InstallTest, TheInstallerGetsTheInfNameAloneInQuotes) {
  for (const char* inf : {"C:\\pkg\\dev.inf", "pkg/dev.inf", "dev.inf"}) {
    SCOPED_TRACE(inf);
    script("dev.inf", {"exit 0"});
    EXPECT_EQ(install(inf).result, TARN_SUCCESS);
    EXPECT_EQ(record("dev.inf"), "args: [dev.inf]\n");
  }
}

}  // namespace
