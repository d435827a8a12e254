// Installations through the real launch path, with the protocol double in
// the package in place of the installer program, on emulated machines.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include "libtarn/core/windows_version.h"
#include "libtarn/install/pipe_server.h"
#include "libtarn/libtarn.h"
#include "tests/support/files.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/paths.h"

// Runs tarn_install_driver from end to end and compares its result code, its captured output and
// the record its child leaves. A test usually writes a script for the double, reshapes the
// emulated machine with configure where needed, and then calls install on the fixture. The script
// and the record lie in the package directory, named after the INF file. Log texts are compared
// whole, so a changed, added or moved line in the tool or in the installer's pipe code shows up
// here. The read time-out and the log level belong to the process, which is why the fixture sets
// them back.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Put into the device by SetUp and expected back in the double's log lines, so both directions of
// the exchange are checked against one text.
const char* const device_id = "USB\\VID_1234&PID_5678\\1";
const char* const hardware_id = "USB\\VID_1234&PID_5678&REV_0100";
// Not set anywhere in the fixture: it has to match the user that the emulated machine runs the
// tests as.
const char* const user_sid = "S-1-5-21-1004336348-1177238915-682003330-1001";

using tarn_test::read_file;

// The log lines that open every installation without options.
std::string standard_start() {
  // The second line comes later in the installation than the mutex and the Windows version check;
  // the tests that stop at either of them expect the first line alone.
  return "libtarn:debug [tarn_install_driver] Using standard mode\n"
         "libtarn:debug [install_driver_internal] CMP_WaitNoPendingInstallEvents not available\n";
}

// Builds one expected log line: debug("syslog", "sys") gives "libtarn:debug [syslog] sys" and a
// line end. For what the child sends, the bracket holds a channel name such as "installer process"
// and not a function.
std::string debug(const char* function, const std::string& text) {
  return std::string("libtarn:debug [") + function + "] " + text + "\n";
}

std::string error(const char* function, const std::string& text) {
  return std::string("libtarn:error [") + function + "] " + text + "\n";
}

// Starts a host program of the test's own (not through the emulation).
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {},
            const fs::path& cwd = {}) {
  // These pointers borrow the strings in args, which outlive the call. The cast is needed because
  // posix_spawn takes char* const[], though it does not write to the texts.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The additions go in front of the inherited environment, so a lookup that stops at the first
  // match finds the test's value even when the variable is already set.
  std::vector<std::string> env_strings(extra_env);
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  std::vector<char*> envp;
  // Pointers are taken only now that env_strings has its final size; taken while it grew, they
  // would dangle as soon as the vector moved its strings.
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Changes the directory in the child alone; the test process, which may have other threads,
  // keeps its own.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  // posix_spawn returns an error number and leaves pid unspecified on failure, so pid is set back
  // to -1 for the callers' ASSERT_GT.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Blocks until the child ends, and so also reaps it. A child killed by a signal has no exit status
// and gives -1, which no expected status equals.
int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits (in real time, for another process to get somewhere) until `p` exists.
bool wait_for_file(const fs::path& p) {
  // 12000 rounds of 10 ms make about two minutes, after which the caller gets false in place of a
  // hanging test.
  for (int i = 0; i < 12000; ++i) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// What one installation produced. Info lines arrive in out, while debug, warning and error lines
// arrive in err, so the order between the two streams is not kept.
struct outcome {
  int result;
  std::string out, err;
};

class InstallTest : public tarn_test::MachineTest {
 protected:
  // The base class sets up the machine first. LOG_DEBUG is needed because most expected texts are
  // debug lines, which the LOG_INFO level restored in TearDown would hold back.
  void SetUp() override {
    tarn_test::MachineTest::SetUp();
    tarn_set_log_level(LOG_DEBUG);
    device_.vid = 0x1234;
    device_.pid = 0x5678;
    device_.device_id = const_cast<char*>(device_id);
    device_.hardware_id = const_cast<char*>(hardware_id);
  }
  // The time-out test leaves INFINITE in pipe_state; without the reset, a later test in this
  // process would wait without limit for a silent child.
  void TearDown() override {
    // Process-wide state: leave it as an installation would find it.
    pipe_state.read_timeout_ms = PIPE_TIMEOUT_FINITE_MS;
    tarn_set_log_level(LOG_INFO);
    tarn_test::MachineTest::TearDown();
  }

  // The double as this package's installer programs.
  void place_double(const fs::path& dir) {
    fs::create_directories(dir);
    // Both names get the same program, so the double runs whether the tool picks the x64 or the
    // x86 installer.
    for (const char* name : {"installer_x64.exe", "installer_x86.exe"})
      fs::copy_file(TARN_PROTOCOL_DOUBLE, dir / name, fs::copy_options::overwrite_existing);
  }

  // The double's script for an installation of `inf`, and no record yet.
  void script(const std::string& inf, const std::vector<std::string>& lines, const fs::path& dir) {
    std::ofstream out(dir / (inf + ".script"));
    for (const std::string& l : lines) out << l << "\n";
    // With the old record gone, a record found after the run proves that this run started the
    // child. Removing a file that does not exist is no error here.
    fs::remove(dir / (inf + ".record"));
  }
  void script(const std::string& inf, const std::vector<std::string>& lines) { script(inf, lines, pkg()); }

  std::string record(const std::string& inf) { return read_file(pkg() / (inf + ".record")); }

  // Runs one installation and captures both streams around that call alone. A null path means the
  // fixture's package, an empty one is passed to the tool as a null pointer, and other texts go
  // through as they are. So install("dev.inf", nullptr, "") tests the tool without a path.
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

  // Builds the package on first use; an empty pkg_ means it has not been built yet. Tests that
  // bring their own directory never pay for the copies.
  const fs::path& pkg() {
    if (pkg_.empty()) {
      pkg_ = temp_.path() / "pkg";
      place_double(pkg_);
    }
    return pkg_;
  }

  // Value-initialized, so fields that SetUp does not fill, such as upper_filter, start as null.
  tarn_device device_{};
  tarn_test::TempDir temp_;
  fs::path pkg_;
};

// One exchange per row: the double's script and what the tool makes of it.
struct exchange_case {
  const char* name;
  // One step per string, written as one line of the script file. A step such as "bytes 01 73 79 73
  // 00" spells out a raw message: code 1, the text "sys" and its NUL.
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
      // A warning of the installer is the user's to see, at the default level.
      {"code 9 is a text logged as a warning", {"connect", "bytes 09 6C 6F 73 74 00", "exit 0"}, TARN_SUCCESS,
       "libtarn:warning [installer process] lost\n"},
      {"code 9 alone", {"connect", "bytes 09", "exit 0"}, TARN_ERR_NOT_FOUND,
       error("process_message", "Print_message: no data")},
      {"code 10", {"connect", "bytes 0A", "exit 0"}, TARN_ERR_NOT_FOUND,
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
      // The exit code counts with all its bits.
      {"exit 256 without a status is no success", {"connect", "exit 256"}, TARN_ERR_OTHER, ""},
      {"exit 259 without a status reads as a child still running", {"connect", "exit 259"}, TARN_ERR_TIMEOUT, ""},
      {"exit -12 without a status", {"connect", "exit -12"}, TARN_ERR_OTHER, ""},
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

// A null pointer and an empty string must be answered alike. The single 0x00 byte counts as a
// reply of length 1, so req_id gets past its check for a failed read and logs an empty text, then
// returns null because the first character is NUL. That is why the log says "got device_id: ''"
// while the record says "(none)".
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

// On a clock a thousand times faster, every real delay of the double counts
// a thousand times: it is busy only under the infinite time-out, its
// silences are long, and what it sends before it ends is followed by a
// "sync", so that no outcome hangs on how fast it runs.
TEST_F(InstallTest, TheInactivityTimeOutRunsOnTheMachineClock) {
  configure({{"clock", {{"speed", 1000}}}});
  // Silent for ten seconds of the machine's time from its connection on:
  // given up, child ended.
  script("dev.inf", {"connect", "sleep 86400000", "print too late", "exit 0"});
  outcome o = install("dev.inf");
  EXPECT_EQ(o.result, TARN_ERR_TIMEOUT);
  EXPECT_EQ(o.err, standard_start() + error("install_driver_internal", "Installer failed to respond - aborting"));

  // An infinite time-out that its installer never set back (killed, say)
  // does not carry over: the next installation of the process counts the
  // silence again. (It is set at the real clock's pace: the finite time-out
  // runs until the double's first message.)
  configure({{"clock", {{"speed", 1}}}});
  script("dev.inf", {"connect", "code 5", "sync", "exit 0"});
  EXPECT_EQ(install("dev.inf").result, TARN_SUCCESS);
  EXPECT_EQ(pipe_state.read_timeout_ms, INFINITE);
  configure({{"clock", {{"speed", 1000}}}});
  script("dev.inf", {"connect", "sleep 86400000", "print too late", "exit 0"});
  o = install("dev.inf");
  EXPECT_EQ(o.result, TARN_ERR_TIMEOUT);
  EXPECT_EQ(o.err, standard_start() + error("install_driver_internal", "Installer failed to respond - aborting"));

  // Back to finite, the silence counts again from the last message. The
  // double's messages must come before the tool gives up listening, so the
  // clock leaves it half a second of real time to start.
  configure({{"clock", {{"speed", 20}}}});
  script("dev.inf", {"connect", "print started", "code 6", "sleep 86400000", "print too late", "exit 0"});
  o = install("dev.inf");
  EXPECT_EQ(o.result, TARN_ERR_TIMEOUT);
  EXPECT_EQ(o.err, standard_start() + debug("installer process", "started") +
                       debug("process_message", "Switching timeout back to finite") +
                       error("install_driver_internal", "Installer failed to respond - aborting"));
}

// One row per way the pipe can fail the tool: each ends the installation
// with a result that says so, in bounded time, the child ended. The failing
// calls fail on every try.
struct pipe_failure_case {
  const char* name;
  nlohmann::json faults;
  double clock_speed;
  std::vector<std::string> script;  // after "pid"
  int result;
  std::vector<std::string> log;  // errors of install_driver_internal, after the standard start
  // A first line that may stand in for the row's own: the tool's read came
  // before the child's write or after it, the same failure either way.
  std::string or_first = {};
};

TEST_F(InstallTest, AFailingPipeEndsTheInstallationAndTheChild) {
  const std::string denied = "[0x00000005] Access is denied.";
  const std::string failed = "The installer pipe failed - aborting";
  auto ten = [](const std::string& line) { return std::vector<std::string>(10, line); };
  auto then = [](std::vector<std::string> lines, const std::string& last) {
    lines.push_back(last);
    return lines;
  };
  const std::vector<pipe_failure_case> cases = {
      // Ten seconds of the machine's time from the launch, then given up.
      {"a child that never opens the pipe", nullptr, 1000, {"sleep 86400000", "exit 0"}, TARN_ERR_TIMEOUT,
       {"Installer failed to respond - aborting"}},
      {"a wait that keeps failing", {{"WaitForMultipleObjects", 5}}, 1, {"connect", "sleep 86400000"},
       TARN_ERR_IO, then(ten("Could not read from pipe (wait): " + denied), failed)},
      {"a read that keeps failing, before the child connects or after", {{"ReadFile", 5}}, 100,
       {"connect", "sleep 86400000"}, TARN_ERR_IO, then(ten("Could not read from pipe (sync): " + denied), failed)},
      {"the client's process id cannot be had", {{"GetNamedPipeClientProcessId", 5}}, 1,
       {"connect", "print hello", "sleep 86400000"}, TARN_ERR_IO,
       {"Could not identify the client of the installer pipe: " + denied, failed}},
      // The read's record is what tells a message's length.
      {"a read that ended at once, its record unreadable", {{"GetOverlappedResult", 5}}, 1,
       {"connect", "print hello", "exit 0"}, TARN_ERR_IO,
       {"Could not read from pipe (sync): " + denied, failed}, "Could not read from pipe (async): " + denied},
      {"a read that ended later, its record unreadable", {{"GetOverlappedResult", 5}}, 1,
       {"connect", "sleep 200", "print hello", "exit 0"}, TARN_ERR_IO,
       {"Could not read from pipe (async): " + denied, failed}, "Could not read from pipe (sync): " + denied},
  };
  for (const pipe_failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    configure({{"faults", c.faults}, {"clock", {{"speed", c.clock_speed}}}});
    std::vector<std::string> lines = {"pid"};
    lines.insert(lines.end(), c.script.begin(), c.script.end());
    script("dev.inf", lines);
    outcome o = install("dev.inf");
    configure({{"faults", nullptr}, {"clock", {{"speed", 1}}}});
    EXPECT_EQ(o.result, c.result);
    std::vector<std::string> log = c.log;
    if (!c.or_first.empty() && o.err.find(error("install_driver_internal", c.or_first)) == standard_start().size())
      log.front() = c.or_first;
    std::string expected = standard_start();
    for (const std::string& l : log) expected += error("install_driver_internal", l);
    EXPECT_EQ(o.err, expected);
    EXPECT_EQ(o.out, "");
    // A child that got as far as to say who it is has been ended (one that
    // did not is the fixture's to find).
    std::string r = record("dev.inf");
    if (std::size_t at = r.find("pid: "); at != std::string::npos) {
      EXPECT_FALSE(tarn_test::host_process_running(std::stoi(r.substr(at + 5)))) << r;
    }
  }
}

// The tool's first read comes before the child has opened the pipe (the
// child waits 30 ms of real time first); the tool then waits for the client
// to come, not for a polling period. The tool's own clock runs a thousand
// times slower than real time, so a period of 100 ms would keep it from
// answering the child's request for 100 seconds (the child gives up asking
// long before); waited for, the whole installation takes a few of the
// tool's milliseconds at most.
TEST_F(InstallTest, AnInstallerThatOpensThePipeAfterTheFirstReadIsServedAsItComes) {
  configure({{"clock", {{"speed", 1}, {"speed_of", {{"install_tests", 0.001}}}}}});
  script("dev.inf", {"sleep 30", "connect", "request 2", "exit 0"});
  DWORD start = GetTickCount();
  outcome o = install("dev.inf");
  DWORD took = GetTickCount() - start;
  configure({{"clock", {{"speed", 1}, {"speed_of", nullptr}}}});
  EXPECT_EQ(o.result, TARN_SUCCESS);
  EXPECT_EQ(o.err, standard_start() + debug("process_message", "Got request for device_id") +
                       debug("installer process", std::string("got device_id: '") + device_id + "'"));
  EXPECT_EQ(record("dev.inf"), std::string("args: [dev.inf]\nreply 2: ") + device_id + "\n");
  EXPECT_LT(took, 100u);
}

// The wait for the child to open the pipe counts as one more try each time
// it fails, its cause logged, and the child is ended after the last.
TEST_F(InstallTest, AWaitForTheClientThatKeepsFailingEndsTheInstallationAndTheChild) {
  configure({{"faults", {{"ConnectNamedPipe", 5}}}, {"clock", {{"speed", 10}}}});
  script("dev.inf", {"pid", "sleep 86400000", "exit 0"});
  outcome o = install("dev.inf");
  configure({{"faults", nullptr}, {"clock", {{"speed", 1}}}});
  EXPECT_EQ(o.result, TARN_ERR_IO);
  std::string expected = standard_start();
  for (int i = 0; i < 10; ++i)
    expected += error("install_driver_internal",
                      "Could not wait for the installer to open the pipe: [0x00000005] Access is denied.");
  expected += error("install_driver_internal", "The installer pipe failed - aborting");
  EXPECT_EQ(o.err, expected);
  // A child that got as far as to say who it is has been ended (one that
  // did not is the fixture's to find).
  std::string r = record("dev.inf");
  if (std::size_t at = r.find("pid: "); at != std::string::npos) {
    EXPECT_FALSE(tarn_test::host_process_running(std::stoi(r.substr(at + 5)))) << r;
  }
}

// Backslash and slash both count as separators, and a bare name passes unchanged. The brackets in
// the record enclose a single argument, so the directory has been dropped and nothing was split
// off.
TEST_F(InstallTest, TheInstallerGetsTheInfNameAloneInQuotes) {
  for (const char* inf : {"C:\\pkg\\dev.inf", "pkg/dev.inf", "dev.inf"}) {
    SCOPED_TRACE(inf);
    script("dev.inf", {"exit 0"});
    EXPECT_EQ(install(inf).result, TARN_SUCCESS);
    EXPECT_EQ(record("dev.inf"), "args: [dev.inf]\n");
  }
}


TEST_F(InstallTest, ASecondInstallationAnywhereOnTheMachineIsBusyAtOnce) {
  fs::path arrived = temp_.path() / "arrived", release = temp_.path() / "release";
  // Holds the very mutex the tool uses as its lock. The holder is a separate process because the
  // rule under test spans the machine and not just this process.
  pid_t holder = spawn({TARN_HOLD_MUTEX, "Global\\install_driver_internal", arrived.string(), release.string()});
  ASSERT_GT(holder, 0);
  // The holder creates this file only after it owns the mutex; installing earlier would be a race
  // that the tool could win.
  ASSERT_TRUE(wait_for_file(arrived));
  script("dev.inf", {"exit 0"});
  outcome o = install("dev.inf");
  // Releases the holder before the expectations are checked; otherwise wait_exit would block until
  // the holder's own two-minute limit.
  std::ofstream(release).put('\n');
  EXPECT_EQ(wait_exit(holder), 0);
  EXPECT_EQ(o.result, TARN_ERR_BUSY);
  EXPECT_EQ(o.err, "libtarn:debug [tarn_install_driver] Using standard mode\n");
  EXPECT_EQ(o.out, "");
  // No record means the installer was never started, so the refusal came before the launch.
  EXPECT_FALSE(fs::exists(pkg() / "dev.inf.record"));
}

TEST_F(InstallTest, WithoutAPathThePackageIsInTemp) {
  // Points the machine's TEMP at the package, so the script is found although install is told no
  // path.
  configure({{"environment", {{"TEMP", tarn_test::utf8(pkg())}}}});
  script("dev.inf", {"exit 0"});
  outcome o = install("dev.inf", nullptr, "");
  EXPECT_EQ(o.result, TARN_SUCCESS);
  EXPECT_EQ(o.out, "libtarn:info [install_driver_internal] No path provided - installing from '" +
                       tarn_test::utf8(pkg()) + "'\n");
  EXPECT_EQ(record("dev.inf"), "args: [dev.inf]\n");
}

TEST_F(InstallTest, WindowsVistaIsRefusedAndTheMutexIsGone) {
  configure({{"windows", {{"major", 6}, {"minor", 0}, {"build", 6002}}}});
  // configure alone is not enough: the detected version is kept in the process, so it must be
  // detected again after each change.
  detect_windows_version();
  outcome o = install("dev.inf");
  // Windows 10 is put back before the expectations, so that a failed one cannot leave Vista behind
  // for later tests.
  configure({{"windows", {{"major", 10}, {"minor", 0}, {"build", 19045}}}});
  detect_windows_version();
  EXPECT_EQ(o.result, TARN_ERR_NOT_SUPPORTED);
  EXPECT_EQ(o.err, "libtarn:debug [tarn_install_driver] Using standard mode\n"
                   "libtarn:error [install_driver_internal] This version of Windows is no longer supported\n");
  // CreateMutexA also succeeds for a name that exists, and just the last error tells the cases
  // apart. ERROR_ALREADY_EXISTS here would mean that the refused installation kept its handle
  // open, which would make later installations busy.
  HANDLE mutex = CreateMutexA(nullptr, TRUE, "Global\\install_driver_internal");
  ASSERT_NE(mutex, nullptr);
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(mutex);
}

TEST_F(InstallTest, TheUserAnswersTheElevationPrompt) {
  configure({{"user", {{"elevated", false}}}, {"elevation_prompt", "decline"}});
  script("dev.inf", {"exit 0"});
  outcome o = install("dev.inf");
  EXPECT_EQ(o.result, TARN_ERR_USER_CANCEL);
  EXPECT_EQ(o.out, "libtarn:info [install_driver_internal] Operation cancelled by the user or due to missing data\n");
  EXPECT_FALSE(fs::exists(pkg() / "dev.inf.record"));

  // Changes the answer alone; the user is still not elevated, which the second prompt in shown.log
  // confirms. The script file is still in place from the first attempt.
  configure({{"elevation_prompt", "accept"}});
  o = install("dev.inf");
  EXPECT_EQ(o.result, TARN_SUCCESS);
  EXPECT_EQ(record("dev.inf"), "args: [dev.inf]\n");
  const std::string prompt = "program: " + tarn_test::utf8(pkg() / "installer_x64.exe") + "\nparameters: \"dev.inf\"\n";
  // The log gathers both prompts in order, so it also proves that each installation asked exactly
  // once and showed the same program and parameters.
  EXPECT_EQ(read_file(machine_root() / "state" / "elevation_prompts" / "shown.log"),
            prompt + "answer: decline\n\n" + prompt + "answer: accept\n\n");
}

// The elevated start is given the package directory as a full path, also
// when the tool was given a relative one.
TEST_F(InstallTest, AnElevatedStartGetsTheFullPackageDirectory) {
  configure({{"user", {{"elevated", false}}}, {"elevation_prompt", "accept"}});
  script("dev.inf", {"exit 0"});
  const fs::path working = fs::current_path();
  fs::current_path(temp_.path());
  outcome o = install("dev.inf", nullptr, "pkg");
  fs::current_path(working);
  EXPECT_EQ(o.result, TARN_SUCCESS) << o.err;
  EXPECT_EQ(record("dev.inf"), "args: [dev.inf]\n");
}

// An arm64 machine asks for its own installer and does not fall back on the x64 one; in each case
// the missing file's name appears in the error.
TEST_F(InstallTest, ThePackageMustHoldTheInstallerOfTheHostsArchitecture) {
  struct arch_case {
    const char* native;
    const char* installer;
  };
  const arch_case cases[] = {{"amd64", "installer_x64.exe"}, {"x86", "installer_x86.exe"},
                             {"arm64", "installer_arm64.exe"}};
  // The fixture's package would satisfy the x64 and x86 rows, so the installation is pointed at an
  // empty directory.
  tarn_test::TempDir empty;
  std::string dir = tarn_test::utf8(empty.path());
  for (const arch_case& c : cases) {
    SCOPED_TRACE(c.native);
    // Native and process architecture change together, so the tool never runs as a foreign process
    // on its host.
    configure({{"machine", {{"native", c.native}, {"process", c.native}}}});
    outcome o = install("dev.inf", nullptr, dir.c_str());
    EXPECT_EQ(o.result, TARN_ERR_NOT_FOUND);
    EXPECT_EQ(o.err, standard_start() +
                         error("install_driver_internal",
                               std::string("This application does not contain the required ") + c.installer +
                                   " installer") +
                         error("install_driver_internal",
                               "Please contact the application provider for a compatible version"));
  }
}

TEST_F(InstallTest, FilterModeRunsTheFilterInstallerAndLogsWhatItPrints) {
  fs::create_directories(pkg() / "amd64");
  // The file only has to exist at this place; what the program prints and returns comes from the
  // "programs" entry below.
  std::ofstream(pkg() / "amd64" / "install-filter.exe") << "MZ stand-in";
  configure({{"programs", {{"install-filter.exe", {{"output", {"\x07 rings first"}}, {"exit_code", 0}}}}}});
  // The second field turns filter mode on; there is no parent window and no wait for pending
  // installations.
  tarn_install_options options{nullptr, 1, 0};
  struct filter_case {
    const char* upper_filter;
    const char* arguments;
  };
  // A device whose upper filter is LIBUSB0 gets "uninstall"; one with no filter or with another
  // gets "install".
  const filter_case cases[] = {{nullptr, "install -d="}, {"LIBUSB0", "uninstall -d="}, {"other", "install -d="}};
  for (const filter_case& c : cases) {
    SCOPED_TRACE(c.arguments);
    device_.upper_filter = const_cast<char*>(c.upper_filter);
    outcome o = install("dev.inf", &options);
    EXPECT_EQ(o.result, TARN_SUCCESS);
    // The second logged line shows the arguments the program received, which end in the hardware
    // identifier and not the device identifier.
    EXPECT_EQ(o.out, std::string("libtarn:info [install-filter] \x07 rings first\n\n") +
                         "libtarn:info [install-filter] " + c.arguments + hardware_id + "\n\n");
  }
  configure({{"programs", {{"install-filter.exe", {{"exit_code", 1}}}}}});
  EXPECT_EQ(install("dev.inf", &options).result, TARN_ERR_OTHER);
}

TEST_F(InstallTest, AnotherProgramOnThePipeIsRefused) {
  // Holding the name first: the tool does not serve under it.
  HANDLE squatter = CreateNamedPipeA(INSTALLER_PIPE_NAME, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 512, 512, 0,
                                     nullptr);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
  script("dev.inf", {"connect", "exit 0"});
  outcome o = install("dev.inf");
  CloseHandle(squatter);
  EXPECT_EQ(o.result, TARN_ERR_RESOURCE);
  EXPECT_EQ(o.err, standard_start() + error("install_driver_internal",
                                            "Could not create read pipe: [0x00000005] Access is denied."));
  EXPECT_FALSE(fs::exists(pkg() / "dev.inf.record"));

  // A client that is not the child the tool started.
  script("dev.inf", {"sleep 2000", "connect", "exit 0"});
  std::atomic<bool> stop{false};
  // Written by the thread and read here only after join, so it needs no atomic; stop is read while
  // both threads run, and does.
  HANDLE foreign = INVALID_HANDLE_VALUE;
  std::thread intruder([&] {
    // Opening fails until the tool has created the pipe, so the thread tries again every
    // millisecond. The child sleeps before it connects, which leaves the intruder time to be
    // first.
    while (!stop && foreign == INVALID_HANDLE_VALUE) {
      foreign = CreateFileA(INSTALLER_PIPE_NAME, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
      if (foreign == INVALID_HANDLE_VALUE) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  o = install("dev.inf");
  // Needed when the intruder never got in: without it the loop would not end and join would hang.
  stop = true;
  intruder.join();
  if (foreign != INVALID_HANDLE_VALUE) CloseHandle(foreign);
  EXPECT_EQ(o.result, TARN_ERR_ACCESS);
  EXPECT_EQ(o.err, standard_start() + error("install_driver_internal",
                                            "The installer pipe was opened by another process - aborting"));
}

TEST_F(InstallTest, OnlyTheUserAdministratorsAndSystemMayOpenThePipe) {
  // Creates the tool's server end directly, with no installation around it, so the outcome depends
  // on the pipe's access rules alone.
  HANDLE server = create_server_pipe();
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  script("dev.inf", {"connect", "exit 0"});
  // The double runs as a user whose SID ends in 1002 where the tool's user has 1001, and without
  // elevation, so it is none of the three that are let in.
  pid_t other = spawn({TARN_PROTOCOL_DOUBLE, "dev.inf"},
                      {"TARN_EMU_USER_SID=S-1-5-21-1004336348-1177238915-682003330-1002", "TARN_EMU_ELEVATED=0"},
                      pkg());
  ASSERT_GT(other, 0);
  // Status 3 goes with the record's "open failed: 5", where 5 is ERROR_ACCESS_DENIED.
  EXPECT_EQ(wait_exit(other), 3);
  CloseHandle(server);
  EXPECT_EQ(record("dev.inf"), "args: [dev.inf]\nopen failed: 5\n");
}

// Sends the dialog's timer ticks, as many as its give-up takes, once the
// child has said who it is and the tool has switched to the infinite
// time-out: the count does not race the child's start or the tool's reading,
// and the dialog's own timer (a tick a second) only moves the give-up a tick
// earlier.
struct ticker {
  fs::path record;
  bool child_known = false;
  int sent = 0;
  void run() {
    std::atomic_ref<std::uint32_t> timeout(pipe_state.read_timeout_ms);
    for (int i = 0; i < 12000 && !child_known; ++i) {
      child_known = timeout.load() == INFINITE && read_file(record).find("pid: ") != std::string::npos;
      if (!child_known) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    HWND dialog = FindWindowA("tarn_progress_class", nullptr);
    for (; child_known && sent < 301 && IsWindow(dialog); ++sent) SendMessageW(dialog, WM_TIMER, 1, 0);
  }
};

// The dialog gives up on a child that goes on under an infinite time-out,
// whether it still holds the pipe or has closed it: the child is ended and
// the worker returns by itself, so no thread is killed and the pipe is gone
// with the installation.
TEST_F(InstallTest, AProgressDialogThatGivesUpEndsTheChildAndThePipe) {
  HWND console = FindWindowA("ConsoleWindowClass", nullptr);
  ASSERT_NE(console, nullptr);
  tarn_install_options options{console, 0, 0};
  for (const char* after : {"sleep 86400000", "close"}) {
    SCOPED_TRACE(after);
    script("dev.inf", {"connect", "code 5", "pid", after, "sleep 86400000", "exit 0"});
    ticker t{pkg() / "dev.inf.record"};
    std::thread ticking([&] { t.run(); });
    outcome o = install("dev.inf", &options);
    ticking.join();
    ASSERT_TRUE(t.child_known);
    EXPECT_EQ(o.result, TARN_ERR_TIMEOUT);
    EXPECT_EQ(o.err, "libtarn:debug [tarn_install_driver] Using progress bar mode\n" +
                         debug("process_message", "Switching timeout to infinite") +
                         error("progress_callback", "progress timeout expired - cancelling the installation"));
    EXPECT_TRUE(IsWindowEnabled(console));
    const std::string pid_line = "args: [dev.inf]\npid: ";
    std::string r = record("dev.inf");
    ASSERT_EQ(r.rfind(pid_line, 0), 0U) << r;
    EXPECT_FALSE(tarn_test::host_process_running(std::stoi(r.substr(pid_line.size()))));
    EXPECT_EQ(CreateFileA(INSTALLER_PIPE_NAME, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    pipe_state.read_timeout_ms = PIPE_TIMEOUT_FINITE_MS;
  }
}

TEST_F(InstallTest, WithOptionsTheToolWaitsForOtherPendingInstallations) {
  // The third field is how long to wait for other installations, in milliseconds.
  tarn_install_options options{nullptr, 0, 2000};
  // Only the first of the two usual opening lines: the message about
  // CMP_WaitNoPendingInstallEvents belongs to runs without options.
  const std::string start = "libtarn:debug [tarn_install_driver] Using standard mode\n";
  script("dev.inf", {"exit 0"});
  // The other installation is over after 200 ms, well within the 2000 ms allowed, so this one goes
  // on without a further log line.
  configure({{"setup", {{"pending_installation", 200}}}});
  outcome o = install("dev.inf", &options);
  EXPECT_EQ(o.result, TARN_SUCCESS);
  EXPECT_EQ(o.err, start);

  // Now the other installation never ends, so the wait must run out; the faster clock shortens it
  // for the test.
  configure({{"setup", {{"pending_installation", "always"}}}, {"clock", {{"speed", 1000}}}});
  o = install("dev.inf", &options);
  EXPECT_EQ(o.result, TARN_ERR_PENDING_INSTALLATION);
  EXPECT_EQ(o.err, start + "libtarn:warning [install_driver_internal] Timeout expired while waiting for another "
                           "pending installation - aborting\n");
}

}  // namespace
