// shell32's export table.
#include <shellapi.h>

#include "core/modules.h"

namespace emu {
EMU_EXPORT_TABLE(shell32_module, "shell32.dll", true,
                 EMU_EXPORT(ShellExecuteExW));
}  // namespace emu
