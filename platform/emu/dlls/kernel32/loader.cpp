// LoadLibraryA, LoadLibraryExA, SetDefaultDllDirectories, GetSystemDirectoryA,
// GetModuleHandleA, GetProcAddress, FreeLibrary (kernel32), over the emulated
// modules. Names compare case-insensitively, ".dll" and a directory may be
// given or left out, and the machine configuration can remove a module
// ("/modules/missing") or single functions ("/modules/missing_functions").
// Every emulated module is a system library, so the search flags change
// nothing but whether they are known: a kernel32 without
// SetDefaultDllDirectories (Windows 7 before KB2533623) refuses them.
#include <winbase.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/machine/debug.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"
#include "dlls/modules.h"

namespace {

// Keeps a load count for each emulated module and answers library loading and export lookups from
// that table. A module handle is the address of its LoadedModule entry. LoadLibraryA raises the
// count and FreeLibrary lowers it, while GetModuleHandleA and GetProcAddress accept only entries
// with a count above zero. The functions that use the table hold the loader's mutex while they do
// so, and the machine configuration is consulted on lookups, not when the table is built.
struct LoadedModule {
  const emu::ModuleDef* def;
  long count;  // load count; modules imported at start keep 1 for good
};

struct Loader {
  std::mutex lock;
  // Filled only in the constructor. Handles point at its elements, so growing or reordering it
  // later would break handles already given out.
  std::vector<LoadedModule> modules;
  Loader() {
    std::size_t n = 0;
    const emu::ModuleDef* const* all = emu::all_modules(&n);
    for (std::size_t i = 0; i < n; ++i) modules.push_back({all[i], all[i]->loaded_at_start ? 1L : 0L});
  }
};

Loader& loader() {
  // Never deleted, so it stays usable while static destructors run.
  static Loader* l = new Loader;
  return *l;
}

std::string module_file_name(const char* name) {
  std::string s = emu::ascii_lower(name);
  std::size_t slash = s.find_last_of("\\/");
  // The directory goes before the test for a dot, so a dot in a folder name does not count as an
  // extension: "C:\a.b\KERNEL32" becomes "kernel32.dll".
  if (slash != std::string::npos) s.erase(0, slash + 1);
  if (s.find('.') == std::string::npos) s += ".dll";
  return s;
}

bool configured_missing(const std::string& file) {
  const emu::Machine& m = emu::machine();
  auto names = m.get<std::vector<std::string>>("/modules/missing", {});
  // Configured names pass through the same normalization, so "Foo" in the list removes "foo.dll".
  for (const std::string& n : names)
    if (module_file_name(n.c_str()) == file) return true;
  return false;
}

bool function_missing(const std::string& file, const char* fn) {
  const nlohmann::json& cfg = emu::machine().config();
  auto mods = cfg.find("modules");
  // An absent key or one of the wrong type means that no function is missing.
  if (mods == cfg.end() || !mods->is_object()) return false;
  auto missing = mods->find("missing_functions");
  if (missing == mods->end() || !missing->is_object()) return false;
  for (auto it = missing->begin(); it != missing->end(); ++it) {
    // The loop goes on after a matching key, so the lists under "kernel32" and "KERNEL32.DLL" both
    // apply. Function names, unlike module names, are compared exactly.
    if (module_file_name(it.key().c_str()) != file || !it->is_array()) continue;
    for (const auto& f : *it)
      if (f.is_string() && f.get<std::string>() == fn) return true;
  }
  return false;
}

// Also returns entries whose count is 0, which LoadLibraryA needs; GetModuleHandleA tests the
// count itself. The caller holds the lock.
LoadedModule* find_module(Loader& l, const char* name) {
  std::string file = module_file_name(name);
  for (LoadedModule& m : l.modules)
    if (file == m.def->name) return configured_missing(file) ? nullptr : &m;
  return nullptr;
}

// Compares addresses instead of dereferencing the handle, so a stale or made-up value is never
// read through.
LoadedModule* from_handle(Loader& l, HMODULE h) {
  for (LoadedModule& m : l.modules)
    if (reinterpret_cast<HMODULE>(&m) == h && m.count > 0) return &m;
  return nullptr;
}

}  // namespace

namespace emu {

long extra_module_loads() {
  Loader& l = loader();
  std::lock_guard<std::mutex> lock(l.lock);
  long extra = 0;
  // Leaves out the permanent load of a start module: a count of 3 there adds 2, while a count of 3
  // on another module adds 3.
  for (const LoadedModule& m : l.modules) extra += m.count - (m.def->loaded_at_start ? 1 : 0);
  return extra;
}

}  // namespace emu

extern "C" HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
  if (!lpLibFileName || !*lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Loader& l = loader();
  std::lock_guard<std::mutex> lock(l.lock);
  LoadedModule* m = find_module(l, lpLibFileName);
  if (!m) {
    emu::trace("module", "LoadLibraryA(%s): not found", lpLibFileName);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ++m->count;
  return reinterpret_cast<HMODULE>(m);
}

extern "C" HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  if (hFile || (dwFlags != 0 && dwFlags != LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    EMU_NOT_IMPLEMENTED("module", "LoadLibraryExA with a file handle or flags other than LOAD_LIBRARY_SEARCH_SYSTEM32");
    return nullptr;
  }
  if (dwFlags && function_missing("kernel32.dll", "SetDefaultDllDirectories")) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // LoadLibraryA takes the lock itself, and std::mutex is not recursive, so it must not be held
  // here.
  return LoadLibraryA(lpLibFileName);
}

extern "C" BOOL WINAPI SetDefaultDllDirectories(DWORD DirectoryFlags) {
  if (DirectoryFlags != LOAD_LIBRARY_SEARCH_SYSTEM32) {
    EMU_NOT_IMPLEMENTED("module", "SetDefaultDllDirectories with flags other than LOAD_LIBRARY_SEARCH_SYSTEM32");
    return FALSE;
  }
  return TRUE;
}

extern "C" UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  static const char system[] = "C:\\Windows\\System32";
  const UINT length = sizeof system - 1;
  // The path has 19 characters: a size of 19 copies nothing and returns 20, while a size of 20
  // copies it with its terminator and returns 19.
  if (!lpBuffer || uSize <= length) return length + 1;  // the size it needs
  std::memcpy(lpBuffer, system, sizeof system);
  return length;
}

extern "C" HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
  if (!lpModuleName) {
    EMU_NOT_IMPLEMENTED("module", "the handle of the program's own image");
    return nullptr;
  }
  Loader& l = loader();
  std::lock_guard<std::mutex> lock(l.lock);
  LoadedModule* m = find_module(l, lpModuleName);
  // A known module that is not loaded is reported like an unknown one. Success does not raise the
  // count.
  if (!m || m->count == 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HMODULE>(m);
}

extern "C" FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  Loader& l = loader();
  std::lock_guard<std::mutex> lock(l.lock);
  LoadedModule* m = from_handle(l, hModule);
  if (!m) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Values this small are ordinals, not string addresses, so they must be caught before the name
  // is read. Null ends up here too.
  if (reinterpret_cast<std::uintptr_t>(lpProcName) < 0x10000) {
    EMU_NOT_IMPLEMENTED("module", "lookup by ordinal");
    return nullptr;
  }
  for (std::size_t i = 0; i < m->def->export_count; ++i) {
    const emu::Export& e = m->def->exports[i];
    if (std::string(e.name) == lpProcName) {
      // Leaves the loop for the common not-found path, so a configured gap looks the same as a
      // name that was never exported.
      if (function_missing(m->def->name, lpProcName)) break;
      return e.proc;
    }
  }
  emu::trace("module", "GetProcAddress(%s, %s): not found", m->def->name, lpProcName);
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

extern "C" BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  Loader& l = loader();
  std::lock_guard<std::mutex> lock(l.lock);
  LoadedModule* m = from_handle(l, hLibModule);
  if (!m) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // A start module stops at 1 and stays loaded; another module can reach 0, after which
  // from_handle rejects its handle.
  if (m->count > (m->def->loaded_at_start ? 1 : 0)) --m->count;
  return TRUE;
}
