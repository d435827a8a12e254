// The Plug and Play manager of the emulated machine: the driver store, and
// driver installation on the devices of the tree. newdev, setupapi and
// cfgmgr32 answer from here.
//
// The driver store is part "driver_store" of the live state
// (core/machine/live_state.h): one entry per staged package, published as
// %WINDIR%\INF\oemN.inf, its files under
// %WINDIR%\System32\DriverStore\FileRepository\<inf>_<arch>_<hash>\.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <winnt.h>

#include "core/pnp/inf_file.h"
#include "core/pnp/setup_log.h"

namespace emu {

// Adds the package of the INF at `inf_path` (a Windows path) to the driver
// store, after the signature policy admits it (core/pnp/driver_signing.h). 0 and
// the published name ("oem3.inf") or the Windows error. The same package
// again gives the name it has.
DWORD stage_driver_package(const std::u16string& inf_path, SetupLogSection& log, std::string* published_name);

// Installs the package of `inf_path` on every present device that has
// `hardware_id` among its IDs (newdev's driver update). 0 or the error.
DWORD update_driver_for_devices(const std::u16string& hardware_id, const std::u16string& inf_path, bool force,
                                SetupLogSection& log);

// Installs staged packages on the devices of `devices` (tree positions) that
// are present and have no driver or are flagged CONFIGFLAG_REINSTALL, each
// in a section of its own.
void retry_installations(const std::vector<std::size_t>& devices);

}  // namespace emu

namespace emu {

// Windows' own choice of driver for a device found anew: of the drivers in
// the store and the inbox drivers (core/pnp/inbox_drivers.h), one for a hardware
// ID beats one for a compatible ID, an earlier ID of the device's list a
// later one, a signed package an unsigned one (inbox drivers and, on Windows
// 10, every package in the store are signed), then the newer date, then the
// higher version. False when none has a driver for the device.
struct ChosenDriver {
  InfDriver driver;
  std::string inf;  // the published or inbox INF's name
};
bool best_driver(std::size_t device, ChosenDriver* chosen);

// DiUninstallDevice: the device node goes, with its driver and the
// properties its driver gave it; the device itself is still plugged in, so
// the next scan of the tree (rediscover_devices) finds it anew.
void uninstall_device(std::size_t device);

// A scan for hardware changes: the uninstalled devices still plugged in come
// back, each with its best driver (installed in a section of the setup log of
// its own), or driverless when there is none.
void rediscover_devices();

// SetupUninstallOEMInf: removes the published package `name` ("oem3.inf")
// from the store, with its folder and published INF. ERROR_FILE_NOT_FOUND
// when the store has no such package; without `force`,
// ERROR_INF_IN_USE_BY_DEVICES while a present device's driver came from it.
DWORD uninstall_oem_inf(const std::string& name, bool force);

}  // namespace emu
