// setupapi's export table.
#include <cfgmgr32.h>
#include <setupapi.h>

#include "dlls/modules.h"

namespace emu {
EMU_EXPORT_TABLE(setupapi_module, "setupapi.dll", true,
                 EMU_EXPORT(CMP_WaitNoPendingInstallEvents),
                 EMU_EXPORT(SetupCopyOEMInfW),
                 EMU_EXPORT(SetupDiDestroyDeviceInfoList),
                 EMU_EXPORT(SetupDiEnumDeviceInfo),
                 EMU_EXPORT(SetupDiGetClassDevsA),
                 EMU_EXPORT(SetupDiGetDevicePropertyW),
                 EMU_EXPORT(SetupDiGetDeviceRegistryPropertyA),
                 EMU_EXPORT(SetupDiGetDeviceRegistryPropertyW),
                 EMU_EXPORT(SetupDiOpenDevRegKey),
                 EMU_EXPORT(SetupDiSetDeviceRegistryPropertyA),
                 EMU_EXPORT(SetupUninstallOEMInfW));
}  // namespace emu
