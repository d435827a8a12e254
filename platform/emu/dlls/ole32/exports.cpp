// ole32's export table.
#include <objbase.h>

#include "dlls/modules.h"

namespace emu {
// Gathers ole32's GUID and COM entry points, defined in guid.cpp and com.cpp, under one module
// name.
EMU_EXPORT_TABLE(ole32_module, "ole32.dll", true,
                 EMU_EXPORT(CoCreateGuid),
                 EMU_EXPORT(CoCreateInstance),
                 EMU_EXPORT(CoInitializeEx),
                 EMU_EXPORT(CoUninitialize),
                 EMU_EXPORT(StringFromGUID2));
}  // namespace emu
