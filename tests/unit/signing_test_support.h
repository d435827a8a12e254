// Helpers of the signing tests (host only): the machine's certificate
// stores and key containers as the product leaves them.
#pragma once

#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32.h"

namespace signing_test {

struct stored_cert {
  std::string subject;                 // CERT_X500_NAME_STR of the subject, via the encoded name
  std::vector<BYTE> encoded;
  std::u16string friendly_name;        // without its terminator; empty when there is none
  bool has_key_link = false;           // CERT_KEY_PROV_INFO_PROP_ID present
  std::string signature_algorithm;
};

inline std::vector<stored_cert> certificates_in(const char* store_name) {
  std::vector<stored_cert> certs;
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_A, X509_ASN_ENCODING, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, store_name);
  EXPECT_NE(store, nullptr) << store_name;
  if (!store) return certs;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    stored_cert c;
    c.encoded.assign(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
    char cn[256] = "";
    char cn_oid[] = szOID_COMMON_NAME;
    CertGetNameStringA(cert, CERT_NAME_ATTR_TYPE, 0, cn_oid, cn, sizeof cn);
    c.subject = cn;
    DWORD size = 0;
    if (CertGetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size) && size >= 2) {
      std::vector<BYTE> value(size);
      CertGetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, value.data(), &size);
      c.friendly_name.assign(reinterpret_cast<const char16_t*>(value.data()), size / 2);
      while (!c.friendly_name.empty() && c.friendly_name.back() == 0) c.friendly_name.pop_back();
    }
    size = 0;
    c.has_key_link = CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) != FALSE;
    if (cert->pCertInfo && cert->pCertInfo->SignatureAlgorithm.pszObjId)
      c.signature_algorithm = cert->pCertInfo->SignatureAlgorithm.pszObjId;
    certs.push_back(std::move(c));
  }
  CertCloseStore(store, 0);
  return certs;
}

// Whether the machine key container of the signing key exists.
inline bool key_container_exists() {
  HCRYPTPROV provider = 0;
  if (CryptAcquireContextW(&provider, u"libtarn key container", nullptr, PROV_RSA_FULL,
                           CRYPT_MACHINE_KEYSET | CRYPT_SILENT)) {
    CryptReleaseContext(provider, 0);
    return true;
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
  return false;
}

}  // namespace signing_test

#endif
