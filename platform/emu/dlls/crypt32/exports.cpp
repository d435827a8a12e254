// crypt32's export table. The product loads it by name, so it is not loaded
// at start.
#include <windows.h>
#include <wincrypt.h>

#include "dlls/modules.h"

namespace emu {
// Publishes the certificate functions under the names a program looks up in crypt32.dll: opening,
// searching and changing stores, creating and releasing contexts, reading and setting their
// properties, converting names, and reaching private keys. The table holds no logic of its own.
// The entries stand in alphabetical order, and the functions that take name strings appear in
// their A form.
EMU_EXPORT_TABLE(crypt32_module, "crypt32.dll", false,
                 EMU_EXPORT(CertAddCertificateContextToStore),
                 EMU_EXPORT(CertAddEncodedCertificateToStore),
                 EMU_EXPORT(CertCloseStore),
                 EMU_EXPORT(CertCreateCertificateContext),
                 EMU_EXPORT(CertCreateSelfSignCertificate),
                 EMU_EXPORT(CertDeleteCertificateFromStore),
                 EMU_EXPORT(CertDuplicateCertificateContext),
                 EMU_EXPORT(CertEnumCertificatesInStore),
                 EMU_EXPORT(CertFindCertificateInStore),
                 EMU_EXPORT(CertFreeCertificateContext),
                 EMU_EXPORT(CertGetCertificateContextProperty),
                 EMU_EXPORT(CertGetNameStringA),
                 EMU_EXPORT(CertOpenStore),
                 EMU_EXPORT(CertSetCertificateContextProperty),
                 EMU_EXPORT(CertStrToNameA),
                 EMU_EXPORT(CryptAcquireCertificatePrivateKey),
                 EMU_EXPORT(CryptEncodeObject));
}  // namespace emu
