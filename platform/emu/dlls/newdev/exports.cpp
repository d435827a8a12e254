// newdev's export table.
#include <newdev.h>

#include "dlls/modules.h"

namespace emu {
EMU_EXPORT_TABLE(newdev_module, "newdev.dll", false,
                 EMU_EXPORT(DiUninstallDevice),
                 EMU_EXPORT(UpdateDriverForPlugAndPlayDevicesW));
}  // namespace emu
