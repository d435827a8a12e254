// The code integrity record of NtQuerySystemInformation: neither the SDK nor
// every mingw-w64 release declares it, so both targets take it from here.
// The query itself is bound by name from ntdll.dll.
#pragma once

#include "platform/win32.h"

// SYSTEM_INFORMATION_CLASS value of the query.
constexpr int code_integrity_information_class = 103;

#ifndef CODEINTEGRITY_OPTION_ENABLED
#define CODEINTEGRITY_OPTION_ENABLED 0x01
#endif
#ifndef CODEINTEGRITY_OPTION_TESTSIGN
#define CODEINTEGRITY_OPTION_TESTSIGN 0x02
#endif

// Length must hold sizeof the record on the way in.
struct code_integrity_information {
  ULONG Length;
  ULONG CodeIntegrityOptions;
};

typedef LONG(WINAPI* NtQuerySystemInformation_fn)(int information_class, PVOID information, ULONG length,
                                                  PULONG return_length);
