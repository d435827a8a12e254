// GetVersionExA, VerSetConditionMask, VerifyVersionInfoA, IsWow64Process2.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32.h"
#include "tests/support/machine_fixture.h"

namespace {

using IsWow64Process2_fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);

// Checks the version calls first against whatever system runs the tests, then, on the host only,
// against machines set up with configure(). The parameterised suites each take a table row,
// configure the machine from it, make the call and compare. GetVersionExA gives the reported
// version while VerifyVersionInfoA judges by the true one, so their tables differ. IsWow64Process2
// is mostly looked up at run time through this helper, which returns null where the function is
// absent; the pointer is good only while the library stays loaded, so callers free it last.
IsWow64Process2_fn bind_is_wow64_process2(HMODULE kernel32) {
  return reinterpret_cast<IsWow64Process2_fn>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(kernel32, "IsWow64Process2")));
}

class VersionTest : public tarn_test::MachineTest {};

TEST_F(VersionTest, BothRecordSizesWorkAndNoOther) {
  OSVERSIONINFOEXA ex;
  std::memset(&ex, 0, sizeof ex);
  ex.dwOSVersionInfoSize = sizeof ex;
  // The extended record is the plain one of 148 bytes plus 8: three WORDs and two BYTEs. The size
  // field is how GetVersionExA tells them apart.
  ASSERT_EQ(sizeof ex, 156u);
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex)));
  EXPECT_EQ(ex.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));

  OSVERSIONINFOA plain;
  std::memset(&plain, 0, sizeof plain);
  plain.dwOSVersionInfoSize = sizeof plain;
  ASSERT_EQ(sizeof plain, 148u);
  ASSERT_TRUE(GetVersionExA(&plain));
  EXPECT_EQ(plain.dwMajorVersion, ex.dwMajorVersion);
  EXPECT_EQ(plain.dwBuildNumber, ex.dwBuildNumber);

  // The sizes lie below, between and above the two valid ones. 284 is the extended record of the
  // wide-character call, which the A version must not take.
  for (DWORD size : {DWORD{0}, DWORD{100}, DWORD{152}, DWORD{284}}) {
    plain.dwOSVersionInfoSize = size;
    SetLastError(0);
    EXPECT_FALSE(GetVersionExA(&plain)) << size;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << size;
  }
}

// Three bits per type, at the type's bit position.
TEST_F(VersionTest, ConditionMaskPacking) {
  // The bit number of the type, times three, is the shift. VER_BUILDNUMBER is 4, bit 2, so
  // VER_LESS (4) moves up by 6 to give 0x100. VER_SERVICEPACKMAJOR is 0x20, bit 5, so
  // VER_GREATER_EQUAL (3) moves up by 15 to give 0x18000.
  const struct {
    ULONGLONG start;
    DWORD type;
    BYTE condition;
    ULONGLONG expected;
  } cases[] = {
      {0, VER_MINORVERSION, VER_EQUAL, 0x1},
      {0, VER_MAJORVERSION, VER_EQUAL, 0x8},
      {0, VER_MAJORVERSION, VER_GREATER_EQUAL, 0x18},
      {0, VER_BUILDNUMBER, VER_LESS, 0x100},
      {0, VER_PLATFORMID, VER_EQUAL, 0x200},
      {0, VER_SERVICEPACKMINOR, VER_GREATER_EQUAL, 0x3000},
      {0, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL, 0x18000},
      {0, VER_SUITENAME, VER_AND, 0x180000},
      {0, VER_PRODUCT_TYPE, VER_EQUAL, 0x200000},
      {0x8, VER_MINORVERSION, VER_GREATER_EQUAL, 0xB},  // adds to what is there
      {0x8, 0, VER_EQUAL, 0x8},                         // no type: unchanged
      {0x8, VER_MINORVERSION, 0, 0x8},                  // no condition: unchanged
  };
  for (const auto& c : cases)
    EXPECT_EQ(VerSetConditionMask(c.start, c.type, c.condition), c.expected)
        << "type " << c.type << " condition " << int(c.condition);
}

TEST_F(VersionTest, VerifyVersionInfoBasics) {
  OSVERSIONINFOEXA want;
  std::memset(&want, 0, sizeof want);
  want.dwOSVersionInfoSize = sizeof want;
  want.dwMajorVersion = 5;
  // Asks for major version 5 or later.
  ULONGLONG ge = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
  EXPECT_TRUE(VerifyVersionInfoA(&want, VER_MAJORVERSION, ge));

  want.dwMajorVersion = 99;
  SetLastError(0);
  EXPECT_FALSE(VerifyVersionInfoA(&want, VER_MAJORVERSION, VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OLD_WIN_VERSION));

  // Nothing to test is a bad request, not an old version.
  SetLastError(0);
  EXPECT_FALSE(VerifyVersionInfoA(&want, 0, ge));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
  SetLastError(0);
  // The major version is to be tested, but the mask holds no condition for it, which again counts
  // as a bad request.
  EXPECT_FALSE(VerifyVersionInfoA(&want, VER_MAJORVERSION, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
}

// A 32-bit program on a 64-bit system runs under WOW64; a native one does not.
TEST_F(VersionTest, IsWow64Process2MatchesThisProgram) {
  HMODULE kernel32 = LoadLibraryA("kernel32.dll");
  ASSERT_NE(kernel32, nullptr);
  IsWow64Process2_fn is_wow64_process2 = bind_is_wow64_process2(kernel32);
  // The library is released first because GTEST_SKIP leaves the test at once.
  if (!is_wow64_process2) {
    FreeLibrary(kernel32);
    GTEST_SKIP() << "IsWow64Process2 is absent on this system";
  }
  // Each start value is one the checks below would reject or notice: 0xFFFF is not the "unknown"
  // machine, which is 0, and 0 is not a valid native machine. A call that wrote nothing would
  // therefore fail in a 64-bit build.
  USHORT process = 0xFFFF, native = 0;
  ASSERT_TRUE(is_wow64_process2(GetCurrentProcess(), &process, &native));
  // WOW64 carries 32-bit programs only, so a 64-bit one has no WOW64 machine to report.
  if (sizeof(void*) == 8) {
    EXPECT_EQ(process, IMAGE_FILE_MACHINE_UNKNOWN);
  }
  if (process != IMAGE_FILE_MACHINE_UNKNOWN) {  // WOW64: a 32-bit program on a 64-bit system
    EXPECT_TRUE(native == IMAGE_FILE_MACHINE_AMD64 || native == IMAGE_FILE_MACHINE_ARM64);
  }
  EXPECT_NE(native, IMAGE_FILE_MACHINE_UNKNOWN);
  FreeLibrary(kernel32);
}

#if !defined(_WIN32)

// --- per configured machine -------------------------------------------------------

struct Reported {
  // Becomes the end of the test's name, so it must be unique within the table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* patch;  // merged over the default machine
  // What GetVersionExA must report, which can differ from the machine's true version.
  DWORD major, minor, build;
  const char* csd;
  WORD sp_major, sp_minor;
  // 1 is a workstation, 3 a server.
  BYTE product_type;
};

// Joins the machine fixture with a table row, so the test body can call both configure() and
// GetParam().
class ReportedVersion : public VersionTest, public ::testing::WithParamInterface<Reported> {};

TEST_P(ReportedVersion, FillsBothRecords) {
  const Reported& r = GetParam();
  // An empty patch, "{}", leaves the default machine as it is.
  configure(nlohmann::json::parse(r.patch));
  OSVERSIONINFOEXA ex;
  // Filled with 0xCC rather than zeros, since many rows expect 0 and a field left unwritten would
  // otherwise pass.
  std::memset(&ex, 0xCC, sizeof ex);
  ex.dwOSVersionInfoSize = sizeof ex;
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex)));
  EXPECT_EQ(ex.dwMajorVersion, r.major);
  EXPECT_EQ(ex.dwMinorVersion, r.minor);
  EXPECT_EQ(ex.dwBuildNumber, r.build);
  EXPECT_EQ(ex.dwPlatformId, 2u);
  EXPECT_STREQ(ex.szCSDVersion, r.csd);
  EXPECT_EQ(ex.wServicePackMajor, r.sp_major);
  EXPECT_EQ(ex.wServicePackMinor, r.sp_minor);
  EXPECT_EQ(ex.wProductType, r.product_type);

  // The plain record is filled up to its own size and no further.
  unsigned char raw[sizeof(OSVERSIONINFOEXA)];
  // The buffer has room for the extended record but claims the plain size, so bytes 148 to 155
  // must keep their 0xCC. An overrun shows there without harming other memory.
  std::memset(raw, 0xCC, sizeof raw);
  auto* plain = reinterpret_cast<OSVERSIONINFOA*>(raw);
  plain->dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  ASSERT_TRUE(GetVersionExA(plain));
  EXPECT_EQ(plain->dwMajorVersion, r.major);
  EXPECT_STREQ(plain->szCSDVersion, r.csd);
  for (std::size_t i = sizeof(OSVERSIONINFOA); i < sizeof raw; ++i) EXPECT_EQ(raw[i], 0xCC) << i;
}

// Rows that name only a build keep 10.0 from the default machine. The 8.1 row sets true_minor to 3
// and still expects minor 2, because GetVersionExA must not let the true version through.
INSTANTIATE_TEST_SUITE_P(Machines, ReportedVersion, ::testing::Values(
    Reported{"default_windows_10", "{}", 10, 0, 19045, "", 0, 0, 1},
    Reported{"windows_7_sp1",
             R"({"windows":{"major":6,"minor":1,"build":7601,"csd_version":"Service Pack 1","service_pack_major":1}})",
             6, 1, 7601, "Service Pack 1", 1, 0, 1},
    Reported{"windows_8_1_reported_as_8", R"({"windows":{"major":6,"minor":2,"build":9200,"true_minor":3}})", 6, 2,
             9200, "", 0, 0, 1},
    Reported{"windows_11", R"({"windows":{"build":22631}})", 10, 0, 22631, "", 0, 0, 1},
    Reported{"server_2022", R"({"windows":{"build":20348,"product_type":3}})", 10, 0, 20348, "", 0, 0, 3}),
    [](const ::testing::TestParamInfo<Reported>& i) { return std::string(i.param.name); });

TEST_F(VersionTest, ConfiguredFailures) {
  const struct {
    const char* mode;
    // In "extended" mode only the 156-byte record is refused, so a program that falls back to the
    // plain one still gets an answer. In "always" mode that fallback fails as well.
    bool extended_ok, plain_ok;
  } cases[] = {{"never", true, true}, {"extended", false, true}, {"always", false, false}};
  for (const auto& c : cases) {
    configure({{"windows", {{"get_version_ex_fails", c.mode}}}});
    OSVERSIONINFOEXA ex;
    std::memset(&ex, 0, sizeof ex);
    ex.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
    SetLastError(0);
    EXPECT_EQ(GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex)) != FALSE, c.extended_ok) << c.mode;
    if (!c.extended_ok) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << c.mode;
    }
    // The same buffer serves for both calls; the size field alone selects the record, and it has
    // to be set again before the second call.
    ex.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    EXPECT_EQ(GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex)) != FALSE, c.plain_ok) << c.mode;
  }
}

// VerifyVersionInfoA answers from the true version, which a program without
// a compatibility manifest does not get from GetVersionExA.
struct Verify {
  const char* name;
  const char* machine;  // patch of "windows"
  // Selects the parts that are compared. A value whose bit is missing here has no influence on the
  // result.
  DWORD type_mask;
  // Conditions and values follow in the same order: major, minor, service pack major and minor,
  // build, product type. A condition of 0 adds nothing to the mask.
  BYTE major_c, minor_c, sp_major_c, sp_minor_c, build_c, product_c;
  DWORD major, minor, sp_major, sp_minor, build;
  BYTE product;
  bool expected;
};

// Each row gets its own test, so a failure names the rule that broke.
class VerifyVersion : public VersionTest, public ::testing::WithParamInterface<Verify> {};

TEST_P(VerifyVersion, Holds) {
  const Verify& v = GetParam();
  // The row holds only the inside of "windows", so it is wrapped here before the merge.
  configure({{"windows", nlohmann::json::parse(v.machine)}});
  // Built up from 0, since each call adds the three bits of its type to the mask it is given and
  // returns the sum.
  ULONGLONG mask = 0;
  mask = VerSetConditionMask(mask, VER_MAJORVERSION, v.major_c);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, v.minor_c);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, v.sp_major_c);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMINOR, v.sp_minor_c);
  mask = VerSetConditionMask(mask, VER_BUILDNUMBER, v.build_c);
  mask = VerSetConditionMask(mask, VER_PRODUCT_TYPE, v.product_c);
  OSVERSIONINFOEXA want;
  std::memset(&want, 0, sizeof want);
  want.dwOSVersionInfoSize = sizeof want;
  want.dwMajorVersion = v.major;
  want.dwMinorVersion = v.minor;
  want.wServicePackMajor = static_cast<WORD>(v.sp_major);
  want.wServicePackMinor = static_cast<WORD>(v.sp_minor);
  want.dwBuildNumber = v.build;
  want.wProductType = v.product;
  SetLastError(0);
  BOOL ok = VerifyVersionInfoA(&want, v.type_mask, mask);
  EXPECT_EQ(ok != FALSE, v.expected);
  // ERROR_OLD_WIN_VERSION shows that the comparison was made and did not hold. A badly formed
  // request would leave ERROR_BAD_ARGUMENTS.
  if (!ok) {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OLD_WIN_VERSION));
  }
}

// Short forms that keep each row of the table below readable as mask, six conditions, six values
// and the result.
constexpr DWORD MAJ = VER_MAJORVERSION, MIN = VER_MINORVERSION, SPMAJ = VER_SERVICEPACKMAJOR,
                SPMIN = VER_SERVICEPACKMINOR, BLD = VER_BUILDNUMBER, PROD = VER_PRODUCT_TYPE;
constexpr BYTE EQ = VER_EQUAL, GT = VER_GREATER, GE = VER_GREATER_EQUAL, LT = VER_LESS, LE = VER_LESS_EQUAL;

// Reports 6.2.9200 but is truly 6.3.9600, so a test for minor 3 and one for minor 2 give opposite
// answers.
const char* const win81_reported_as_8 = R"({"major":6,"minor":2,"build":9200,"true_minor":3,"true_build":9600})";
// Here the major version differs too: 6 reported, 10 true.
const char* const win10_reported_as_8 = R"({"major":6,"minor":2,"build":9200,"true_major":10,"true_minor":0,"true_build":19045})";
// No true_ keys, so the plain numbers also serve as the true version.
const char* const win7_sp1 = R"({"major":6,"minor":1,"build":7601,"service_pack_major":1})";

INSTANTIATE_TEST_SUITE_P(Cases, VerifyVersion, ::testing::Values(
    // The true version, not the reported one.
    Verify{"true_major_equal", win10_reported_as_8, MAJ, EQ, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, true},
    Verify{"reported_major_is_not_true", win10_reported_as_8, MAJ, EQ, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, false},
    // Minor alone, the major version of the record left 0.
    Verify{"true_minor_alone", win81_reported_as_8, MIN, 0, EQ, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, true},
    Verify{"reported_minor_alone", win81_reported_as_8, MIN, 0, EQ, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, false},
    // Major, minor and service pack compare as one number.
    Verify{"higher_major_decides", "{}", MAJ | MIN, GE, GE, 0, 0, 0, 0, 6, 3, 0, 0, 0, 0, true},
    Verify{"equal_major_minor_decides", win81_reported_as_8, MAJ | MIN, GE, GE, 0, 0, 0, 0, 6, 3, 0, 0, 0, 0, true},
    Verify{"equal_major_lower_minor", win7_sp1, MAJ | MIN, GE, GE, 0, 0, 0, 0, 6, 2, 0, 0, 0, 0, false},
    Verify{"service_pack_decides", win7_sp1, MAJ | MIN | SPMAJ, GE, GE, GE, 0, 0, 0, 6, 1, 1, 0, 0, 0, true},
    Verify{"service_pack_too_low", win7_sp1, MAJ | MIN | SPMAJ, GE, GE, GE, 0, 0, 0, 6, 1, 2, 0, 0, 0, false},
    Verify{"higher_minor_ignores_service_pack", win7_sp1, MAJ | MIN | SPMAJ, GE, GE, GE, 0, 0, 0, 6, 0, 9, 0, 0, 0,
           true},
    Verify{"greater_all_equal_fails", win7_sp1, MAJ | MIN, GT, GT, 0, 0, 0, 0, 6, 1, 0, 0, 0, 0, false},
    Verify{"greater_on_minor", win7_sp1, MAJ | MIN, GT, GT, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, true},
    Verify{"less_than_later_release", win7_sp1, MAJ | MIN, LT, LT, 0, 0, 0, 0, 6, 2, 0, 0, 0, 0, true},
    Verify{"less_equal_same_release", win7_sp1, MAJ | MIN | SPMAJ | SPMIN, LE, LE, LE, LE, 0, 0, 6, 1, 1, 0, 0, 0,
           true},
    // An equality test on major lets minor's own condition decide.
    Verify{"equal_major_then_minor_at_least", win7_sp1, MAJ | MIN, EQ, GE, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, true},
    Verify{"equal_major_fails_first", "{}", MAJ | MIN, EQ, GE, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, false},
    // A condition against the direction set above does not apply.
    Verify{"opposite_condition_below_ignored", win7_sp1, MAJ | MIN, GE, LT, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, true},
    // Other parts are tested each on its own.
    Verify{"build_at_least", "{}", BLD, 0, 0, 0, 0, GE, 0, 0, 0, 0, 0, 19041, 0, true},
    Verify{"build_windows_11", "{}", BLD, 0, 0, 0, 0, GE, 0, 0, 0, 0, 0, 22000, 0, false},
    Verify{"build_and_major", "{}", BLD | MAJ, GE, 0, 0, 0, GE, 0, 10, 0, 0, 0, 22000, 0, false},
    Verify{"workstation", "{}", PROD, 0, 0, 0, 0, 0, EQ, 0, 0, 0, 0, 0, VER_NT_WORKSTATION, true},
    Verify{"not_server", "{}", PROD, 0, 0, 0, 0, 0, EQ, 0, 0, 0, 0, 0, VER_NT_SERVER, false}),
    [](const ::testing::TestParamInfo<Verify>& i) { return std::string(i.param.name); });

// One pairing of machine and program, with the two values IsWow64Process2 must return for it.
struct Wow64 {
  const char* name;
  // Kept as JSON because a machine may be given by name or by number, as in the last row of the
  // table.
  nlohmann::json native, process;
  USHORT process_machine, native_machine;
};

class Wow64Machine : public VersionTest, public ::testing::WithParamInterface<Wow64> {};

TEST_P(Wow64Machine, ReportsConfiguredMachines) {
  const Wow64& w = GetParam();
  // Both settings change the answer of the running test program, which is itself never rebuilt or
  // restarted for a row.
  configure({{"machine", {{"native", w.native}, {"process", w.process}}}});
  // Neither the missing ".dll" nor the capital letter may keep the library from being found.
  HMODULE kernel32 = LoadLibraryA("Kernel32");
  ASSERT_NE(kernel32, nullptr);
  IsWow64Process2_fn is_wow64_process2 = bind_is_wow64_process2(kernel32);
  ASSERT_NE(is_wow64_process2, nullptr);
  // Neither value starts as 0, so an expected IMAGE_FILE_MACHINE_UNKNOWN must really have been
  // written.
  USHORT process = 0xFFFF, native = 0xFFFF;
  EXPECT_TRUE(is_wow64_process2(GetCurrentProcess(), &process, &native));
  EXPECT_EQ(process, w.process_machine);
  EXPECT_EQ(native, w.native_machine);
  FreeLibrary(kernel32);
}

// Only x86 programs on a 64-bit machine count as WOW64. An amd64 program on arm64 is emulated yet
// reports "unknown", just as a native one does, and only the native machine gives it away. The
// number 0x8664 must act exactly like the name "amd64".
INSTANTIATE_TEST_SUITE_P(Machines, Wow64Machine, ::testing::Values(
    Wow64{"x64_on_x64", "amd64", "amd64", IMAGE_FILE_MACHINE_UNKNOWN, IMAGE_FILE_MACHINE_AMD64},
    Wow64{"x86_on_x64", "amd64", "x86", IMAGE_FILE_MACHINE_I386, IMAGE_FILE_MACHINE_AMD64},
    Wow64{"arm64_native", "arm64", "arm64", IMAGE_FILE_MACHINE_UNKNOWN, IMAGE_FILE_MACHINE_ARM64},
    Wow64{"x64_emulated_on_arm64", "arm64", "amd64", IMAGE_FILE_MACHINE_UNKNOWN, IMAGE_FILE_MACHINE_ARM64},
    Wow64{"x86_on_arm64", "arm64", "x86", IMAGE_FILE_MACHINE_I386, IMAGE_FILE_MACHINE_ARM64},
    Wow64{"x86_native", "x86", "x86", IMAGE_FILE_MACHINE_UNKNOWN, IMAGE_FILE_MACHINE_I386},
    Wow64{"numeric_machine_type", 0x8664, "x86", IMAGE_FILE_MACHINE_I386, IMAGE_FILE_MACHINE_AMD64}),
    [](const ::testing::TestParamInfo<Wow64>& i) { return std::string(i.param.name); });

TEST_F(VersionTest, IsWow64Process2WantsTheCurrentProcess) {
  USHORT process = 0, native = 0;
  SetLastError(0);
  // An arbitrary value that is not the handle GetCurrentProcess() returns, so the call must refuse
  // it instead of answering for this process.
  EXPECT_FALSE(IsWow64Process2(reinterpret_cast<HANDLE>(0x1234), &process, &native));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

#endif

}  // namespace
