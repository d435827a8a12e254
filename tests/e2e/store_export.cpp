// Lists the certificates of a local-machine system store for the e2e checks:
//
//   store_export <store name> <output directory>
//
// writes <output directory>/<n>.der for each certificate and prints one line
// per certificate: "<n>\t<subject>\t<friendly name>\t<key link: yes|no>".
// Then "key container: absent|present" for the signing key container.
// Exit status 0, or 1 when the store cannot be opened.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace {

std::string friendly_name(PCCERT_CONTEXT cert) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size) || size == 0)
    return "<none>";
  std::vector<BYTE> data(size);
  if (!CertGetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, data.data(), &size)) return "<none>";
  std::string out;
  for (DWORD i = 0; i + 1 < size; i += 2) {
    unsigned c = data[i] | (data[i + 1] << 8);
    if (c == 0) break;
    out += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return out;
}

bool has_key_link(PCCERT_CONTEXT cert) {
  DWORD size = 0;
  return CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) != FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: store_export <store name> <output directory>\n");
    return 2;
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                   CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, argv[1]);
  if (!store) {
    std::fprintf(stderr, "cannot open store %s: 0x%08lX\n", argv[1], static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  int n = 0;
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert;
       cert = CertEnumCertificatesInStore(store, cert)) {
    char subject[512] = "";
    CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, subject, sizeof subject);
    std::string path = std::string(argv[2]) + "/" + std::to_string(n) + ".der";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(cert->pbCertEncoded, 1, cert->cbCertEncoded, f);
      std::fclose(f);
    }
    std::printf("%d\t%s\t%s\t%s\n", n, subject, friendly_name(cert).c_str(), has_key_link(cert) ? "yes" : "no");
    ++n;
  }
  CertCloseStore(store, 0);

  HCRYPTPROV provider = 0;
  if (CryptAcquireContextA(&provider, "libtarn key container", nullptr, PROV_RSA_FULL, CRYPT_MACHINE_KEYSET)) {
    CryptReleaseContext(provider, 0);
    std::printf("key container: present\n");
  } else {
    std::printf("key container: absent (0x%08lX)\n", static_cast<unsigned long>(GetLastError()));
  }
  return 0;
}
