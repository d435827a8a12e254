// Emulated system modules: what LoadLibraryA and GetProcAddress serve.
// Each DLL folder defines its export table in its exports.cpp (with
// EMU_EXPORT_TABLE), and dlls/modules.cpp lists the tables; the machine
// configuration can remove a module or single functions of it.
#pragma once

#include <cstddef>

#include <winnt.h>

namespace emu {

struct Export {
  const char* name;
  FARPROC proc;
};

struct ModuleDef {
  const char* name;        // "kernel32.dll"
  const Export* exports;
  std::size_t export_count;
  bool loaded_at_start;    // imported by every program, so never unloaded
};

// Builds an Export entry from an extern "C" function.
template <class F>
constexpr Export make_export(const char* name, F* fn) {
  // Through void(*)(void), the one type GCC accepts any function pointer from.
  return Export{name, reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(fn))};
}

// All modules the emulation has (defined in dlls/modules.cpp).
const ModuleDef* const* all_modules(std::size_t* count);

// Sum of the load counts above each module's start-up count: 0 when every
// LoadLibrary has been matched by a FreeLibrary.
long extra_module_loads();

}  // namespace emu

#define EMU_EXPORT_TABLE(var, dll, at_start, ...)                              \
  static const ::emu::Export var##_exports[] = {__VA_ARGS__};                  \
  extern const ::emu::ModuleDef var;                                           \
  const ::emu::ModuleDef var = {dll, var##_exports,                            \
                                sizeof(var##_exports) / sizeof(var##_exports[0]), at_start}
#define EMU_EXPORT(fn) ::emu::make_export(#fn, &fn)
