// ntdll's system information query, as far as the product asks it.
#pragma once

#include "winnt.h"

#ifdef __cplusplus
extern "C" {
#endif

// Queries system state one class at a time, each with its own buffer layout. The result is the
// status itself, negative for errors, not the last error; a buffer of the wrong size gives
// STATUS_INFO_LENGTH_MISMATCH.
typedef LONG NTSTATUS;

#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#define STATUS_NOT_IMPLEMENTED ((NTSTATUS)0xC0000002L)
#define STATUS_INVALID_INFO_CLASS ((NTSTATUS)0xC0000003L)
#define STATUS_INFO_LENGTH_MISMATCH ((NTSTATUS)0xC0000004L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)

typedef enum _SYSTEM_INFORMATION_CLASS {
  SystemBasicInformation = 0,
  SystemCodeIntegrityInformation = 103
} SYSTEM_INFORMATION_CLASS;

NTSTATUS WINAPI NtQuerySystemInformation(SYSTEM_INFORMATION_CLASS SystemInformationClass, PVOID SystemInformation,
                                         ULONG SystemInformationLength, PULONG ReturnLength);

#ifdef __cplusplus
}
#endif
