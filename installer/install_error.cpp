#include "installer/install_error.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/installer_pipe.h"
#include "tarn_error.h"

namespace {

// Windows, SetupAPI and Windows Update codes the system calls leave as last
// error, where not every SDK names them.
constexpr DWORD error_invalid_data = 13;
constexpr DWORD error_untrusted_certificate = 0x109;
// The signer does not chain to a trusted root (CERT_E_UNTRUSTEDROOT): what
// Windows 10 gives for a self-signed package whose certificate left the
// machine's Root store.
constexpr DWORD cert_untrusted_root = 0x800B0109;
constexpr DWORD error_service_disabled = 1058;
constexpr DWORD error_requires_interactive_windowstation = 1459;
constexpr DWORD error_success_reboot_required = 3010;
constexpr DWORD windows_update_already_installed = 0x00240006;
constexpr DWORD setupapi_hresult_0x217 = 0x800F0217;
constexpr DWORD setupapi_hresult_0x219 = 0x800F0219;
constexpr DWORD setupapi_hresult_0x233 = 0x800F0233;
constexpr DWORD windows_update_disabled = 0x8024002E;
constexpr DWORD setupapi_general_syntax = 0xE0000003;
constexpr DWORD setupapi_wrong_inf_style = 0xE0000100;
constexpr DWORD setupapi_no_driver_selected = 0xE0000203;
constexpr DWORD setupapi_no_such_devinst = 0xE000020B;
constexpr DWORD setupapi_bad_service_installsect = 0xE0000217;
constexpr DWORD setupapi_no_catalog_for_oem_inf = 0xE000022F;
constexpr DWORD setupapi_driver_nonnative = 0xE0000234;
constexpr DWORD setupapi_in_wow64 = 0xE0000235;
constexpr DWORD setupapi_no_authenticode_catalog = 0xE000023F;
constexpr DWORD setupapi_publisher_not_trusted = 0xE0000243;
constexpr DWORD setupapi_installer_not_ready = 0xE0000246;
constexpr DWORD setupapi_driver_store_add_failed = 0xE0000247;
constexpr DWORD setupapi_file_hash_not_in_catalog = 0xE000024B;
constexpr DWORD setupapi_cat_missing = 0xE0000304;

const char* const not_found_text = "The system can not find the file or path specified (%s).";
const char* const inf_syntax_text = "The syntax of the INF file is invalid.";
const char* const inf_section_text = "A section of the INF file has a problem.";
const char* const untrusted_text = "This version of Windows is refusing to trust the installed certificate.";
const char* const windows_update_text =
    "The \"Windows Update\" service is disabled. Please enable that service.";
const char* const cancelled_text = "Invalid CAT file signature or operation cancelled by user.";

struct install_error {
  DWORD code;
  int status;
  const char* messages[3];  // formats with the INF path as their one "%s", if any
};

const install_error install_errors[] = {
    {ERROR_FILE_NOT_FOUND, TARN_ERR_NOT_FOUND, {not_found_text}},
    {ERROR_PATH_NOT_FOUND, TARN_ERR_NOT_FOUND, {not_found_text}},
    {ERROR_OPEN_FAILED, TARN_ERR_NOT_FOUND, {not_found_text}},
    {ERROR_ACCESS_DENIED, TARN_ERR_NEEDS_ADMIN, {"This process needs to be run with administrative privileges."}},
    {error_invalid_data, TARN_ERR_INF_SYNTAX, {inf_syntax_text}},
    {ERROR_INVALID_PARAMETER, TARN_ERR_INVALID_PARAM, {"Invalid path or hardware ID (%s)."}},
    {ERROR_ALREADY_EXISTS, TARN_ERR_EXISTS, {"This driver already exists."}},
    {ERROR_NO_MORE_ITEMS, TARN_ERR_EXISTS, {"A more recent driver was found (force option required)."}},
    {error_untrusted_certificate, TARN_ERR_NOT_SUPPORTED, {untrusted_text}},
    {cert_untrusted_root, TARN_ERR_NOT_SUPPORTED, {untrusted_text}},
    {error_service_disabled, TARN_ERR_OTHER, {windows_update_text}},
    {error_requires_interactive_windowstation, TARN_ERR_OTHER,
     {"The driver installation requires an interactive window."}},
    {ERROR_TIMEOUT, TARN_ERR_TIMEOUT, {"The driver installation timed out"}},
    {error_success_reboot_required, 0, {"The driver was installed successfully, but a reboot is required."}},
    {windows_update_already_installed, 0, {"This driver is already installed."}},
    {setupapi_hresult_0x217, TARN_ERR_INF_SYNTAX, {inf_section_text}},
    {setupapi_hresult_0x219, TARN_ERR_INF_SYNTAX, {inf_section_text}},
    {setupapi_hresult_0x233, TARN_ERR_INF_SYNTAX, {inf_syntax_text}},
    {windows_update_disabled, TARN_ERR_OTHER, {windows_update_text}},
    {setupapi_general_syntax, TARN_ERR_INF_SYNTAX, {inf_syntax_text}},
    {setupapi_wrong_inf_style, TARN_ERR_INF_SYNTAX, {inf_syntax_text}},
    {setupapi_no_driver_selected, TARN_ERR_NOT_SUPPORTED,
     {"The driver is not compatible with this version of Windows."}},
    {setupapi_no_such_devinst, 0,
     {"Device was not detected (Copying driver files for next time device is plugged in)."}},
    {setupapi_bad_service_installsect, TARN_ERR_INF_SYNTAX, {inf_section_text}},
    {setupapi_no_catalog_for_oem_inf, TARN_ERR_UNSIGNED,
     {"Your system policy has been modified from Windows defaults, and",
      "is set to reject unsigned drivers. You must revert the driver",
      "installation policy to default if you want to install this driver."}},
    {setupapi_driver_nonnative, TARN_ERR_NOT_SUPPORTED,
     {"A driver component being installed does not match this platform's architecture."}},
    {setupapi_in_wow64, TARN_ERR_WOW64, {"Attempted to use a 32 bit installer on a 64 bit machine."}},
    {setupapi_no_authenticode_catalog, TARN_ERR_USER_CANCEL, {cancelled_text}},
    {setupapi_publisher_not_trusted, TARN_ERR_NOT_SUPPORTED, {untrusted_text}},
    {setupapi_installer_not_ready, TARN_ERR_PENDING_INSTALLATION,
     {"Another system installer is running. Please wait for that installer to complete."}},
    {setupapi_driver_store_add_failed, TARN_ERR_USER_CANCEL, {cancelled_text}},
    {setupapi_file_hash_not_in_catalog, TARN_ERR_NOT_FOUND, {"Unable to locate the file hashes in the CAT file."}},
    {setupapi_cat_missing, TARN_ERR_CAT_MISSING, {"Unable to locate the CAT file"}},
};

// Where FormatMessage looks a code up: Windows codes as HRESULTs of the
// Win32 facility, SetupAPI's 0xE0000000 range as HRESULTs of its own.
DWORD message_table_code(DWORD code) {
  if (code != 0 && (code & 0xE0000000) == 0) return 0x80070000 | (code & 0xFFFF);
  if ((code & 0xE0000000) == 0xE0000000) return 0x800F0000 | (code & 0xFFFF);
  return code;
}

}  // namespace

int map_install_error(DWORD code, const char* inf_path) {
  for (const install_error& row : install_errors) {
    if (row.code != code) continue;
    for (const char* message : row.messages) {
      if (!message) break;
      std::string text = message;
      std::size_t at = text.find("%s");
      if (at != std::string::npos) text.replace(at, 2, inf_path ? inf_path : "");
      pipe_log("%s", text.c_str());
    }
    return row.status;
  }
  pipe_log("Unhandled error 0x%X (%d)", static_cast<unsigned>(code), static_cast<int>(code));
  // The text of this code: 0 would otherwise name whatever error came last.
  SetLastError(code);
  pipe_log("%s", win_error_text(code));
  return TARN_ERR_OTHER;
}

int map_restore_error(const char* what, DWORD code) {
  pipe_log("could not %s: %s", what, win_error_text(code));
  return code == ERROR_ACCESS_DENIED ? TARN_ERR_NEEDS_ADMIN : TARN_ERR_OTHER;
}

const char* win_error_text(DWORD code) {
  static char text[256];
  if (code == 0) code = GetLastError();
  int prefix = std::snprintf(text, sizeof(text), "[%u] ", static_cast<unsigned>(code));
  DWORD lookup = message_table_code(code);
  SetLastError(0);  // so that a lookup that fails without a reason is told apart
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, lookup,
                                MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text + prefix,
                                static_cast<DWORD>(sizeof(text) - prefix), nullptr);
  if (length == 0) {
    DWORD lookup_error = GetLastError();
    if (lookup_error != 0)
      std::snprintf(text, sizeof(text), "Windows error code %u (FormatMessage error code %u)",
                    static_cast<unsigned>(lookup), static_cast<unsigned>(lookup_error));
    else
      std::snprintf(text, sizeof(text), "Unknown error code %u", static_cast<unsigned>(lookup));
    return text;
  }
  for (std::size_t end = std::strlen(text); end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n'); --end)
    text[end - 1] = '\0';
  return text;
}
