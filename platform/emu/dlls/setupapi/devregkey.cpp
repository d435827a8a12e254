// SetupDiOpenDevRegKey (setupapi): a device's driver key, whose values the
// device tree holds, opened as a registry key for advapi32.
#include <string>

#include <setupapi.h>

#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/pnp/device_tree.h"
#include "dlls/advapi32/configured_keys.h"
#include "dlls/setupapi/devinfo.h"

namespace {
// Opens a device's global driver key from the values configured for it. The handle and record are
// first resolved to a tree position, then scope and key type are checked, and the key's path and
// values go to open_configured_key. Failures return INVALID_HANDLE_VALUE rather than null, so
// callers must compare against that.
HKEY failed() { return reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE); }
}  // namespace

extern "C" HKEY WINAPI SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope,
                                            DWORD HwProfile, DWORD KeyType, REGSAM samDesired) {
  (void)HwProfile;  // only used with configuration-specific keys
  (void)samDesired;
  auto set = emu::find_device_info_set(DeviceInfoSet);
  if (!set) return failed();
  std::optional<std::size_t> device = emu::find_member(*set, DeviceInfoData);
  if (!device) return failed();
  if (Scope != DICS_FLAG_GLOBAL && Scope != DICS_FLAG_CONFIGSPECIFIC) {
    SetLastError(ERROR_INVALID_FLAGS);
    return failed();
  }
  if (KeyType != DIREG_DEV && KeyType != DIREG_DRV) {
    SetLastError(ERROR_INVALID_FLAGS);
    return failed();
  }
  if (Scope != DICS_FLAG_GLOBAL || KeyType != DIREG_DRV) {
    EMU_NOT_IMPLEMENTED("setupapi", "keys other than the global driver key");
    return failed();
  }
  if (emu::faulted<"SetupDiOpenDevRegKey">()) return failed();
  std::optional<nlohmann::json> key = emu::device_driver_key(*device);
  if (!key) {
    SetLastError(ERROR_KEY_DOES_NOT_EXIST);
    return failed();
  }
  std::string where = "/devices/" + std::to_string(*device) + "/driver_key/values";
  std::string path = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\" + key->at("name").get<std::string>();
  nlohmann::json values = key->contains("values") ? key->at("values") : nlohmann::json::object();
  return emu::open_configured_key(std::move(path), std::move(values), std::move(where));
}
