#include "installer/system_dlls.h"

#include <optional>
#include <type_traits>

#include "libtarn/core/dll.h"
#include "protocol/installer_pipe.h"

cm_locate_devnode_fn pCM_Locate_DevNodeA = nullptr;
cm_reenumerate_devnode_fn pCM_Reenumerate_DevNode = nullptr;
cm_get_devnode_status_fn pCM_Get_DevNode_Status = nullptr;
update_driver_for_plug_and_play_devices_fn pUpdateDriverForPlugAndPlayDevicesW = nullptr;
wgetmainargs_fn p__wgetmainargs = nullptr;
di_uninstall_device_fn pDiUninstallDevice = nullptr;

namespace {

// Binds `symbol` of `library`; a missing function is reported to the tool.
template <class Fn>
Fn bind(const dll_library& library, const char* symbol) {
  Fn fn = library.find<std::remove_pointer_t<Fn>>(symbol);
  if (!fn) pipe_log("Unable to locate %s() in %s\n", symbol, library.name());
  return fn;
}

// From the system directory only (dll_library loads no other way).
std::optional<dll_library> cfgmgr32;
std::optional<dll_library> newdev;
std::optional<dll_library> msvcrt;

}  // namespace

bool init_dlls() {
  cfgmgr32.emplace("Cfgmgr32");
  newdev.emplace("Newdev");
  msvcrt.emplace("Msvcrt");
  pCM_Locate_DevNodeA = bind<cm_locate_devnode_fn>(*cfgmgr32, "CM_Locate_DevNodeA");
  pCM_Reenumerate_DevNode = bind<cm_reenumerate_devnode_fn>(*cfgmgr32, "CM_Reenumerate_DevNode");
  pCM_Get_DevNode_Status = bind<cm_get_devnode_status_fn>(*cfgmgr32, "CM_Get_DevNode_Status");
  pUpdateDriverForPlugAndPlayDevicesW =
      bind<update_driver_for_plug_and_play_devices_fn>(*newdev, "UpdateDriverForPlugAndPlayDevicesW");
  p__wgetmainargs = msvcrt->find<std::remove_pointer_t<wgetmainargs_fn>>("__wgetmainargs");
  pDiUninstallDevice = newdev->find<std::remove_pointer_t<di_uninstall_device_fn>>("DiUninstallDevice");
  return pCM_Locate_DevNodeA && pCM_Reenumerate_DevNode && pCM_Get_DevNode_Status &&
         pUpdateDriverForPlugAndPlayDevicesW;
}

void release_dlls() {
  pCM_Locate_DevNodeA = nullptr;
  pCM_Reenumerate_DevNode = nullptr;
  pCM_Get_DevNode_Status = nullptr;
  pUpdateDriverForPlugAndPlayDevicesW = nullptr;
  p__wgetmainargs = nullptr;
  pDiUninstallDevice = nullptr;
  cfgmgr32.reset();
  newdev.reset();
  msvcrt.reset();
}
