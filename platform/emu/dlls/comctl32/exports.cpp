// comctl32's export table.
#include <commctrl.h>

#include "dlls/modules.h"

namespace emu {
EMU_EXPORT_TABLE(comctl32_module, "comctl32.dll", true,
                 EMU_EXPORT(InitCommonControlsEx));
}  // namespace emu
