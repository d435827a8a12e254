// version.dll's export table. Not loaded at start: the product loads it by name.
#include <winver.h>

#include "dlls/modules.h"

namespace emu {
EMU_EXPORT_TABLE(version_module, "version.dll", false,
                 EMU_EXPORT(GetFileVersionInfoSizeW),
                 EMU_EXPORT(GetFileVersionInfoW),
                 EMU_EXPORT(VerQueryValueW));
}  // namespace emu
