// Loading the emulated machine: a missing or empty root becomes the default
// machine; a configuration that cannot be used ends the process with status
// 125 and a message naming the file, never a crash or a guess.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "core/machine/machine.h"
#include "platform/win32.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

// Points TARN_EMU_ROOT at a root of the test's choosing; restores it after.
// The death tests fork (gtest's "fast" style), so the child sees the same
// root as the test that checks its message.
class MachineConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TARN_EMU_ROOT")) {
      saved_ = old;
      had_ = true;
    }
  }
  void TearDown() override {
    if (had_) ::setenv("TARN_EMU_ROOT", saved_.c_str(), 1);
    else ::unsetenv("TARN_EMU_ROOT");
    emu::reload_machine();
  }
  void use_root(const fs::path& root) {
    ::setenv("TARN_EMU_ROOT", root.c_str(), 1);
    emu::reload_machine();
  }
  void write_file(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }
  tarn_test::TempDir dir_;

 private:
  std::string saved_;
  bool had_ = false;
};

// A regular expression that matches `text` literally.
std::string literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
    out += c;
  }
  return out;
}

DWORD reported_build() {
  OSVERSIONINFOA info = {};
  info.dwOSVersionInfoSize = sizeof info;
  return GetVersionExA(&info) ? info.dwBuildNumber : 0;
}

TEST_F(MachineConfigTest, MissingRootBecomesTheDefaultMachine) {
  fs::path root = dir_.path() / "not" / "there";
  use_root(root);
  EXPECT_EQ(reported_build(), 19045u);
  ASSERT_TRUE(fs::exists(root / "machine.json"));
  std::ifstream in(root / "machine.json");
  EXPECT_EQ(nlohmann::json::parse(in), emu::default_machine_config());
}

TEST_F(MachineConfigTest, EmptyRootBecomesTheDefaultMachine) {
  fs::path root = dir_.path() / "empty";
  fs::create_directories(root);
  use_root(root);
  EXPECT_EQ(reported_build(), 19045u);
  EXPECT_TRUE(fs::exists(root / "machine.json"));
}

TEST_F(MachineConfigTest, WrittenMachineIsRead) {
  fs::path root = dir_.path() / "m";
  emu::write_machine(root, {{"windows", {{"build", 22631}}}});
  use_root(root);
  EXPECT_EQ(reported_build(), 22631u);
}

// A machine written by hand, as one made from the defaults, has the setup
// log that Windows starts on its first boot, headed by its version.
TEST_F(MachineConfigTest, AHandWrittenMachineHasTheSetupLogsHeader) {
  fs::path root = dir_.path() / "hand";
  write_file(root / "machine.json", R"({"windows": {"major": 6, "minor": 1, "build": 7601}})");
  use_root(root);
  EXPECT_EQ(reported_build(), 7601u);
  std::ifstream in(root / "drive_c" / "Windows" / "INF" / "setupapi.dev.log", std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(log.substr(0, log.find("[Boot Session: ")),
            "[Device Install Log]\r\n     OS Version = 6.1.7601\r\n     Service Pack = 0.0\r\n"
            "     Suite = 0x0100\r\n     ProductType = 1\r\n     Architecture = amd64\r\n\r\n[BeginLog]\r\n\r\n");
}

// Processes that start together on a new root all get the default machine:
// none reads the configuration while another is still writing it.
TEST_F(MachineConfigTest, FirstUseByManyProcessesAtOnce) {
  for (int round = 0; round < 10; ++round) {
    fs::path root = dir_.path() / ("shared" + std::to_string(round));
    ::setenv("TARN_EMU_ROOT", root.c_str(), 1);
    std::vector<pid_t> children;
    for (int i = 0; i < 6; ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        emu::reload_machine();
        ::_exit(reported_build() == 19045u ? 0 : 1);
      }
      ASSERT_GT(pid, 0);
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << " status " << status;
    }
  }
}

// Without TARN_EMU_ROOT (or with it empty) the machine lives in the user's
// data directory. Each case runs in a child whose environment points at
// directories of the case, so no real home is touched; the default machine
// must be written there and nowhere else.
TEST_F(MachineConfigTest, DefaultRootIsInTheUsersDataDirectory) {
  struct Case {
    const char* emu_root;  // the variables' values; null: unset
    const char* xdg_data_home;
    const char* home;
    const char* root;  // where the machine goes, under the case's directory
  };
  const Case cases[] = {
      {nullptr, "data", "home", "data/libtarn/machine"},
      {"", "data", "home", "data/libtarn/machine"},
      {nullptr, nullptr, "home", "home/.local/share/libtarn/machine"},
      {nullptr, "", "home", "home/.local/share/libtarn/machine"},
      {nullptr, nullptr, nullptr, "tmp/libtarn-machine"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n));
    fs::path base = dir_.path() / std::to_string(n++);
    fs::create_directories(base / "tmp");
    auto set = [&](const char* variable, const char* value) {
      if (!value) ::unsetenv(variable);
      else ::setenv(variable, *value ? (base / value).c_str() : "", 1);
    };
    pid_t pid = ::fork();
    if (pid == 0) {
      set("TARN_EMU_ROOT", c.emu_root);
      set("XDG_DATA_HOME", c.xdg_data_home);
      set("HOME", c.home);
      set("TMPDIR", "tmp");
      emu::reload_machine();
      ::_exit(reported_build() == 19045u ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    std::vector<std::string> written;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(base))
      if (e.path().filename() == "machine.json") written.push_back(e.path().string());
    ASSERT_EQ(written, std::vector<std::string>{(base / c.root / "machine.json").string()});
    std::ifstream in(written[0]);
    EXPECT_EQ(nlohmann::json::parse(in), emu::default_machine_config());
  }
}

struct Broken {
  const char* name;
  const char* content;  // of machine.json; null: no such file in a non-empty root
};

class BrokenMachine : public MachineConfigTest, public ::testing::WithParamInterface<Broken> {};

TEST_P(BrokenMachine, EndsTheProcessNamingTheFile) {
  const Broken& b = GetParam();
  fs::path root = dir_.path() / "broken";
  fs::path file = root / "machine.json";
  if (b.content) write_file(file, b.content);
  else write_file(root / "something_else", "x");
  use_root(root);
  EXPECT_EXIT(reported_build(), ::testing::ExitedWithCode(125), literal(file.string()));
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenMachine, ::testing::Values(
    Broken{"not_json", "{\"windows\": {\"major\": 10,"},
    Broken{"not_an_object", "[1, 2, 3]"},
    Broken{"wrong_type", R"({"windows": {"build": "nineteen thousand"}})"},
    Broken{"bad_choice", R"({"windows": {"get_version_ex_fails": "sometimes"}})"},
    Broken{"no_configuration", nullptr}),
    [](const ::testing::TestParamInfo<Broken>& i) { return std::string(i.param.name); });

// A bad value that only some call reads ends the process all the same on
// the machine's first use, before the program does anything, naming the key.
TEST_F(MachineConfigTest, BadValueOfOneCallEndsTheFirstUse) {
  struct Case {
    const char* patch;
    const char* message;  // after "<file> has a bad value at "
  };
  const Case cases[] = {
      {R"({"machine": {"native": "sparc"}})",
       R"(/machine/native: expected "x86", "amd64", "arm64", "arm" or a machine type number)"},
      {R"({"clock": {"speed": 0}})", "/clock/speed: a number above 0 was expected"},
      {R"({"clock": {"speed_of": {"tarn": -2}}})", "/clock/speed_of/tarn: a number above 0 was expected"},
      {R"({"clock": {"fast_while_held": true}})", "/clock/fast_while_held: a string was expected"},
      {R"({"console": {"title": 5}})", "/console/title: a string was expected"},
      {R"({"console": {"rect": [1, 2, 3]}})", "/console/rect: four numbers (left, top, right, bottom) were expected"},
      {R"({"windows": {"suite_mask": 65536}})", "/windows/suite_mask: a whole number from 0 to 65535 was expected"},
      {R"({"user": {"sid": "S-1-x"}})", "/user/sid: a SID string was expected"},
      {R"({"message_box": {"answer": "maybe"}})",
       R"(/message_box/answer: one of "ok", "cancel", "yes", "no", "abort", "retry", "ignore", "tryagain", "continue" was expected)"},
      {R"({"driver_signing": {"prompt_ms": "long"}})",
       "/driver_signing/prompt_ms: a whole number from 0 to 4294967295 was expected"},
      {R"({"programs": {"install-filter.exe": {"exit_code": "3"}}})",
       "/programs/install-filter.exe/exit_code: a 32-bit number was expected"},
      {R"({"faults": {"CreateFileW": "5"}})", "/faults/CreateFileW: a 32-bit number was expected"},
      {R"({"pause_points": {"ReadFile": {"arrived": "/tmp/a"}}})",
       R"(/pause_points/ReadFile: "arrived" and "release" files are needed)"},
      {R"({"setup": {"pending_installation": "sometimes"}})",
       R"(/setup/pending_installation: expected "always" or a number of milliseconds)"},
      {R"({"environment": {"TEMP": 1}})", "/environment/TEMP: a string was expected"},
      {R"({"devices": [{"instance_id": "USB\\X\\1", "present": "yes"}]})", "/devices/0/present: true or false was expected"},
      {R"({"devices": [{"instance_id": "USB\\X\\1", "class_guid": "usb"}]})",
       "/devices/0/class_guid: a GUID such as {36fc9e60-c465-11cf-8056-444553540000} was expected"},
      {R"({"devices": [{"instance_id": "USB\\X\\1", "driver_key": {"name": "k", "values": {"v": true}}}]})",
       "/devices/0/driver_key/values/v: a string, a list of strings or a 32-bit number was expected"},
      {R"({"registry": {"SOFTWARE\\A/B": {"v": [1]}}})", "/registry/SOFTWARE\\A~1B/v: a list of strings was expected"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch);
    fs::path root = dir_.path() / ("one" + std::to_string(n++));
    emu::write_machine(root, nlohmann::json::parse(c.patch));
    use_root(root);
    const std::string expected = "emu: the machine configuration " + (root / "machine.json").string() +
                                 " has a bad value at " + c.message + "\n";
    EXPECT_EXIT(reported_build(), ::testing::ExitedWithCode(125), "^" + literal(expected) + "$");
  }
}

// A section of another kind than the default machine's, at any depth, ends
// the process when the machine is loaded, naming the key: a section that is
// no object is never read past as if it were absent.
TEST_F(MachineConfigTest, WrongTypesAnywhereEndTheProcessNamingTheKey) {
  struct Case {
    const char* patch;
    const char* message;  // after "<file> has a bad value at "
  };
  const Case cases[] = {
      {R"({"windows": 5})", "/windows: an object was expected"},
      {R"({"clock": "fast"})", "/clock: an object was expected"},
      {R"({"user": "admin"})", "/user: an object was expected"},
      {R"({"modules": {"missing": "version.dll"}})", "/modules/missing: an array was expected"},
      {R"({"devices": {"instance_id": "x"}})", "/devices: an array was expected"},
      {R"({"environment": 5})", "/environment: an object was expected"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch);
    fs::path root = dir_.path() / ("typed" + std::to_string(n++));
    nlohmann::json config = emu::default_machine_config();
    config.merge_patch(nlohmann::json::parse(c.patch));
    write_file(root / "machine.json", config.dump());
    use_root(root);
    const std::string expected = (root / "machine.json").string() + " has a bad value at " + c.message;
    EXPECT_EXIT(reported_build(), ::testing::ExitedWithCode(125), literal(expected));
  }
  // A section the default machine has not is checked too.
  fs::path root = dir_.path() / "own";
  nlohmann::json config = emu::default_machine_config();
  config["message_box"] = "ok";
  write_file(root / "machine.json", config.dump());
  use_root(root);
  EXPECT_EXIT(MessageBoxA(nullptr, "t", "c", MB_OK), ::testing::ExitedWithCode(125),
              literal((root / "machine.json").string() + " has a bad value at /message_box: an object was expected"));
}

TEST_F(MachineConfigTest, ConfigurationThatIsADirectoryEndsTheProcessSayingSo) {
  fs::path root = dir_.path() / "dir";
  fs::create_directories(root / "machine.json");
  use_root(root);
  EXPECT_EXIT(reported_build(), ::testing::ExitedWithCode(125),
              literal("emu: cannot read the machine configuration " + (root / "machine.json").string() +
                      ": it is a directory"));
}

TEST_F(MachineConfigTest, ConfigurationThatCannotBeWrittenSaysWhy) {
  fs::path root = dir_.path() / "blocked";
  write_file(root / "machine.json" / "keep", "x");  // a directory where the file goes
  EXPECT_EXIT(emu::write_machine(root), ::testing::ExitedWithCode(125),
              literal("emu: cannot write the machine configuration " + (root / "machine.json").string() + ": ") +
                  "Is a directory");
  for (const fs::directory_entry& e : fs::directory_iterator(root))
    EXPECT_NE(e.path().filename().string().rfind("machine.json.part-", 0), 0u) << e.path();
}

}  // namespace

#endif
