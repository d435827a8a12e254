// What --restore does: gives the device of -v, -p (and -i) back what it had
// before this tool, and says what it had and what it has now.
#pragma once

#include "cli/settings.h"

namespace cli {

// The library's result code, which is the process's exit code.
int restore_device(settings& s);

}  // namespace cli
