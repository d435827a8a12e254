// shell32's ShellExecuteEx.
#pragma once

#include "winnt.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SEE_MASK_DEFAULT 0x00000000
#define SEE_MASK_CLASSNAME 0x00000001
// Contains the bit of SEE_MASK_CLASSNAME (0x3 = 0x1 | 0x2), so a test must compare both bits: a
// mask of 0x1 is a class name, not a key.
#define SEE_MASK_CLASSKEY 0x00000003
#define SEE_MASK_NOCLOSEPROCESS 0x00000040
#define SEE_MASK_NOASYNC 0x00000100
#define SEE_MASK_FLAG_NO_UI 0x00000400
#define SEE_MASK_UNICODE 0x00004000
#define SEE_MASK_NO_CONSOLE 0x00008000

// Reported through hInstApp, where values above 32 mean success.
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_FNF 2
#define SE_ERR_NOASSOC 31
#define SE_ERR_PNF 3
#define SE_ERR_OOM 8

typedef struct _SHELLEXECUTEINFOA {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCSTR lpVerb;
  LPCSTR lpFile;
  LPCSTR lpParameters;
  LPCSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  // One slot for two uses; fMask decides which of them is read.
  union {
    HANDLE hIcon;
    HANDLE hMonitor;
  } DUMMYUNIONNAME;
  // Filled in only when SEE_MASK_NOCLOSEPROCESS was set; the caller then closes it. It can be NULL
  // even after success, when no new process was started.
  HANDLE hProcess;
} SHELLEXECUTEINFOA, *LPSHELLEXECUTEINFOA;

typedef struct _SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  union {
    HANDLE hIcon;
    HANDLE hMonitor;
  } DUMMYUNIONNAME;
  HANDLE hProcess;
} SHELLEXECUTEINFOW, *LPSHELLEXECUTEINFOW;

BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo);

// One LocalAlloc block: the argument pointers, then the texts.
LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);

#ifdef __cplusplus
}
#endif
