// UpdateDriverForPlugAndPlayDevicesW (newdev): installs an INF's driver on
// every present device with the hardware ID, through the machine's Plug and
// Play manager (core/pnp/pnp_manager.h).
#include <newdev.h>
#include <setupapi.h>

#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/pause_point.h"
#include "core/machine/text.h"
#include "core/pnp/device_tree.h"
#include "core/pnp/pnp_manager.h"
#include "core/pnp/setup_log.h"
#include "core/processes/elevation.h"

namespace {

// A 32-bit process on 64-bit Windows.
bool under_wow64() {
  USHORT process = 0, native = 0;
  // The process machine is IMAGE_FILE_MACHINE_UNKNOWN for a process that does not run under WOW64,
  // so another value marks a 32-bit one. A failed query counts as not WOW64.
  return IsWow64Process2(GetCurrentProcess(), &process, &native) && process != IMAGE_FILE_MACHINE_UNKNOWN;
}

// Whether a present device with the hardware ID, which the update installed
// on, asks for a restart.
bool restart_needed(const std::u16string& hardware_id) {
  std::string id = emu::to_utf8(hardware_id);
  for (std::size_t i = 0; i < emu::device_count(); ++i) {
    if (!emu::device_present(i) || !emu::device_needs_reboot(i)) continue;
    for (const std::string& own : emu::device_ids(i))
      if (emu::iequals(own, id)) return true;
  }
  return false;
}

}  // namespace

extern "C" BOOL WINAPI UpdateDriverForPlugAndPlayDevicesW(HWND hwndParent, LPCWSTR HardwareId, LPCWSTR FullInfPath,
                                                          DWORD InstallFlags, PBOOL bRebootRequired) {
  (void)hwndParent;
  emu::pause_point("UpdateDriverForPlugAndPlayDevicesW");
  if (emu::faulted<"UpdateDriverForPlugAndPlayDevicesW">()) return FALSE;
  if (InstallFlags & ~static_cast<DWORD>(INSTALLFLAG_BITS)) return emu::fail(ERROR_INVALID_FLAGS);
  if (!HardwareId || !*HardwareId || !FullInfPath || !*FullInfPath) return emu::fail(ERROR_INVALID_PARAMETER);
  if (!emu::process_elevated()) return emu::fail(ERROR_ACCESS_DENIED);
  if (under_wow64()) return emu::fail(ERROR_IN_WOW64);
  std::u16string id(HardwareId, emu::wide_length(HardwareId));
  std::u16string inf(FullInfPath, emu::wide_length(FullInfPath));
  emu::trace("newdev", "UpdateDriverForPlugAndPlayDevicesW(%s, %s, 0x%lx)", emu::to_utf8(id).c_str(),
             emu::to_utf8(inf).c_str(), static_cast<unsigned long>(InstallFlags));

  emu::SetupLogSection log("Device Install (UpdateDriverForPlugAndPlayDevices) - " + emu::to_utf8(id));
  DWORD error = emu::update_driver_for_devices(id, inf, InstallFlags & INSTALLFLAG_FORCE, log);
  emu::pause_point("UpdateDriverForPlugAndPlayDevicesW:end");
  log.finish(error);
  if (error) return emu::fail(error);
  bool restart = restart_needed(id);
  if (bRebootRequired) {
    *bRebootRequired = restart ? TRUE : FALSE;
  } else if (restart) {
    // Windows then asks for the restart itself; the emulation says so to
    // the caller instead (docs/emulated-machine.md).
    return emu::fail(ERROR_SUCCESS_REBOOT_REQUIRED);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
