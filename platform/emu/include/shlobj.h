// Emulated shlobj.h: the shell's directory creation.
#pragma once

#include "windows.h"

#ifdef __cplusplus
extern "C" {
#endif

// Creates `pszPath` and every missing level above it. Returns a Windows
// error code: ERROR_SUCCESS, ERROR_BAD_PATHNAME for a relative path,
// ERROR_FILENAME_EXCED_RANGE, ERROR_ALREADY_EXISTS, ERROR_ACCESS_DENIED...
int WINAPI SHCreateDirectoryExW(HWND hwnd, LPCWSTR pszPath, const SECURITY_ATTRIBUTES* psa);

// TRUE when the process runs elevated.
BOOL WINAPI IsUserAnAdmin(void);

#ifdef __cplusplus
}
#endif
