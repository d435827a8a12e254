// tarn_is_driver_supported and get_version_info: availability by host
// architecture, the versions and dates read from the payload, the temporary
// copy, the cache, and the failures. The payload's version resources are
// also read straight from the table's bytes, so that under Wine the real
// version.dll shows that the payload files are real PE images.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libtarn/core/text.h"
#include "libtarn/libtarn.h"
#include "libtarn/package/driver_versions.h"
#include "libtarn/package/resource_table.h"
#include "tests/support/files.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/paths.h"

namespace {

namespace fs = std::filesystem;

using tarn_test::utf8;
using tarn_test::wide;

// A UTC time as a Windows file time (100 ns since 1601-01-01).
std::uint64_t file_time(int y, unsigned m, unsigned d, unsigned hh, unsigned mm, unsigned ss) {
  // January and February count as months of the year before, which puts the leap day at the end of
  // the shifted year.
  y -= m <= 2;  // days from the civil date (proleptic Gregorian)
  // Rounds down to a block of 400 years for negative years too: -1 becomes -400 / 400 = -1, where
  // plain division would give 0.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from 1 March. For 2 June, (153 * 3 + 2) / 5 = 92 days of March, April
  // and May, plus 2 - 1, gives 93.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 2 June 2012, era is 5 and yoe is 12, so doe = 4380 + 3 - 0 + 93 = 4476 and days = 730485 +
  // 4476 - 719468 = 15493, counted from 1 January 1970.
  const std::int64_t days = std::int64_t(era) * 146097 + doe - 719468;
  const std::int64_t unix_seconds = days * 86400 + hh * 3600 + mm * 60 + ss;
  // Moves the start from 1970 back to 1601, then turns seconds into units of 100 ns. The 64-bit
  // types are needed, as the product is far beyond 32 bits.
  return std::uint64_t(unix_seconds + 11644473600LL) * 10000000ULL;
}

// The four parts of a version in the order they are written, so {6, 1, 7600, 16385} stands for
// 6.1.7600.16385.
struct version {
  std::uint16_t a, b, c, d;
};

// Packs the first two parts as dwFileVersionMS does: 6.1 gives 0x00060001. The cast comes before
// the shift because a 16-bit value would otherwise be promoted to signed int.
DWORD ms(const version& v) { return (DWORD(v.a) << 16) | v.b; }
// The last two parts, as in dwFileVersionLS: 7600 and 16385 give 0x1DB04001.
DWORD ls(const version& v) { return (DWORD(v.c) << 16) | v.d; }

// The structure is made up of DWORDs alone and has no padding, so comparing its bytes compares its
// fields.
bool all_zero(const VS_FIXEDFILEINFO& r) {
  VS_FIXEDFILEINFO zero;
  std::memset(&zero, 0, sizeof zero);
  return std::memcmp(&r, &zero, sizeof r) == 0;
}

// Each test starts with an empty version cache and its own TEMP.
class VersionsTest : public tarn_test::MachineTest {
 protected:
  void SetUp() override {
    tarn_test::MachineTest::SetUp();
    // The cache is global and outlives a test. A record left in it would let get_version_info
    // answer without reading the payload, and the failure tests would not reach the code they aim
    // at.
    std::memset(payload_versions, 0, sizeof payload_versions);
#if defined(_WIN32)
    WCHAR saved[MAX_PATH * 2];
    DWORD n = GetEnvironmentVariableW(WIDE("TEMP"), saved, MAX_PATH * 2);
    // The call returns 0 for a variable that is not set and the size needed when the buffer is too
    // small. Only a length between these means that saved holds the value.
    had_temp_ = n > 0 && n < MAX_PATH * 2;
    if (had_temp_) saved_temp_ = saved;
#else
    // The emulated process environment is the host's: the test harness's
    // own TEMP (std::filesystem::temp_directory_path) must come back as it was.
    const char* host = std::getenv("TEMP");
    // A null pointer means that TEMP is not set, which is kept apart from an empty value so that
    // TearDown can choose between setting and removing it.
    had_temp_ = host != nullptr;
    if (host) host_temp_ = host;
#endif
    // Comes after the old value is saved, and sends each test's temporary copies to a directory
    // that can be listed afterwards.
    set_temp(temp.path());
  }
  void TearDown() override {
#if defined(_WIN32)
    // A null value removes the variable, which restores the state of a process that had no TEMP.
    SetEnvironmentVariableW(WIDE("TEMP"), had_temp_ ? saved_temp_.c_str() : nullptr);
#else
    SetEnvironmentVariableW(WIDE("TEMP"), WIDE("-"));  // forgets a removal, so the machine's default shows again
    if (had_temp_)
      ::setenv("TEMP", host_temp_.c_str(), 1);
    else
      ::unsetenv("TEMP");
#endif
    // Drops the records read during this test, so tests outside this fixture do not see them
    // either.
    std::memset(payload_versions, 0, sizeof payload_versions);
    tarn_test::MachineTest::TearDown();
  }

  // A failed assertion here returns from this function only; the calling test is marked as failed
  // but carries on.
  static void set_temp(const fs::path& p) { ASSERT_TRUE(SetEnvironmentVariableW(WIDE("TEMP"), wide(p).c_str())); }
  static void unset_temp() { ASSERT_TRUE(SetEnvironmentVariableW(WIDE("TEMP"), nullptr)); }

  // The order of a directory listing is not specified. The callers compare with an empty list or a
  // single name, where order does not matter.
  static std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(utf8(e.path().filename()));
    return names;
  }

  tarn_test::TempDir temp;

 private:
  bool had_temp_ = false;
  wstring_t saved_temp_;
  std::string host_temp_;
};

struct expected_version {
  int type;
  version v;
  std::uint64_t date;
};

const expected_version payload_drivers[] = {
    {TARN_DRIVER_WINUSB, {6, 1, 7600, 16385}, file_time(2012, 6, 2, 7, 35, 28)},
    {TARN_DRIVER_LIBUSB0, {1, 4, 0, 0}, file_time(2024, 2, 22, 4, 32, 50)},
    {TARN_DRIVER_LIBUSBK, {3, 1, 0, 0}, file_time(2026, 11, 28, 0, 27, 2)},
};

TEST_F(VersionsTest, PayloadVersionsAndDates) {
  for (const expected_version& e : payload_drivers) {
    VS_FIXEDFILEINFO record;
    std::memset(&record, 0xA5, sizeof record);  // cleared before the read
    testing::internal::CaptureStderr();
    EXPECT_EQ(tarn_is_driver_supported(e.type, &record), 1) << e.type;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << e.type;
    // 0xFEEF04BD is the fixed signature of VS_FIXEDFILEINFO, so it shows that a real record
    // replaced the 0xA5 fill.
    EXPECT_EQ(record.dwSignature, 0xFEEF04BDu) << e.type;
    EXPECT_EQ(record.dwFileVersionMS, ms(e.v)) << e.type;
    EXPECT_EQ(record.dwFileVersionLS, ls(e.v)) << e.type;
    // The 64-bit date is stored as two halves, the high one in dwFileDateMS and the low one in
    // dwFileDateLS.
    EXPECT_EQ(record.dwFileDateMS, DWORD(e.date >> 32)) << e.type;
    EXPECT_EQ(record.dwFileDateLS, DWORD(e.date & 0xFFFFFFFFu)) << e.type;
    // The cache is indexed by driver type and must hold the same record as the caller got, date
    // included.
    EXPECT_EQ(std::memcmp(&payload_versions[e.type], &record, sizeof record), 0) << e.type;
  }
  EXPECT_TRUE(names_in(temp.path()).empty());  // no temporary copy is left
}

// The copy has a name of its own: a user's file of the probe's name in TEMP
// is neither replaced nor removed.
TEST_F(VersionsTest, FileOfTheSameNameInTempIsLeftAlone) {
  std::ofstream(temp.path() / "libusb0.dll", std::ios::binary) << "not a library";
  VS_FIXEDFILEINFO record;
  EXPECT_EQ(get_version_info(TARN_DRIVER_LIBUSB0, &record), TARN_SUCCESS);
  EXPECT_EQ(record.dwFileVersionMS, ms({1, 4, 0, 0}));
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"libusb0.dll"});
  EXPECT_EQ(tarn_test::read_file(temp.path() / "libusb0.dll"), "not a library");
}

TEST_F(VersionsTest, WithoutTempTheTypeStaysAvailable) {
  unset_temp();
  VS_FIXEDFILEINFO record;
  std::memset(&record, 0xA5, sizeof record);
  testing::internal::CaptureStderr();
  // Availability does not depend on reading the version. The failed read costs a warning and
  // leaves the record zeroed, and the 0xA5 fill shows that the call did the zeroing.
  EXPECT_EQ(tarn_is_driver_supported(TARN_DRIVER_LIBUSB0, &record), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "libtarn:warning [get_version_info] Unable to use TEMP to extract file\n");
  EXPECT_TRUE(all_zero(record));
}

TEST_F(VersionsTest, CachedRecordIsReturnedWithoutTouchingTheDisk) {
  VS_FIXEDFILEINFO first;
  // This first call fills the cache for the type, which the second call then relies on.
  ASSERT_EQ(get_version_info(TARN_DRIVER_LIBUSBK, &first), TARN_SUCCESS);
  unset_temp();  // a second read from the disk would fail
  VS_FIXEDFILEINFO second;
  std::memset(&second, 0, sizeof second);
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_version_info(TARN_DRIVER_LIBUSBK, &second), TARN_SUCCESS);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
}

TEST_F(VersionsTest, RefusedArguments) {
  VS_FIXEDFILEINFO record;
  struct Case {
    int type;
    VS_FIXEDFILEINFO* info;
    int result;
  };
  // 7 and -1 lie outside the known types and must be refused before they can serve as an index
  // into the cache. The serial driver is a known type with nothing to read, so its result is "not
  // found" instead.
  const Case cases[] = {
      {TARN_DRIVER_CUSTOM, &record, TARN_ERR_INVALID_PARAM},
      {7, &record, TARN_ERR_INVALID_PARAM},
      {-1, &record, TARN_ERR_INVALID_PARAM},
      {TARN_DRIVER_WINUSB, nullptr, TARN_ERR_INVALID_PARAM},
      {TARN_DRIVER_USBSER, &record, TARN_ERR_NOT_FOUND},  // never probed: no file of that name
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_version_info(c.type, c.info), c.result) << c.type;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.type;
  }
}

TEST_F(VersionsTest, SerialDriverIsNeverProbed) {
  VS_FIXEDFILEINFO record;
  std::memset(&record, 0xA5, sizeof record);
  EXPECT_EQ(tarn_is_driver_supported(TARN_DRIVER_USBSER, &record), 1);
  EXPECT_EQ(record.dwSignature, 0xA5A5A5A5u);  // untouched
}

// A copy whose path would not fit is refused, never written under a cut name.
TEST_F(VersionsTest, TooLongTemporaryPathIsRefused) {
  // TEMP itself fits a directory (at most 247 characters); TEMP + "\\winusbcoinstaller2.dll" does not fit 259
  fs::path deep = temp.path() / std::string(245 - 1 - utf8(temp.path()).size(), 'd');
  // TEMP comes to 245 characters, and the separator plus the 22 of the file name bring the copy's
  // path to 268. The directory is not created here, so its presence at the end shows that the call
  // made it.
  set_temp(deep);
  VS_FIXEDFILEINFO record;
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_version_info(TARN_DRIVER_WINUSB, &record), TARN_ERR_RESOURCE);
  std::string err = testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test. The path in the middle of the message is not compared.
  EXPECT_EQ(err.rfind("libtarn:warning [get_version_info] Failed to create file '", 0), 0u) << err;
  std::string reason = std::string("(") + windows_error_text(ERROR_FILENAME_EXCED_RANGE) + ")\n";
  EXPECT_EQ(err.substr(err.size() - reason.size()), reason) << err;
  ASSERT_TRUE(fs::is_directory(deep));  // TEMP itself was ensured
  EXPECT_TRUE(names_in(deep).empty());
}

// The payload's version resources, read with version.dll from copies of the
// table's bytes: under Wine this is Windows' own reader.
TEST_F(VersionsTest, PayloadFilesCarryTheirVersions) {
  struct Case {
    const char* subdir;
    const char* name;
    version v;
  };
  const Case cases[] = {
      {"x86", "WdfCoInstaller01011.dll", {1, 11, 9200, 16384}},
      {"amd64", "WdfCoInstaller01011.dll", {1, 11, 9200, 16384}},
      {"x86", "winusbcoinstaller2.dll", {6, 1, 7600, 16385}},
      {"amd64", "winusbcoinstaller2.dll", {6, 1, 7600, 16385}},
      {"x86", "install-filter.exe", {1, 4, 0, 0}},
      {"x86", "libusb0.dll", {1, 4, 0, 0}},
      {"x86", "libusb0.sys", {1, 4, 0, 0}},
      {"amd64", "libusb0.dll", {1, 4, 0, 0}},
      {"x86", "libusbK.sys", {3, 0, 7, 0}},
      {"x86", "libusbK.dll", {3, 1, 0, 0}},
  };
  HMODULE module = LoadLibraryA("Version");
  ASSERT_NE(module, nullptr);
  using size_fn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
  using info_fn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
  using query_fn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
  // The step through void (*)(void) avoids GCC's warning about casts between unlike function
  // types. The functions are looked up by name, so the test needs no import library for
  // version.dll.
  auto size_of = reinterpret_cast<size_fn>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, "GetFileVersionInfoSizeW")));
  auto info_of = reinterpret_cast<info_fn>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, "GetFileVersionInfoW")));
  auto query = reinterpret_cast<query_fn>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, "VerQueryValueW")));
  ASSERT_TRUE(size_of && info_of && query);
  for (const Case& c : cases) {
    const resource* entry = nullptr;
    // Directory and name together identify an entry, since libusb0.dll, for one, is present for
    // both x86 and amd64.
    for (const resource& r : resource_table)
      if (std::strcmp(r.subdir, c.subdir) == 0 && std::strcmp(r.name, c.name) == 0) entry = &r;
    ASSERT_NE(entry, nullptr) << c.name;
    // The directory becomes a prefix, as in x86_libusb0.dll, so copies with the same name do not
    // overwrite each other in TEMP.
    fs::path copy = temp.path() / (std::string(c.subdir) + "_" + c.name);
    {
      // The inner block closes the stream, so the whole image is on disk before its version is
      // read.
      std::ofstream out(copy, std::ios::binary);
      out.write(reinterpret_cast<const char*>(entry->data), static_cast<std::streamsize>(entry->size));
    }
    DWORD size = size_of(wide(copy).c_str(), nullptr);
    ASSERT_GT(size, 0u) << c.subdir << "\\" << c.name << ": error " << GetLastError();
    std::vector<BYTE> data(size);
    ASSERT_TRUE(info_of(wide(copy).c_str(), 0, size, data.data())) << c.name;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // A single backslash asks for the root block, the fixed version record. The pointer returned
    // points into data, which must stay alive and unchanged while fixed is used.
    ASSERT_TRUE(query(data.data(), WIDE("\\"), reinterpret_cast<LPVOID*>(&fixed), &length)) << c.name;
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu) << c.name;
    EXPECT_EQ(fixed->dwFileVersionMS, ms(c.v)) << c.subdir << "\\" << c.name;
    EXPECT_EQ(fixed->dwFileVersionLS, ls(c.v)) << c.subdir << "\\" << c.name;
  }
  FreeLibrary(module);
}

#if !defined(_WIN32)

TEST_F(VersionsTest, AvailabilityByArchitecture) {
  struct Case {
    const char* native;
    const char* process;
    int libusb0, libusbk;
  };
  // Only ARM64 tells the two libraries apart: libusb0 counts as available there and libusbK does
  // not.
  const Case cases[] = {{"amd64", "amd64", 1, 1}, {"x86", "x86", 1, 1}, {"arm64", "arm64", 1, 0}};
  for (const Case& c : cases) {
    configure({{"machine", {{"native", c.native}, {"process", c.process}}}});
    struct Expect {
      int type, available;
      const char* err;
    };
    // The custom type is unavailable without a message, whereas numbers outside the known types
    // also log an error.
    const Expect expects[] = {
        {TARN_DRIVER_WINUSB, 1, ""},
        {TARN_DRIVER_LIBUSB0, c.libusb0, ""},
        {TARN_DRIVER_LIBUSBK, c.libusbk, ""},
        {TARN_DRIVER_USBSER, 1, ""},
        {TARN_DRIVER_CUSTOM, 0, ""},
        {7, 0, "libtarn:error [tarn_is_driver_supported] Unknown driver type\n"},
        {-1, 0, "libtarn:error [tarn_is_driver_supported] Unknown driver type\n"},
    };
    for (const Expect& e : expects) {
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      // With a null record only the availability is asked for, so no version is read and no copy
      // reaches TEMP, as the end of the test confirms.
      EXPECT_EQ(tarn_is_driver_supported(e.type, nullptr), e.available) << c.native << " type " << e.type;
      EXPECT_EQ(testing::internal::GetCapturedStderr(), e.err) << c.native << " type " << e.type;
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.native << " type " << e.type;
    }
  }
  EXPECT_TRUE(names_in(temp.path()).empty());  // no record, no probe
}

// On ARM64 libusb-win32 counts as available although the payload holds x86
// and amd64 files only; its version is still read.
TEST_F(VersionsTest, Arm64ReadsTheLibusb0Version) {
  configure({{"machine", {{"native", "arm64"}, {"process", "arm64"}}}});
  VS_FIXEDFILEINFO record;
  EXPECT_EQ(tarn_is_driver_supported(TARN_DRIVER_LIBUSB0, &record), 1);
  EXPECT_EQ(record.dwFileVersionMS, ms({1, 4, 0, 0}));
  EXPECT_EQ(tarn_is_driver_supported(TARN_DRIVER_LIBUSBK, &record), 0);
  EXPECT_EQ(record.dwFileVersionMS, ms({3, 1, 0, 0}));  // read, though unavailable
}

TEST_F(VersionsTest, MissingVersionFunctions) {
  struct Case {
    nlohmann::json modules;
    const char* missing;
  };
  // The last case removes the whole DLL. The message then names VerQueryValueW, which shows that
  // this function is the first one looked up.
  const Case cases[] = {
      {{{"missing_functions", {{"version.dll", {"GetFileVersionInfoW"}}}}}, "GetFileVersionInfoW"},
      {{{"missing_functions", {{"version.dll", {"GetFileVersionInfoSizeW"}}}}}, "GetFileVersionInfoSizeW"},
      {{{"missing", {"version.dll"}}}, "VerQueryValueW"},
  };
  for (const Case& c : cases) {
    // Empties both lists before the case sets its own. The last case gives only "missing", so the
    // function named by the case before it would otherwise still be absent.
    configure({{"modules", {{"missing", nlohmann::json::array()}, {"missing_functions", nlohmann::json::object()}}}});
    configure({{"modules", c.modules}});
    VS_FIXEDFILEINFO record;
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_version_info(TARN_DRIVER_WINUSB, &record), TARN_ERR_RESOURCE) << c.missing;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("libtarn:error [get_version_info] Unable to locate ") + c.missing + "() in Version\n\n");
  }
  EXPECT_TRUE(names_in(temp.path()).empty());
}

TEST_F(VersionsTest, UnreadableVersionData) {
  // The failure comes after the copy has been written, so this test also covers removing the copy
  // on an early exit.
  configure({{"faults", {{"GetFileVersionInfoSizeW", ERROR_RESOURCE_DATA_NOT_FOUND}}}});
  VS_FIXEDFILEINFO record;
  std::memset(&record, 0xA5, sizeof record);
  testing::internal::CaptureStderr();
  EXPECT_EQ(tarn_is_driver_supported(TARN_DRIVER_WINUSB, &record), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "libtarn:warning [get_version_info] Unable to allocate buffer for version info\n");
  EXPECT_TRUE(all_zero(record));
  EXPECT_TRUE(names_in(temp.path()).empty());  // deleted on the way out as well
}

TEST_F(VersionsTest, DeletingTheCopyKeepsTheLastError) {
  // Both calls fail, the query first and the removal of the copy after it. The caller must see the
  // query's error, so the clean-up has to keep the earlier code.
  configure({{"faults", {{"VerQueryValueW", ERROR_RESOURCE_TYPE_NOT_FOUND}, {"DeleteFileW", ERROR_ACCESS_DENIED}}}});
  VS_FIXEDFILEINFO record;
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_version_info(TARN_DRIVER_WINUSB, &record), TARN_ERR_RESOURCE);
  // The text is not needed, but the capture has to be ended before another one can start.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

#endif

}  // namespace
