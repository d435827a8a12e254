// The system functions the installer program binds at run time. It runs
// elevated from the package directory, which the user can write: every
// library is taken from the system directory, never from beside the program.
#pragma once

#include "platform/win32.h"

// The C run-time's start-up record that __wgetmainargs reads.
struct crt_startup_info {
  int newmode;
};
using wgetmainargs_fn = int (*)(int* argc, WCHAR*** argv, WCHAR*** env, int expand_wildcards,
                                crt_startup_info* startup_info);

extern decltype(CM_Locate_DevNodeA)* pCM_Locate_DevNodeA;
extern decltype(CM_Reenumerate_DevNode)* pCM_Reenumerate_DevNode;
extern decltype(CM_Get_DevNode_Status)* pCM_Get_DevNode_Status;
extern decltype(UpdateDriverForPlugAndPlayDevicesW)* pUpdateDriverForPlugAndPlayDevicesW;
extern wgetmainargs_fn p__wgetmainargs;  // none when the run-time lacks it
extern decltype(DiUninstallDevice)* pDiUninstallDevice;  // none before Windows 7; only a restore needs it

// A missing_function_sink (common/dll.h) that sends `text` to the tool.
void send_missing_function(const char* caller, const char* text);

// Loads Cfgmgr32, Newdev and Msvcrt from the system directory and binds the
// functions above; a missing function is sent as "Unable to locate %s() in
// %s\n". False when a required one is missing (__wgetmainargs is not).
bool init_dlls();

// Drops the functions and frees the libraries.
void release_dlls();
