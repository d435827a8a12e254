// advapi32's export table.
#include <windows.h>
#include <sddl.h>
#include <wincrypt.h>

#include "dlls/modules.h"

namespace emu {
EMU_EXPORT_TABLE(advapi32_module, "advapi32.dll", true,
                 EMU_EXPORT(AddAccessAllowedAce),
                 EMU_EXPORT(ConvertSidToStringSidA),
                 EMU_EXPORT(ConvertStringSidToSidA),
                 EMU_EXPORT(EqualSid),
                 EMU_EXPORT(GetLengthSid),
                 EMU_EXPORT(GetTokenInformation),
                 EMU_EXPORT(InitializeAcl),
                 EMU_EXPORT(InitializeSecurityDescriptor),
                 EMU_EXPORT(IsValidSid),
                 EMU_EXPORT(OpenProcessToken),
                 EMU_EXPORT(SetSecurityDescriptorDacl),
                 EMU_EXPORT(SetSecurityDescriptorOwner),
                 // the registry
                 EMU_EXPORT(RegCloseKey),
                 EMU_EXPORT(RegCreateKeyExA),
                 EMU_EXPORT(RegDeleteKeyA),
                 EMU_EXPORT(RegDeleteKeyExA),
                 EMU_EXPORT(RegDeleteValueA),
                 EMU_EXPORT(RegFlushKey),
                 EMU_EXPORT(RegOpenKeyExA),
                 EMU_EXPORT(RegQueryValueExA),
                 EMU_EXPORT(RegSetValueExA),
                 // CryptoAPI
                 EMU_EXPORT(CryptAcquireContextA),
                 EMU_EXPORT(CryptAcquireContextW),
                 EMU_EXPORT(CryptDestroyKey),
                 EMU_EXPORT(CryptExportKey),
                 EMU_EXPORT(CryptGenKey),
                 EMU_EXPORT(CryptGetUserKey),
                 EMU_EXPORT(CryptReleaseContext));
}  // namespace emu
