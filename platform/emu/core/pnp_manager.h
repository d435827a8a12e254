// The Plug and Play manager of the emulated machine: the driver store, and
// driver installation on the devices of the tree. newdev, setupapi and
// cfgmgr32 answer from here.
//
// The driver store is part "driver_store" of the live state
// (core/live_state.h): one entry per staged package, published as
// %WINDIR%\INF\oemN.inf, its files under
// %WINDIR%\System32\DriverStore\FileRepository\<inf>_<arch>_<hash>\.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <winnt.h>

#include "core/setup_log.h"

namespace emu {

// Adds the package of the INF at `inf_path` (a Windows path) to the driver
// store, after the signature policy admits it (core/driver_signing.h). 0 and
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
