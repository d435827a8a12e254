// What the installer program makes of a failed installation call: every
// code the system calls are known to leave, through the installation flow,
// and the text of any other code.
#include <string>
#include <vector>

#include "installer/install_error.h"
#include "installer/install_flow.h"
#include "installer/system_dlls.h"
#include "libtarn/libtarn.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/wine.h"
#include "tests/unit/installer_test_support.h"

namespace {

using installer_test::code;
using installer_test::message;
using installer_test::pipe_peer;
using installer_test::print;

const char* const package_inf = "C:\\pkg\\usb_device.inf";
const char* const device_hwid = "USB\\VID_1234&PID_5678";

class InstallErrorTest : public tarn_test::MachineTest {};

TEST_F(InstallErrorTest, AnUnknownCodeIsSentWithItsSystemText) {
  pipe_peer peer;
  EXPECT_EQ(map_install_error(0x12345678, package_inf), TARN_ERR_OTHER);
  std::vector<message> sent = peer.finish();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], print("Unhandled error 0x12345678 (305419896)"));
  // Looked up as 0x80075678, which has no text.
  EXPECT_EQ(sent[1], print("Windows error code 2147964536 (FormatMessage error code 317)"));
}

TEST_F(InstallErrorTest, ASystemTextIsSentAsItIs) {
  pipe_peer peer;
  // ERROR_BAD_EXE_FORMAT's text holds an insert, which stays as it is.
  EXPECT_EQ(map_install_error(193, package_inf), TARN_ERR_OTHER);
  std::vector<message> sent = peer.finish();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], print("Unhandled error 0xC1 (193)"));
  if (WINE_DIFFERS("Wine words the system texts its own way"))
    EXPECT_EQ(sent[1], print("[193] Bad EXE format for %1."));
  else
    EXPECT_EQ(sent[1], print("[193] %1 is not a valid Win32 application."));
}

TEST_F(InstallErrorTest, TextsOfWindowsCodesAndOfTheLastError) {
  const bool wine = WINE_DIFFERS("Wine words the system texts its own way");
  EXPECT_STREQ(win_error_text(ERROR_ACCESS_DENIED), wine ? "[5] Access denied." : "[5] Access is denied.");
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_STREQ(win_error_text(0), wine ? "[2] File not found." : "[2] The system cannot find the file specified.");
}

// A restore's failure is sent with the system's text, never with an
// installation's ("A more recent driver was found ...", or a success).
TEST_F(InstallErrorTest, ARestoreFailureIsSentWithTheSystemText) {
  const struct {
    DWORD code;
    int status;
  } cases[] = {{ERROR_ACCESS_DENIED, TARN_ERR_NEEDS_ADMIN},
               {ERROR_NO_MORE_ITEMS, TARN_ERR_OTHER},
               {ERROR_ALREADY_EXISTS, TARN_ERR_OTHER},
               {ERROR_FILE_NOT_FOUND, TARN_ERR_OTHER},
               {3010, TARN_ERR_OTHER}};  // ERROR_SUCCESS_REBOOT_REQUIRED
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string text = win_error_text(c.code);
    pipe_peer peer;
    EXPECT_EQ(map_restore_error("remove oem1.inf", c.code), c.status);
    EXPECT_EQ(peer.finish(), std::vector<message>{print("could not remove oem1.inf: " + text)});
  }
}

#if !defined(_WIN32)
// The signer errors of the machine's policy that no row names are sent with
// the system's text.
TEST_F(InstallErrorTest, SignerErrorsAreSentWithTheirSystemTexts) {
  const struct {
    DWORD code;
    const char* first;
    const char* text;
  } cases[] = {
      {0x800B0101, "Unhandled error 0x800B0101 (-2146762495)",
       "[2148204801] A required certificate is not within its validity period when verifying against the current "
       "system clock or the timestamp in the signed file."},
      {0x800B0110, "Unhandled error 0x800B0110 (-2146762480)",
       "[2148204816] The certificate is not valid for the requested usage."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    pipe_peer peer;
    EXPECT_EQ(map_install_error(c.code, package_inf), TARN_ERR_OTHER);
    EXPECT_EQ(peer.finish(), (std::vector<message>{print(c.first), print(c.text)}));
  }
}

struct row {
  DWORD code;
  std::vector<std::string> messages;
  int status;
};

std::string not_found(const char* path) {
  return std::string("The system can not find the file or path specified (") + path + ").";
}

// Host only: the errors are injected into the emulated system calls.
TEST_F(InstallErrorTest, EveryKnownCodeOfTheInstallationCall) {
  const std::string syntax = "The syntax of the INF file is invalid.";
  const std::string section = "A section of the INF file has a problem.";
  const std::string untrusted = "This version of Windows is refusing to trust the installed certificate.";
  const std::string update = "The \"Windows Update\" service is disabled. Please enable that service.";
  const std::string cancelled = "Invalid CAT file signature or operation cancelled by user.";
  const row rows[] = {
      {2, {not_found(package_inf)}, TARN_ERR_NOT_FOUND},
      {3, {not_found(package_inf)}, TARN_ERR_NOT_FOUND},
      {110, {not_found(package_inf)}, TARN_ERR_NOT_FOUND},
      {5, {"This process needs to be run with administrative privileges."}, TARN_ERR_NEEDS_ADMIN},
      {13, {syntax}, TARN_ERR_INF_SYNTAX},
      {87, {std::string("Invalid path or hardware ID (") + package_inf + ")."}, TARN_ERR_INVALID_PARAM},
      {183, {"This driver already exists."}, TARN_ERR_EXISTS},
      {259, {"A more recent driver was found (force option required)."}, TARN_ERR_EXISTS},
      {0x109, {untrusted}, TARN_ERR_NOT_SUPPORTED},
      {0x800B0109, {untrusted}, TARN_ERR_NOT_SUPPORTED},
      {1058, {update}, TARN_ERR_OTHER},
      {1459, {"The driver installation requires an interactive window."}, TARN_ERR_OTHER},
      {1460, {"The driver installation timed out"}, TARN_ERR_TIMEOUT},
      {3010, {"The driver was installed successfully, but a reboot is required."}, 0},
      {0x00240006, {"This driver is already installed."}, 0},
      {0x800F0217, {section}, TARN_ERR_INF_SYNTAX},
      {0x800F0219, {section}, TARN_ERR_INF_SYNTAX},
      {0x800F0233, {syntax}, TARN_ERR_INF_SYNTAX},
      {0x8024002E, {update}, TARN_ERR_OTHER},
      {0xE0000003, {syntax}, TARN_ERR_INF_SYNTAX},
      {0xE0000100, {syntax}, TARN_ERR_INF_SYNTAX},
      {0xE0000203, {"The driver is not compatible with this version of Windows."}, TARN_ERR_NOT_SUPPORTED},
      {0xE000020B, {"Device was not detected (Copying driver files for next time device is plugged in)."}, 0},
      {0xE0000217, {section}, TARN_ERR_INF_SYNTAX},
      {0xE000022F,
       {"Your system policy has been modified from Windows defaults, and",
        "is set to reject unsigned drivers. You must revert the driver",
        "installation policy to default if you want to install this driver."},
       TARN_ERR_UNSIGNED},
      {0xE0000234, {"A driver component being installed does not match this platform's architecture."},
       TARN_ERR_NOT_SUPPORTED},
      {0xE0000235, {"Attempted to use a 32 bit installer on a 64 bit machine."}, TARN_ERR_WOW64},
      {0xE000023F, {cancelled}, TARN_ERR_USER_CANCEL},
      {0xE0000243, {untrusted}, TARN_ERR_NOT_SUPPORTED},
      {0xE0000246, {"Another system installer is running. Please wait for that installer to complete."},
       TARN_ERR_PENDING_INSTALLATION},
      {0xE0000247, {cancelled}, TARN_ERR_USER_CANCEL},
      {0xE000024B, {"Unable to locate the file hashes in the CAT file."}, TARN_ERR_NOT_FOUND},
      {0xE0000304, {"Unable to locate the CAT file"}, TARN_ERR_CAT_MISSING},
  };
  ASSERT_TRUE(init_dlls());
  for (const row& r : rows) {
    SCOPED_TRACE(r.code);
    // Staging, where a code lets it happen, fails for want of the file.
    configure({{"faults", {{"UpdateDriverForPlugAndPlayDevicesW", r.code}, {"SetupCopyOEMInfW", 2}}}});
    pipe_peer peer;
    int status = install_or_stage(nullptr, device_hwid, package_inf);
    std::vector<message> expected = {code(PIPE_MSG_TIMEOUT_INFINITE),
                                     print(std::string("Installing driver for ") + device_hwid + " - please wait...")};
    for (const std::string& m : r.messages) expected.push_back(print(m));
    if (r.status == 0) {
      expected.push_back(print("Copying inf file (for the next time device is plugged) - please wait..."));
      expected.push_back(print(not_found(package_inf)));
    }
    expected.push_back(code(PIPE_MSG_TIMEOUT_FINITE));
    EXPECT_EQ(peer.finish(), expected);
    EXPECT_EQ(status, r.status == 0 ? TARN_ERR_NOT_FOUND : r.status);
  }
  release_dlls();
}
#endif

}  // namespace
