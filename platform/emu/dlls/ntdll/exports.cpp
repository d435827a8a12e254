// ntdll's export table.
#include <windows.h>
#include <winternl.h>

#include "dlls/modules.h"

namespace emu {
EMU_EXPORT_TABLE(ntdll_module, "ntdll.dll", true,
                 EMU_EXPORT(NtQuerySystemInformation));
}  // namespace emu
