// user32's export table.
#include <winuser.h>

#include "core/modules.h"

namespace emu {
// Lists the three functions that this table offers under the name user32.dll.
EMU_EXPORT_TABLE(user32_module, "user32.dll", true,
                 EMU_EXPORT(FindWindowA),
                 EMU_EXPORT(MessageBoxA),
                 EMU_EXPORT(wsprintfA));
}  // namespace emu
