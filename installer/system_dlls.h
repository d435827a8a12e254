// The system functions the installer program binds at run time. It runs
// elevated from the package directory, which the user can write: every
// library is taken from the system directory, never from beside the program.
#pragma once

#include "platform/win32.h"

using cm_locate_devnode_fn = CONFIGRET(WINAPI*)(PDEVINST device, char* device_id, ULONG flags);
using cm_reenumerate_devnode_fn = CONFIGRET(WINAPI*)(DEVINST device, ULONG flags);
using cm_get_devnode_status_fn = CONFIGRET(WINAPI*)(PULONG status, PULONG problem, DEVINST device, ULONG flags);
using update_driver_for_plug_and_play_devices_fn = BOOL(WINAPI*)(HWND parent, LPCWSTR hardware_id,
                                                                  LPCWSTR inf_path, DWORD flags,
                                                                  PBOOL reboot_required);
using di_uninstall_device_fn = BOOL(WINAPI*)(HWND parent, HDEVINFO devices, PSP_DEVINFO_DATA device, DWORD flags,
                                             PBOOL reboot_required);
// The C run-time's start-up record that __wgetmainargs reads.
struct crt_startup_info {
  int newmode;
};
using wgetmainargs_fn = int (*)(int* argc, WCHAR*** argv, WCHAR*** env, int expand_wildcards,
                                crt_startup_info* startup_info);

extern cm_locate_devnode_fn pCM_Locate_DevNodeA;
extern cm_reenumerate_devnode_fn pCM_Reenumerate_DevNode;
extern cm_get_devnode_status_fn pCM_Get_DevNode_Status;
extern update_driver_for_plug_and_play_devices_fn pUpdateDriverForPlugAndPlayDevicesW;
extern wgetmainargs_fn p__wgetmainargs;  // none when the run-time lacks it
extern di_uninstall_device_fn pDiUninstallDevice;  // none before Windows 7; only a restore needs it

// Loads Cfgmgr32, Newdev and Msvcrt from the system directory and binds the
// functions above; a missing function is sent as "Unable to locate %s() in
// %s\n". False when a required one is missing (__wgetmainargs is not).
bool init_dlls();

// Drops the functions and frees the libraries.
void release_dlls();
