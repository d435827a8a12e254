// NtQuerySystemInformation (ntdll): the code integrity class only.
//
// Test signing is the machine's "/test_signing" (default off).
#include <windows.h>
#include <winternl.h>

#include "core/machine/debug.h"
#include "core/machine/machine.h"
#include "platform/code_integrity.h"

extern "C" NTSTATUS WINAPI NtQuerySystemInformation(SYSTEM_INFORMATION_CLASS SystemInformationClass,
                                                    PVOID SystemInformation, ULONG SystemInformationLength,
                                                    PULONG ReturnLength) {
  if (SystemInformationClass != SystemCodeIntegrityInformation) {
    emu::fixme("ntdll", "NtQuerySystemInformation: class %d not implemented",
               static_cast<int>(SystemInformationClass));
    return STATUS_NOT_IMPLEMENTED;
  }
  // Windows checks the record's own Length field as well as the buffer size.
  auto* info = static_cast<code_integrity_information*>(SystemInformation);
  if (SystemInformationLength != sizeof(code_integrity_information) || !info ||
      info->Length != sizeof(code_integrity_information)) {
    if (ReturnLength) *ReturnLength = sizeof(code_integrity_information);
    return STATUS_INFO_LENGTH_MISMATCH;
  }
  ULONG options = CODEINTEGRITY_OPTION_ENABLED;
  if (emu::machine().get<bool>("/test_signing", false)) options |= CODEINTEGRITY_OPTION_TESTSIGN;
  info->CodeIntegrityOptions = options;
  if (ReturnLength) *ReturnLength = sizeof(code_integrity_information);
  return STATUS_SUCCESS;
}
