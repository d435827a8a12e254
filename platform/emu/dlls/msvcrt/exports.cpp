// msvcrt's export table.
#include <io.h>

#include "dlls/modules.h"
#include "dlls/msvcrt/main_args.h"

namespace emu {
// Defines the table that ties four C run-time functions to the module name msvcrt.dll.
EMU_EXPORT_TABLE(msvcrt_module, "msvcrt.dll", true,
                 EMU_EXPORT(__wgetmainargs),
                 EMU_EXPORT(_close),
                 EMU_EXPORT(_fdopen),
                 EMU_EXPORT(_open_osfhandle));
}  // namespace emu
