/*
 * Runs version detection, the architecture query and the version gate against emulated machines,
 * or against the running system in a Windows build. Off Windows, each case passes its JSON patch
 * to configure(), makes the call and compares the result, and for the query and the gate also the
 * captured output. A detected version stays in windows_version between calls, so the tests depend
 * on starting undetected or on calling detect_windows_version() themselves.
 */
#include "libtarn/core/windows_version.h"

#include "libtarn/core/entry_guard.h"
#include "tests/unit/core_test_support.h"

namespace {

using core_test::capture_output;

// windows_version is process-wide: leave it undetected for the next test,
// which may run on another machine.
class VersionTest : public core_test::LogTest {
 protected:
  // The base call has to stay: it restores the log threshold and then runs the machine fixture's
  // own teardown.
  void TearDown() override {
    windows_version = -1;
    core_test::LogTest::TearDown();
  }
};

#if !defined(_WIN32)

// Compared with the whole of standard error, so a change in wording or an extra line fails the
// test.
const char arch_warning[] =
    "libtarn:warning [GetPlatformArch] Note: Underlying Windows architecture was guessed and may be incorrect...\n";

// The code holds the major version in the high nibble and the minor in the low one: 6.1 is 0x61
// and 10.0 is 0xA0.
struct version_case {
  const char* name;
  const char* windows;  // patch of the machine's "/windows" section
  int code;
};

// A part of 16 does not fit a nibble, so Major16 and Minor16 expect -1. Version 10.0 counts as 11
// (0xB0) from build 20000 on. Windows 2000 gives 0, which is distinct from -1 for no usable
// version.
const version_case version_cases[] = {
    {"Windows7", R"({"major": 6, "minor": 1, "build": 7601})", 0x61},
    {"Reported62True63", R"({"major": 6, "minor": 2, "build": 9600, "true_major": 6, "true_minor": 3})", 0x63},
    {"Reported62True62", R"({"major": 6, "minor": 2, "build": 9200})", 0x62},
    // No major version from 6 to 9 holds: the reported one stays.
    {"Reported62True10", R"({"major": 6, "minor": 2, "build": 19045, "true_major": 10, "true_minor": 0})", 0x62},
    // A higher true major is taken with minor 0, then the minor is searched.
    {"Reported62True71", R"({"major": 6, "minor": 2, "build": 9200, "true_major": 7, "true_minor": 1})", 0x71},
    {"Windows10", R"({"major": 10, "minor": 0, "build": 19045})", 0xA0},
    {"Windows11FirstBuild", R"({"major": 10, "minor": 0, "build": 20000})", 0xB0},
    {"Windows11", R"({"major": 10, "minor": 0, "build": 22631})", 0xB0},
    {"Version12", R"({"major": 12, "minor": 0, "build": 30000})", 0xC0},
    {"WindowsXP", R"({"major": 5, "minor": 1, "build": 2600})", 0x51},
    {"Windows2000", R"({"major": 5, "minor": 0, "build": 2195})", 0},
    {"Major16", R"({"major": 16, "minor": 0, "build": 1})", -1},
    {"Minor16", R"({"major": 6, "minor": 16, "build": 1})", -1},
    {"NotNT", R"({"major": 4, "minor": 10, "build": 1998, "platform_id": 1})", -1},
    {"OnlyPlainRecord", R"({"major": 10, "minor": 0, "build": 19045, "get_version_ex_fails": "extended"})", 0xA0},
    {"NoVersionAtAll", R"({"major": 10, "minor": 0, "build": 19045, "get_version_ex_fails": "always"})", -1},
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// version_case; failures then show the case name instead of raw bytes.
void PrintTo(const version_case& c, std::ostream* os) { *os << c.name; }

class VersionDetection : public VersionTest, public testing::WithParamInterface<version_case> {};

TEST_P(VersionDetection, GivesTheReleaseCode) {
  configure({{"windows", nlohmann::json::parse(GetParam().windows)}});
  // A stale value that no case expects: detection must overwrite it even when it fails and gives
  // -1.
  windows_version = 0x42;
  detect_windows_version();
  EXPECT_EQ(windows_version, GetParam().code);
}

// The case name becomes part of the test name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Machines, VersionDetection, testing::ValuesIn(version_cases),
                         [](const testing::TestParamInfo<version_case>& p) { return p.param.name; });

// A stored -1 counts as not yet detected, so the next call tries again. Neither of the first two
// patches sets a version; 0xA0 comes from the default machine.
TEST_F(VersionTest, FailedDetectionIsRetriedByTheNextUser) {
  configure({{"windows", {{"get_version_ex_fails", "always"}}}});
  EXPECT_EQ(current_windows_version(), -1);
  configure({{"windows", {{"get_version_ex_fails", "never"}}}});
  EXPECT_EQ(current_windows_version(), 0xA0);
  // Once detected, the code stays until detection is asked for again.
  configure({{"windows", {{"major", 6}, {"minor", 1}}}});
  EXPECT_EQ(current_windows_version(), 0xA0);
  detect_windows_version();
  EXPECT_EQ(current_windows_version(), 0x61);
}

// The arch values are the PE machine constants: 0x8664 for AMD64, 0xAA64 for ARM64 and 0x014C for
// x86. `guessed` says whether the warning is expected.
struct arch_case {
  const char* name;
  const char* patch;
  std::uint16_t arch;
  bool guessed;
};

const arch_case arch_cases[] = {
    {"Amd64", R"({"machine": {"native": "amd64", "process": "amd64"}})", 0x8664, false},
    // The native machine, not the one the process is emulated as.
    {"Arm64", R"({"machine": {"native": "arm64", "process": "x86"}})", 0xAA64, false},
    {"X86", R"({"machine": {"native": "x86", "process": "x86"}})", 0x014C, false},
    // Without IsWow64Process2 (before Windows 10 1709) the native system
    // information tells: a 32-bit Windows 7 is no AMD64.
    {"NoIsWow64Process2X86",
     R"({"machine": {"native": "x86", "process": "x86"},
         "modules": {"missing_functions": {"kernel32.dll": ["IsWow64Process2"]}}})",
     0x014C, false},
    {"NoIsWow64Process2Amd64",
     R"({"machine": {"native": "amd64", "process": "x86"},
         "modules": {"missing_functions": {"kernel32.dll": ["IsWow64Process2"]}}})",
     0x8664, false},
    {"NoIsWow64Process2Arm64",
     R"({"machine": {"native": "arm64", "process": "x86"},
         "modules": {"missing_functions": {"kernel32.dll": ["IsWow64Process2"]}}})",
     0xAA64, false},
    {"NoKernel32X86", R"({"machine": {"native": "x86", "process": "x86"}, "modules": {"missing": ["kernel32.dll"]}})",
     0x014C, false},
    // Only an architecture of neither kind is a guess.
    {"UnknownArchitecture",
     R"({"machine": {"native": 512, "process": "x86"},
         "modules": {"missing_functions": {"kernel32.dll": ["IsWow64Process2"]}}})",
     0x8664, true},
};

void PrintTo(const arch_case& c, std::ostream* os) { *os << c.name; }

class PlatformArch : public VersionTest, public testing::WithParamInterface<arch_case> {};

TEST_P(PlatformArch, IsTheNativeMachineOrAGuess) {
  configure(nlohmann::json::parse(GetParam().patch));
  // Not cached: each call asks again, and warns again.
  auto output = capture_output([] {
    // GetParam() is static, so the lambda can call it without capturing anything.
    EXPECT_EQ(GetPlatformArch(), GetParam().arch);
    EXPECT_EQ(GetPlatformArch(), GetParam().arch);
  });
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, GetParam().guessed ? std::string(arch_warning) + arch_warning : "");
}

INSTANTIATE_TEST_SUITE_P(Machines, PlatformArch, testing::ValuesIn(arch_cases),
                         [](const testing::TestParamInfo<arch_case>& p) { return p.param.name; });

struct gate_case {
  const char* name;
  const char* windows;
  int result;
};

// Windows 7 is the lowest version let through and Vista, 6.0, lies just below it. Undetected shows
// that an unknown version is refused too.
const gate_case gate_cases[] = {
    {"Windows7", R"({"major": 6, "minor": 1, "build": 7601})", TARN_SUCCESS},
    {"Windows11", R"({"major": 10, "minor": 0, "build": 22631})", TARN_SUCCESS},
    {"Vista", R"({"major": 6, "minor": 0, "build": 6002})", TARN_ERR_NOT_SUPPORTED},
    {"Windows2000", R"({"major": 5, "minor": 0, "build": 2195})", TARN_ERR_NOT_SUPPORTED},
    {"Undetected", R"({"get_version_ex_fails": "always"})", TARN_ERR_NOT_SUPPORTED},
};

void PrintTo(const gate_case& c, std::ostream* os) { *os << c.name; }

class VersionGate : public VersionTest, public testing::WithParamInterface<gate_case> {};

// Nothing here asks for detection, so the gate sees this case's machine only because the previous
// teardown left windows_version at -1.
TEST_P(VersionGate, RefusesWindowsBefore7) {
  configure({{"windows", nlohmann::json::parse(GetParam().windows)}});
  int result = 0;
  // The name passed in is the one the error line shows in brackets.
  auto output = capture_output([&] { result = check_windows_version("tarn_create_list"); });
  EXPECT_EQ(result, GetParam().result);
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, GetParam().result == TARN_SUCCESS
                            ? ""
                            : "libtarn:error [tarn_create_list] This version of Windows is no longer supported\n");
}

INSTANTIATE_TEST_SUITE_P(Machines, VersionGate, testing::ValuesIn(gate_cases),
                         [](const testing::TestParamInfo<gate_case>& p) { return p.param.name; });

#else

// The real version cannot be chosen, so only the lower bound is checked. Codes compare in version
// order because the major part is the high nibble: 0x61 < 0x63 < 0xA0.
TEST_F(VersionTest, ThisWindowsPassesTheGate) {
  EXPECT_GE(current_windows_version(), 0x61);
  EXPECT_EQ(check_windows_version("tarn_create_list"), TARN_SUCCESS);
}

TEST_F(VersionTest, ArchIsTheNativeMachine) {
  // The cast goes through void (*)(void), which GCC's function cast warning accepts as a generic
  // function type.
  auto is_wow64_process2 = reinterpret_cast<IsWow64Process2_fn>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsWow64Process2")));
  if (!is_wow64_process2) GTEST_SKIP() << "this Windows has no IsWow64Process2";
  USHORT process_machine = 0, native_machine = 0;
  ASSERT_TRUE(is_wow64_process2(GetCurrentProcess(), &process_machine, &native_machine));
  std::uint16_t arch = 0;
  auto output = capture_output([&] { arch = GetPlatformArch(); });
  EXPECT_EQ(arch, native_machine);
  // An architecture the system itself reports is no guess, so no warning may appear.
  EXPECT_EQ(output.err, "");
}

#endif

}  // namespace
