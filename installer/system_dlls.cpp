#include "installer/system_dlls.h"

#include <cstring>
#include <optional>
#include <string>

#include "libtarn/core/dll.h"
#include "protocol/installer_pipe.h"

cm_locate_devnode_fn pCM_Locate_DevNodeA = nullptr;
cm_reenumerate_devnode_fn pCM_Reenumerate_DevNode = nullptr;
cm_get_devnode_status_fn pCM_Get_DevNode_Status = nullptr;
update_driver_for_plug_and_play_devices_fn pUpdateDriverForPlugAndPlayDevicesW = nullptr;
wgetmainargs_fn p__wgetmainargs = nullptr;

namespace {

using set_default_dll_directories_fn = BOOL(WINAPI*)(DWORD flags);

// A library of the system directory, by its full path, so that the loader
// never looks beside the program. The path stays with the library, which
// names itself by it.
struct system_library {
  std::string path;
  std::optional<dll_library> library;
  const char* name;

  explicit system_library(const char* library_name) : name(library_name) {
    char directory[MAX_PATH];
    UINT length = GetSystemDirectoryA(directory, sizeof(directory));
    if (length == 0 || length >= sizeof(directory)) return;  // no path: no library
    path = std::string(directory, length) + "\\" + library_name + ".dll";
    library.emplace(path.c_str());
  }

  template <class Fn>
  Fn find(const char* symbol) const {
    return library ? library->find<std::remove_pointer_t<Fn>>(symbol) : nullptr;
  }

  // As find, and a missing function is reported to the tool.
  template <class Fn>
  Fn bind(const char* symbol) const {
    Fn fn = find<Fn>(symbol);
    if (!fn) pipe_log("Unable to locate %s() in %s\n", symbol, name);
    return fn;
  }
};

std::optional<system_library> cfgmgr32;
std::optional<system_library> newdev;
std::optional<system_library> msvcrt;

}  // namespace

void restrict_dll_search() {
  HMODULE kernel32 = GetModuleHandleA("kernel32");
  if (!kernel32) return;
  auto set_default_dll_directories = reinterpret_cast<set_default_dll_directories_fn>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
  if (set_default_dll_directories) set_default_dll_directories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

bool init_dlls() {
  cfgmgr32.emplace("Cfgmgr32");
  newdev.emplace("Newdev");
  msvcrt.emplace("Msvcrt");
  pCM_Locate_DevNodeA = cfgmgr32->bind<cm_locate_devnode_fn>("CM_Locate_DevNodeA");
  pCM_Reenumerate_DevNode = cfgmgr32->bind<cm_reenumerate_devnode_fn>("CM_Reenumerate_DevNode");
  pCM_Get_DevNode_Status = cfgmgr32->bind<cm_get_devnode_status_fn>("CM_Get_DevNode_Status");
  pUpdateDriverForPlugAndPlayDevicesW =
      newdev->bind<update_driver_for_plug_and_play_devices_fn>("UpdateDriverForPlugAndPlayDevicesW");
  p__wgetmainargs = msvcrt->find<wgetmainargs_fn>("__wgetmainargs");
  return pCM_Locate_DevNodeA && pCM_Reenumerate_DevNode && pCM_Get_DevNode_Status &&
         pUpdateDriverForPlugAndPlayDevicesW;
}

void release_dlls() {
  pCM_Locate_DevNodeA = nullptr;
  pCM_Reenumerate_DevNode = nullptr;
  pCM_Get_DevNode_Status = nullptr;
  pUpdateDriverForPlugAndPlayDevicesW = nullptr;
  p__wgetmainargs = nullptr;
  cfgmgr32.reset();
  newdev.reset();
  msvcrt.reset();
}
