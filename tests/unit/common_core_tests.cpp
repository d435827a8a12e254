// The shared core below the library and the installer program: what each
// side sees of a missing function, the kept last error, the fixed-buffer
// conversions and the ASCII helpers.
#include <string>
#include <vector>

#include "common/dll.h"
#include "common/last_error.h"
#include "common/text.h"
#include "installer/system_dlls.h"
#include "tests/unit/installer_test_support.h"

namespace {

using installer_test::pipe_peer;

class CommonCore : public tarn_test::MachineTest {};

// The sink the caller gives receives the caller and the whole line; a
// binder without a sink stays silent.
TEST_F(CommonCore, AMissingFunctionGoesToTheCallersSink) {
  static std::vector<std::string> reported;
  reported.clear();
  system_dll kernel32("kernel32.dll", [](const char* caller, const char* text) {
    reported.push_back(std::string(caller) + "|" + text);
  });
  EXPECT_EQ(kernel32.resolve<void(void)>("TarnNoSuchFunction", "tarn_create_list"), nullptr);
  EXPECT_NE(DLL_RESOLVE(kernel32, GetCurrentProcessId, "caller"), nullptr);
  EXPECT_EQ(reported, std::vector<std::string>{"tarn_create_list|Unable to locate TarnNoSuchFunction() in kernel32.dll\n"});

  system_dll silent("kernel32.dll", nullptr);
  EXPECT_EQ(silent.resolve<void(void)>("TarnNoSuchFunction", "caller"), nullptr);
}

#if !defined(_WIN32)
// The installer program's binding sends a missing required function to the
// tool, in the library's words, and fails; an optional one is not reported.
TEST_F(CommonCore, TheInstallerSendsAMissingFunctionOverThePipe) {
  configure(nlohmann::json::parse(
      R"({"modules": {"missing_functions": {"newdev.dll": ["UpdateDriverForPlugAndPlayDevicesW", "DiUninstallDevice"]}}})"));
  pipe_peer peer;
  EXPECT_FALSE(init_dlls());
  EXPECT_EQ(pDiUninstallDevice, nullptr);
  release_dlls();
  EXPECT_EQ(peer.finish(), std::vector<installer_test::message>{
                               installer_test::print("Unable to locate UpdateDriverForPlugAndPlayDevicesW() in Newdev\n")});
}
#endif

TEST_F(CommonCore, TheKeeperRestoresTheErrorItHolds) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  {
    last_error_keeper keep;
    SetLastError(ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  {
    last_error_keeper keep;
    SetLastError(ERROR_ACCESS_DENIED);
    keep.save();
    SetLastError(ERROR_SUCCESS);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  {
    last_error_keeper keep;
    keep.set(ERROR_INSUFFICIENT_BUFFER);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// A text that does not fit gives 0 and the system's reason; one that fits
// gives its units with the terminator.
TEST_F(CommonCore, FixedBufferConversionsSayWhenTheTextDoesNotFit) {
  WCHAR wide[4];
  EXPECT_EQ(utf8_to_wide_buffer("abc", wide, 4), 4);
  EXPECT_EQ(wstring_t(wide), wstring_t(WIDE("abc")));
  SetLastError(0);
  EXPECT_EQ(utf8_to_wide_buffer("abcd", wide, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  char utf8[3];
  const WCHAR e_acute[] = {0x00E9, 0};
  EXPECT_EQ(wide_to_utf8_buffer(e_acute, utf8, sizeof utf8), 3);
  EXPECT_EQ(std::string(utf8), "\xC3\xA9");
  SetLastError(0);
  EXPECT_EQ(wide_to_utf8_buffer(e_acute, utf8, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  std::size_t units = 99;
  wide_ptr counted(utf8_to_wide_counted("ab\xC3\xA9zz", 4, &units));
  ASSERT_TRUE(counted);
  EXPECT_EQ(units, 3u);
  EXPECT_EQ(wstring_t(counted.get(), units), wstring_t(WIDE("ab")) + WCHAR(0x00E9));
  EXPECT_EQ(wide_to_utf8_string(WIDE("")), "");
}

TEST_F(CommonCore, AsciiHelpers) {
  struct row {
    const char* a;
    const char* b;
    bool equal;
  };
  for (const row& r : {row{"USBHUB3", "usbhub3", true}, row{"usbhub", "usbhub3", false}, row{"", "", true},
                       row{"\xC3\x89", "\xC3\xA9", false}}) {
    SCOPED_TRACE(r.a);
    EXPECT_EQ(equals_ignoring_case(r.a, r.b), r.equal);
  }
  EXPECT_EQ(ascii_lowered("Driver\\WinUSB.INF"), "driver\\winusb.inf");
  EXPECT_STREQ(last_path_component("C:\\pkg/sub\\usb_device.inf"), "usb_device.inf");
  EXPECT_STREQ(last_path_component("usb_device.inf"), "usb_device.inf");
  EXPECT_STREQ(last_path_component("C:\\pkg\\"), "");
}

}  // namespace
