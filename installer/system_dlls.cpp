#include "installer/system_dlls.h"

#include <optional>
#include <type_traits>

#include "common/dll.h"
#include "protocol/installer_pipe.h"

decltype(CM_Locate_DevNodeA)* pCM_Locate_DevNodeA = nullptr;
decltype(CM_Reenumerate_DevNode)* pCM_Reenumerate_DevNode = nullptr;
decltype(CM_Get_DevNode_Status)* pCM_Get_DevNode_Status = nullptr;
decltype(UpdateDriverForPlugAndPlayDevicesW)* pUpdateDriverForPlugAndPlayDevicesW = nullptr;
wgetmainargs_fn p__wgetmainargs = nullptr;
decltype(DiUninstallDevice)* pDiUninstallDevice = nullptr;

void send_missing_function(const char* /*caller*/, const char* text) { pipe_log("%s", text); }

namespace {

const char* const function = "init_dlls";

// From the system directory only (system_dll loads no other way).
std::optional<system_dll> cfgmgr32;
std::optional<system_dll> newdev;
std::optional<system_dll> msvcrt;

}  // namespace

bool init_dlls() {
  cfgmgr32.emplace("Cfgmgr32", send_missing_function);
  newdev.emplace("Newdev", send_missing_function);
  msvcrt.emplace("Msvcrt", send_missing_function);
  pCM_Locate_DevNodeA = DLL_RESOLVE(*cfgmgr32, CM_Locate_DevNodeA, function);
  pCM_Reenumerate_DevNode = DLL_RESOLVE(*cfgmgr32, CM_Reenumerate_DevNode, function);
  pCM_Get_DevNode_Status = DLL_RESOLVE(*cfgmgr32, CM_Get_DevNode_Status, function);
  pUpdateDriverForPlugAndPlayDevicesW = DLL_RESOLVE(*newdev, UpdateDriverForPlugAndPlayDevicesW, function);
  p__wgetmainargs = msvcrt->find<std::remove_pointer_t<wgetmainargs_fn>>("__wgetmainargs");
  pDiUninstallDevice = DLL_FIND(*newdev, DiUninstallDevice);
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
