// shell32's export table.
#include <shellapi.h>
#include <shlobj.h>

#include "dlls/modules.h"

namespace emu {
// Gathers the four functions emulated for shell32.dll into one module table, each defined in its
// own source.
EMU_EXPORT_TABLE(shell32_module, "shell32.dll", true,
                 EMU_EXPORT(IsUserAnAdmin),
                 EMU_EXPORT(ShellExecuteExW),
                 EMU_EXPORT(SHCreateDirectoryExW),
                 EMU_EXPORT(CommandLineToArgvW));
}  // namespace emu
