// wintrust.dll's export table. Not loaded at start: the product loads it by name.
#include <windows.h>
#include <mscat.h>

#include "dlls/modules.h"

namespace emu {
EMU_EXPORT_TABLE(wintrust_module, "wintrust.dll", false,
                 EMU_EXPORT(CryptCATOpen),
                 EMU_EXPORT(CryptCATClose),
                 EMU_EXPORT(CryptCATPutCatAttrInfo),
                 EMU_EXPORT(CryptCATPutMemberInfo),
                 EMU_EXPORT(CryptCATPutAttrInfo),
                 EMU_EXPORT(CryptCATPersistStore),
                 EMU_EXPORT(CryptCATAdminAcquireContext),
                 EMU_EXPORT(CryptCATAdminReleaseContext),
                 EMU_EXPORT(CryptCATAdminCalcHashFromFileHandle));
}  // namespace emu
