// A signer of the catalog tests (host only): a self-signed certificate made
// with OpenSSL whose key sits in a key container of the emulated machine, and
// SignerSignEx called on a file as the product calls it.
#pragma once

#if !defined(_WIN32)

// OpenSSL before the Windows headers: wincrypt.h defines X509_NAME.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/mssign32.h"
#include "platform/win32.h"
#include "platform/emu/core/crypto/key_containers.h"
#include "tests/emu/catalog_test_support.h"

namespace catalog_test {

inline const char container_name[] = "tarn test container";

// SignerSignEx's record of the key make_signer put in the user's container.
inline SIGNER_PROVIDER_INFO test_container() {
  static std::u16string container = u"tarn test container";
  SIGNER_PROVIDER_INFO provider{};
  provider.cbSize = sizeof provider;
  provider.dwProviderType = PROV_RSA_FULL;
  provider.dwKeySpec = AT_SIGNATURE;
  provider.dwPvkChoice = PVK_TYPE_KEYCONTAINER;
  provider.pwszKeyContainer = container.data();
  return provider;
}

struct Signer {
  bytes der;
  CERT_CONTEXT context{};
};

// What the certificate says of itself: its purposes (an extended key usage
// value for OpenSSL, none when empty) and its validity in seconds from now.
struct SignerOptions {
  std::string usage = "codeSigning";
  long not_before = -3600;
  long not_after = 86400;
};

// The certificate, its key in the user's (or the machine's) test container;
// written as PEM to `pem_out` unless that is empty.
inline bool make_signer(const fs::path& pem_out, bool machine_keyset, Signer* s, const SignerOptions& o = {}) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) return false;
  if (!emu::crypto::create_container(container_name, machine_keyset) ||
      !emu::crypto::store_container_key(container_name, machine_keyset, emu::crypto::KeySpec::signature, key.get(),
                                        true))
    return false;
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0x1234567);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), o.not_before);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), o.not_after);
  auto* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tarn signer test"), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  if (!o.usage.empty()) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* eku = X509V3_EXT_conf_nid(nullptr, &ctx, NID_ext_key_usage, o.usage.c_str());
    if (!eku || !X509_add_ext(cert.get(), eku, -1)) return false;
    X509_EXTENSION_free(eku);
  }
  if (!X509_sign(cert.get(), key.get(), EVP_sha256())) return false;
  unsigned char* der = nullptr;
  int n = i2d_X509(cert.get(), &der);
  if (n <= 0) return false;
  s->der.assign(der, der + n);
  OPENSSL_free(der);
  s->context = CERT_CONTEXT{X509_ASN_ENCODING, s->der.data(), DWORD(s->der.size()), nullptr, nullptr};
  if (pem_out.empty()) return true;
  FILE* f = std::fopen(pem_out.c_str(), "w");
  if (!f) return false;
  bool ok = PEM_write_X509(f, cert.get()) == 1;
  return std::fclose(f) == 0 && ok;
}

template <class Fn>
Fn bind(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)));
}

// Bound by the tests that sign.
inline SignerSignEx_fn signer_sign_ex = nullptr;

// SignerSignEx as the product calls it: the file, the certificate, the hash
// algorithm and the two Authenticode attributes; no time stamp.
inline HRESULT sign(const fs::path& file, PCCERT_CONTEXT cert, ALG_ID hash, SIGNER_PROVIDER_INFO* provider,
                    SIGNER_CONTEXT** context) {
  std::u16string path = file.u16string();
  SIGNER_FILE_INFO fi{sizeof(SIGNER_FILE_INFO), path.c_str(), nullptr};
  DWORD index = 0;
  SIGNER_SUBJECT_INFO subject{};
  subject.cbSize = sizeof subject;
  subject.pdwIndex = &index;
  subject.dwSubjectChoice = SIGNER_SUBJECT_FILE;
  subject.pSignerFileInfo = &fi;
  SIGNER_CERT_STORE_INFO store{sizeof(SIGNER_CERT_STORE_INFO), cert, SIGNER_CERT_POLICY_CHAIN, nullptr};
  SIGNER_CERT signer{};
  signer.cbSize = sizeof signer;
  signer.dwCertChoice = SIGNER_CERT_STORE;
  signer.pCertStoreInfo = &store;
  BYTE opus[] = {0x30, 0x00};
  BYTE statement[] = {0x30, 0x0C, 0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x15};
  CRYPT_ATTR_BLOB values[] = {{sizeof opus, opus}, {sizeof statement, statement}};
  char opus_oid[] = SPC_SP_OPUS_INFO_OBJID, statement_oid[] = SPC_STATEMENT_TYPE_OBJID;
  CRYPT_ATTRIBUTE attrs[] = {{opus_oid, 1, &values[0]}, {statement_oid, 1, &values[1]}};
  CRYPT_ATTRIBUTES authenticated{2, attrs};
  SIGNER_SIGNATURE_INFO info{};
  info.cbSize = sizeof info;
  info.algidHash = hash;
  info.dwAttrChoice = SIGNER_NO_ATTR;
  info.psAuthenticated = &authenticated;
  return signer_sign_ex(0, &subject, &signer, &info, provider, nullptr, nullptr, nullptr, context);
}

}  // namespace catalog_test

#endif
