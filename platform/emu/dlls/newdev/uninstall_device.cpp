// DiUninstallDevice (newdev): removes a device's node as Device Manager's
// "Uninstall device" does (core/pnp/pnp_manager.h); a scan for hardware changes
// then finds the device anew.
#include <newdev.h>

#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/pnp/device_tree.h"
#include "core/pnp/pnp_manager.h"
#include "core/processes/elevation.h"
#include "dlls/setupapi/devinfo.h"

extern "C" BOOL WINAPI DiUninstallDevice(HWND hwndParent, HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                         DWORD Flags, PBOOL NeedReboot) {
  (void)hwndParent;
  if (emu::faulted<"DiUninstallDevice">()) return FALSE;
  if (Flags) {
    SetLastError(ERROR_INVALID_FLAGS);
    return FALSE;
  }
  std::shared_ptr<emu::DeviceInfoSet> set = emu::find_device_info_set(DeviceInfoSet);
  if (!set) return FALSE;
  std::optional<std::size_t> device = emu::find_member(*set, DeviceInfoData);
  if (!device) return FALSE;
  if (!emu::process_elevated()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!emu::device_present(*device)) {
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return FALSE;
  }
  emu::trace("newdev", "DiUninstallDevice(%s)", emu::device_instance_id(*device).c_str());
  const bool reboot = emu::device_needs_reboot(*device);
  emu::uninstall_device(*device);
  if (NeedReboot) *NeedReboot = reboot ? TRUE : FALSE;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
