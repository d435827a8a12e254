// IsUserAnAdmin (shell32): whether this process runs elevated.
#include <shlobj.h>

#include "core/processes/elevation.h"

extern "C" BOOL WINAPI IsUserAnAdmin(void) { return emu::process_elevated() ? TRUE : FALSE; }
