// What --restore does: gives the device of -v, -p (and -i) back what it had
// before this tool, and says what it had and what it has now.
#pragma once

#include "cli/settings.h"

namespace cli {

// The library's result code, which is the process's exit code; `run_lock`,
// the result of the tool's run lock, refuses the restore when it is not 0.
int restore_device(settings& s, int run_lock);

// Whether the listed device already runs this tool's driver of
// `driver_type`: its service is the type's, and an installation of the tool
// recorded what the device had before it.
bool has_tools_driver(const tarn_device& listed, int driver_type);

// What an installation's result line adds when the device had the driver
// already (an installation is forced, so it installs again).
inline constexpr char installed_again_note[] = " (it already had this driver: installed again)";

}  // namespace cli
