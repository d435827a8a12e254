// The one header through which product code reaches the Windows API.
//
// On Windows it includes the SDK (or mingw-w64) headers; on the host the same
// names resolve to platform/emu/include, our emulation of the API.
#pragma once

#if defined(_WIN32)
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#endif

#include <windows.h>
#include <shellapi.h>
#include <winver.h>
#include <sddl.h>
#include <shlobj.h>
#include <setupapi.h>
#include <cfgmgr32.h>
#include <devpkey.h>
#include <io.h>
#include <objbase.h>
#include <newdev.h>
#include <regstr.h>
#include <gpedit.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <mscat.h>
#include <commctrl.h>
#if defined(_WIN32)
#include <fcntl.h>  // _O_BINARY...; the emulation's io.h has them
#endif

// Wide literals: L"" where WCHAR is wchar_t, u"" where it is char16_t.
#if defined(_WIN32)
#define TARN_WIDE_(s) L##s
#else
#define TARN_WIDE_(s) u##s
#endif
#define WIDE(s) TARN_WIDE_(s)

#ifdef __cplusplus
#include <string>
using wstring_t = std::basic_string<WCHAR>;
#endif
