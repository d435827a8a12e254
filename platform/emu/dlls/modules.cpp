// The emulated system DLLs.
#include "dlls/modules.h"

namespace emu {
extern const ModuleDef kernel32_module;
extern const ModuleDef user32_module;
extern const ModuleDef shell32_module;
extern const ModuleDef advapi32_module;
extern const ModuleDef version_module;
extern const ModuleDef msvcrt_module;
extern const ModuleDef setupapi_module;
extern const ModuleDef cfgmgr32_module;
extern const ModuleDef crypt32_module;
extern const ModuleDef wintrust_module;
extern const ModuleDef mssign32_module;
extern const ModuleDef ntdll_module;
extern const ModuleDef ole32_module;
extern const ModuleDef gdi32_module;
extern const ModuleDef comctl32_module;
extern const ModuleDef newdev_module;

namespace {
const ModuleDef* const modules[] = {
    &kernel32_module,
    &user32_module,
    &shell32_module,
    &advapi32_module,
    &version_module,
    &msvcrt_module,
    &setupapi_module,
    &cfgmgr32_module,
    &crypt32_module,
    &wintrust_module,
    &mssign32_module,
    &ntdll_module,
    &ole32_module,
    &gdi32_module,
    &comctl32_module,
    &newdev_module,
};
}  // namespace

// The table has no null terminator, so callers must stop at *count; it is static and not theirs to
// free.
const ModuleDef* const* all_modules(std::size_t* count) {
  *count = sizeof(modules) / sizeof(modules[0]);
  return modules;
}

}  // namespace emu
