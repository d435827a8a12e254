// Helpers of the signing tests (host only): the machine's certificate
// stores and key containers as the product leaves them.
#pragma once

#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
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

// The key containers the emulated machine holds, whatever their names: every
// file under its root's state/crypto (machine_keys, user_keys), less the lock
// file each of those directories keeps for itself.
inline std::vector<std::string> key_container_files() {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  const char* root = std::getenv("TARN_EMU_ROOT");
  if (!root) {
    ADD_FAILURE() << "TARN_EMU_ROOT is not set";
    return found;
  }
  const fs::path crypto = fs::path(root) / "state" / "crypto";
  std::error_code ec;
  for (fs::recursive_directory_iterator it(crypto, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory() && it->path().filename() != ".lock")
      found.push_back(it->path().lexically_relative(crypto).generic_string());
  }
  if (ec && ec != std::errc::no_such_file_or_directory) ADD_FAILURE() << crypto << ": " << ec.message();
  return found;
}

// No key container is left: not the signing key's, asked for by its name,
// nor any other on the machine.
inline testing::AssertionResult no_key_container_left() {
  if (key_container_exists()) return testing::AssertionFailure() << "\"libtarn key container\" exists";
  std::vector<std::string> files = key_container_files();
  if (files.empty()) return testing::AssertionSuccess();
  testing::AssertionResult failure = testing::AssertionFailure() << "key containers left:";
  for (const std::string& f : files) failure << " " << f;
  return failure;
}

}  // namespace signing_test

#endif
