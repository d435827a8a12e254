// A second process for the certificate store tests.
//
//   cert_store_child count STORE TEXT    exits with the number of certificates
//                                        of the local machine's STORE whose
//                                        subject contains TEXT
//   cert_store_child delete STORE TEXT   deletes them; exits with their number
//
// Exits with 200 when the store cannot be opened.
#include "platform/win32.h"

#include <cstring>

int main(int argc, char** argv) {
  if (argc != 4) return 201;
  const bool remove = std::strcmp(argv[1], "delete") == 0;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, X509_ASN_ENCODING, 0,
                                   CERT_SYSTEM_STORE_LOCAL_MACHINE | (remove ? 0 : CERT_STORE_READONLY_FLAG),
                                   argv[2]);
  if (!store) return 200;
  int count = 0;
  PCCERT_CONTEXT found = nullptr;
  if (remove) {
    while ((found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_A, argv[3],
                                               nullptr)) != nullptr) {
      if (!CertDeleteCertificateFromStore(found)) break;
      ++count;
    }
  } else {
    while ((found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_A, argv[3],
                                               found)) != nullptr) {
      ++count;
    }
  }
  CertCloseStore(store, 0);
  return count;
}
