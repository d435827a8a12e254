// mssign32.dll's export table. Not loaded at start: the product loads it by name.
#include "platform/mssign32.h"

#include "dlls/modules.h"

extern "C" HRESULT WINAPI SignerSignEx(DWORD dwFlags, SIGNER_SUBJECT_INFO* pSubjectInfo, SIGNER_CERT* pSignerCert,
                                       SIGNER_SIGNATURE_INFO* pSignatureInfo, SIGNER_PROVIDER_INFO* pProviderInfo,
                                       LPCWSTR pwszHttpTimeStamp, PCRYPT_ATTRIBUTES psRequest, LPVOID pSipData,
                                       SIGNER_CONTEXT** ppSignerContext);
extern "C" HRESULT WINAPI SignerFreeSignerContext(SIGNER_CONTEXT* pSignerContext);

namespace emu {
EMU_EXPORT_TABLE(mssign32_module, "mssign32.dll", false,
                 EMU_EXPORT(SignerSignEx),
                 EMU_EXPORT(SignerFreeSignerContext));
}  // namespace emu
