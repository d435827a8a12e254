// gdi32's export table. The module is not loaded at start: the product loads
// it by name, and the configuration can remove it or single functions.
#include <wingdi.h>

#include "dlls/modules.h"

namespace emu {
EMU_EXPORT_TABLE(gdi32_module, "gdi32.dll", false,
                 EMU_EXPORT(CreateFontA),
                 EMU_EXPORT(CreateRectRgn),
                 EMU_EXPORT(DeleteObject),
                 EMU_EXPORT(GetBkMode),
                 EMU_EXPORT(GetObjectA),
                 EMU_EXPORT(GetStockObject),
                 EMU_EXPORT(SetBkMode));
}  // namespace emu
