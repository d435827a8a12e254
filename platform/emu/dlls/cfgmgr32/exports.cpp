// cfgmgr32's export table. setupapi imports cfgmgr32, so a program that
// links setupapi has it loaded from the start.
#include <cfgmgr32.h>

#include "dlls/modules.h"

namespace emu {
EMU_EXPORT_TABLE(cfgmgr32_module, "cfgmgr32.dll", true,
                 EMU_EXPORT(CM_Get_DevNode_Status),
                 EMU_EXPORT(CM_Get_Device_IDA),
                 EMU_EXPORT(CM_Locate_DevNodeA),
                 EMU_EXPORT(CM_Reenumerate_DevNode));
}  // namespace emu
