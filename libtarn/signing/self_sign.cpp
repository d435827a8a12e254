// SelfSignFile and its steps: a throw-away self-signed certificate, trusted in
// the machine's "Root" and "TrustedPublisher" stores, signs one file; then its
// private key is deleted so that it can sign nothing else.
#include "libtarn/signing/self_sign.h"

#include <cstring>
#include <type_traits>
#include <vector>

#include "libtarn/core/dll.h"
#include "libtarn/core/log.h"
#include "libtarn/core/text.h"
#include "libtarn/core/windows_version.h"
#include "platform/mssign32.h"
#include "libtarn/signing/pki_errors.h"
#include "libtarn/signing/self_sign_internal.h"
#include "platform/win32.h"

namespace {

// The project's addresses, named in the certificate.
#define TARN_PROJECT_URL "https://example.org/libtarn"
#define TARN_POLICY_URL "https://example.org/libtarn/policy"

// Gives one file a signature from a key made for that purpose. SelfSignFile drives the steps in
// order: it clears old certificates of the subject from both stores, creates the certificate, adds
// it to "Root" and then "TrustedPublisher", signs, and deletes the key. The steps pass no key
// handle to each other. They share the machine key container named here, and the certificate
// context carries a link to it. SelfSignFile owns that context and frees it last.
const WCHAR key_container[] = WIDE(TARN_KEY_CONTAINER);
const WCHAR friendly_name[] = WIDE("libtarn");


// A store opened through crypt32 functions bound by name.
class system_store {
 public:
  // Takes over `store`, which may be null after a failed open, so callers test the object before
  // use. Declare it after the dll_library that `close` came from: locals are destroyed in reverse
  // order, so the store is closed first.
  system_store(decltype(CertCloseStore)* close, HCERTSTORE store) : close_(close), store_(store) {}
  ~system_store() {
    if (store_) close_(store_, 0);
  }
  // Two copies would close the same handle twice.
  system_store(const system_store&) = delete;
  system_store& operator=(const system_store&) = delete;
  HCERTSTORE get() const { return store_; }
  explicit operator bool() const { return store_ != nullptr; }

 private:
  decltype(CertCloseStore)* close_;
  HCERTSTORE store_;
};

HCERTSTORE open_machine_store(decltype(CertOpenStore)* open, const char* store_name) {
  // The "_A" provider reads the untyped last argument as a narrow string, so it must match the
  // type of `store_name`. The result is null on failure, and the last error then tells the caller
  // why.
  return open(CERT_STORE_PROV_SYSTEM_A, X509_ASN_ENCODING, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, store_name);
}

// `structure` DER-encoded as `type`: asked for its length, then written.
bool encode_object(decltype(CryptEncodeObject)* encode, LPCSTR type, const void* structure, std::vector<BYTE>* out) {
  DWORD size = 0;
  // Without an output buffer the call only reports the length it needs. A failure returns at once,
  // which leaves the last error intact for the caller's log line.
  if (!encode(X509_ASN_ENCODING, type, structure, nullptr, &size)) return false;
  out->resize(size);
  if (!encode(X509_ASN_ENCODING, type, structure, out->data(), &size)) return false;
  // The second call puts the number of bytes really written into `size`, which can be lower than
  // the first answer. Callers take size() as the length of the encoding, so the surplus is cut
  // off.
  out->resize(size);
  return true;
}

// The X.500 string `subject` encoded as a name: asked for its length, then written.
bool encode_name(decltype(CertStrToNameA)* str_to_name, const char* subject, std::vector<BYTE>* out) {
  DWORD size = 0;
  // The subject needs attribute keys: "CN=Test" is accepted, plain "Test" fails here. Creation and
  // removal both encode through this function, so the same string gives a name that the store
  // search can match.
  if (!str_to_name(X509_ASN_ENCODING, subject, CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr)) return false;
  out->resize(size);
  if (!str_to_name(X509_ASN_ENCODING, subject, CERT_X500_NAME_STR, nullptr, out->data(), &size, nullptr))
    return false;
  out->resize(size);
  return true;
}

// The friendly name is a property kept beside the certificate, not part of its signed bytes, so it
// can be set after creation. AddCertToStore sets it before the add, which copies properties along;
// DeletePrivateKey sets it on the stored copy, since encoded bytes bring no properties.
bool set_friendly_name(decltype(CertSetCertificateContextProperty)* set_property, PCCERT_CONTEXT cert) {
  CRYPT_DATA_BLOB value;
  // This is a count of bytes, not characters: 7 letters and the terminator make 8 WCHARs of 2
  // bytes, so 16.
  value.cbData = sizeof friendly_name;  // the terminator counts
  value.pbData = reinterpret_cast<BYTE*>(const_cast<WCHAR*>(friendly_name));
  return set_property(cert, CERT_FRIENDLY_NAME_PROP_ID, 0, &value) != FALSE;
}

// Deletes the machine key container; the last error tells why it failed.
bool delete_key_container() {
  // Deleting a key set gives back no usable provider handle, so there is nothing to release. The
  // machine flag must match the one used at creation, or the user's own containers would be
  // searched instead.
  HCRYPTPROV deleted = 0;
  return CryptAcquireContextW(&deleted, key_container, nullptr, PROV_RSA_FULL,
                              CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET | CRYPT_SILENT) != FALSE;
}

}  // namespace

// Encodes the extensions first, which needs no key, and only then opens the container, generates
// the key pair and creates the certificate. A failure in the first half therefore returns before
// this call has touched the container.
PCCERT_CONTEXT CreateSelfSignedCert(const char* subject) {
  const char* function = "CreateSelfSignedCert";
  dll_library crypt32("Crypt32");
  auto encode = crypt32.resolve<decltype(CryptEncodeObject)>("CryptEncodeObject", function);
  auto str_to_name = crypt32.resolve<decltype(CertStrToNameA)>("CertStrToNameA", function);
  auto create_self_signed =
      crypt32.resolve<decltype(CertCreateSelfSignCertificate)>("CertCreateSelfSignCertificate", function);
  auto free_cert = crypt32.resolve<decltype(CertFreeCertificateContext)>("CertFreeCertificateContext", function);
  if (!encode || !str_to_name || !create_self_signed || !free_cert) return nullptr;

  // The structures take pointers to writable strings, so each identifier is copied into a local
  // array. The structures only point to these arrays, which must live until the encoding or
  // creation that reads them is done.
  char code_signing[] = szOID_PKIX_KP_CODE_SIGNING;
  LPSTR usages[] = {code_signing};
  CERT_ENHKEY_USAGE eku{};
  eku.cUsageIdentifier = 1;
  eku.rgpszUsageIdentifier = usages;
  std::vector<BYTE> eku_der;
  if (!encode_object(encode, X509_ENHANCED_KEY_USAGE, &eku, &eku_der)) {
    tarn_log(LOG_WARNING, function, "Could not setup EKU for code signing: %s", GetPkiErrorText(0));
    return nullptr;
  }

  WCHAR created_by[] = WIDE("Created by libtarn (" TARN_PROJECT_URL ")");
  CERT_ALT_NAME_ENTRY alt_entry{};
  // The choice selects which union member is read, so it must fit the pwszRfc822Name set below.
  // That kind of name is encoded as IA5, so the text must stay within ASCII.
  alt_entry.dwAltNameChoice = CERT_ALT_NAME_RFC822_NAME;
  alt_entry.pwszRfc822Name = created_by;
  CERT_ALT_NAME_INFO alt_name{};
  alt_name.cAltEntry = 1;
  alt_name.rgAltEntry = &alt_entry;
  std::vector<BYTE> alt_name_der;
  if (!encode_object(encode, X509_ALTERNATE_NAME, &alt_name, &alt_name_der)) {
    tarn_log(LOG_WARNING, function, "Could not set Alt Name: %s", GetPkiErrorText(0));
    return nullptr;
  }

  char policy_url[] = TARN_POLICY_URL;
  CERT_NAME_VALUE cps_value{};
  cps_value.dwValueType = CERT_RDN_IA5_STRING;
  cps_value.Value.cbData = sizeof policy_url;  // with its terminator, as the certificate has always carried it
  cps_value.Value.pbData = reinterpret_cast<BYTE*>(policy_url);
  std::vector<BYTE> cps_der;
  if (!encode_object(encode, X509_ANY_STRING, &cps_value, &cps_der)) {
    tarn_log(LOG_WARNING, function, "Could not setup CPS: %s", GetPkiErrorText(0));
    return nullptr;
  }

  // The policy extension is built from the inside out: the encoded URL sits in the qualifier, the
  // qualifier in the policy, the policy in the list. Nothing is copied until the list is encoded,
  // so all of them must stay alive up to that call.
  char cps_oid[] = szOID_PKIX_POLICY_QUALIFIER_CPS;
  CERT_POLICY_QUALIFIER_INFO qualifier{};
  qualifier.pszPolicyQualifierId = cps_oid;
  qualifier.Qualifier.cbData = static_cast<DWORD>(cps_der.size());
  qualifier.Qualifier.pbData = cps_der.data();
  CERT_POLICY_INFO policy{};
  policy.pszPolicyIdentifier = cps_oid;
  policy.cPolicyQualifier = 1;
  policy.rgPolicyQualifier = &qualifier;
  CERT_POLICIES_INFO policies{};
  policies.cPolicyInfo = 1;
  policies.rgPolicyInfo = &policy;
  std::vector<BYTE> policies_der;
  if (!encode_object(encode, X509_CERT_POLICIES, &policies, &policies_der)) {
    tarn_log(LOG_WARNING, function, "Could not setup Certificate Policies: %s", GetPkiErrorText(0));
    return nullptr;
  }
  tarn_log(LOG_DEBUG, function, "Set Enhanced Key Usage, URL and CPS");

  HCRYPTPROV provider = 0;
  // A container left from before is reused; the key generation below replaces its signature key.
  // The silent flag makes the call fail rather than show a dialog.
  if (CryptAcquireContextW(&provider, key_container, nullptr, PROV_RSA_FULL, CRYPT_MACHINE_KEYSET | CRYPT_SILENT)) {
    tarn_log(LOG_DEBUG, function, "Acquired existing key container");
  } else {
    DWORD error = GetLastError();
    // Only a missing or bad key set leads to creation. Another error, such as denied access, skips
    // the second call.
    if ((error == static_cast<DWORD>(NTE_BAD_KEYSET) || error == static_cast<DWORD>(NTE_KEYSET_ENTRY_BAD)) &&
        CryptAcquireContextW(&provider, key_container, nullptr, PROV_RSA_FULL,
                             CRYPT_NEWKEYSET | CRYPT_MACHINE_KEYSET | CRYPT_SILENT)) {
      tarn_log(LOG_DEBUG, function, "Created new key container");
    } else {
      // Read again because the creation may have failed with an error of its own. If it was not
      // tried, no call came between and the first error is read once more.
      error = GetLastError();
      tarn_log(LOG_WARNING, function, "Could not obtain a key container: %s (0x%08lX)", GetPkiErrorText(error),
               static_cast<unsigned long>(error));
      return nullptr;
    }
  }

  // From here on the container exists. Unless a certificate comes out of
  // this function, the key is deleted with it: no key outlives the run.
  PCCERT_CONTEXT cert = nullptr;
  HCRYPTKEY key = 0;
  struct key_cleanup {
    // These are references because `key` and `cert` are still empty when the cleanup is set up.
    // The destructor must see what they hold on return.
    HCRYPTPROV& provider;
    HCRYPTKEY& key;
    PCCERT_CONTEXT& cert;
    ~key_cleanup() {
      // The key handle belongs to the provider context, so it goes first. Both are released before
      // the container itself is deleted.
      if (key) CryptDestroyKey(key);
      CryptReleaseContext(provider, 0);
      if (!cert) {
        // The deletion can change the last error, so the value from before it is put back for the
        // caller.
        DWORD error = GetLastError();
        delete_key_container();
        SetLastError(error);
      }
    }
  } cleanup{provider, key, cert};

  // The upper 16 bits carry the key length and the lower ones the flags: 4096 << 16 is 0x10000000.
  // The pair is stored as the container's signature key, so dwKeySpec below must also say
  // AT_SIGNATURE.
  if (!CryptGenKey(provider, AT_SIGNATURE, (4096u << 16) | CRYPT_EXPORTABLE, &key)) {
    // The cleanup destroys any nonzero handle, so a failed call must leave zero here.
    key = 0;
    tarn_log(LOG_DEBUG, function, "Could not generate keypair: %s", GetPkiErrorText(0));
    return nullptr;
  }
  tarn_log(LOG_DEBUG, function, "Generated new keypair...");

  std::vector<BYTE> name_der;
  if (!encode_name(str_to_name, subject, &name_der)) {
    tarn_log(LOG_WARNING, function, "Could not encode subject name for self signed cert: %s", GetPkiErrorText(0));
    return nullptr;
  }

  CERT_NAME_BLOB name{};
  name.cbData = static_cast<DWORD>(name_der.size());
  name.pbData = name_der.data();

  // The structure wants a writable name. The array length counts characters with the terminator,
  // while the copy below counts bytes.
  WCHAR container_name[sizeof key_container / sizeof key_container[0]];
  std::memcpy(container_name, key_container, sizeof key_container);
  // This is the certificate's link to its key. Container, provider type and machine flag must
  // repeat those of the acquisition above, or the key would be looked for elsewhere. Signing and
  // DeletePrivateKey later reach the key through this link.
  CRYPT_KEY_PROV_INFO key_info{};
  key_info.pwszContainerName = container_name;
  key_info.pwszProvName = nullptr;
  key_info.dwProvType = PROV_RSA_FULL;
  key_info.dwFlags = CRYPT_MACHINE_KEYSET;
  key_info.cProvParam = 0;
  key_info.rgProvParam = nullptr;
  key_info.dwKeySpec = AT_SIGNATURE;

  char sha256_rsa[] = szOID_RSA_SHA256RSA;
  char sha1_rsa[] = szOID_RSA_SHA1RSA;
  CRYPT_ALGORITHM_IDENTIFIER algorithm{};
  // A version value above 0x61 selects SHA-256; 0x61 itself and lower values select SHA-1. This
  // concerns the certificate's own signature only: SelfSignFile hashes the file with SHA-256 in
  // either case.
  algorithm.pszObjId = current_windows_version() > 0x61 ? sha256_rsa : sha1_rsa;

  // The certificate ends on 1 January 2029 at 00:00, as the time fields stay zero. Its start is
  // the current time, because the creation call gets null for it.
  SYSTEMTIME end_time{};
  end_time.wYear = 2029;
  end_time.wMonth = 1;
  end_time.wDayOfWeek = 1;
  end_time.wDay = 1;

  char eku_oid[] = szOID_ENHANCED_KEY_USAGE;
  char alt_name_oid[] = szOID_SUBJECT_ALT_NAME;
  char policies_oid[] = szOID_CERT_POLICIES;
  CERT_EXTENSION extension[3]{};
  extension[0].pszObjId = eku_oid;
  // Critical means that software which does not understand this extension must reject the
  // certificate, so the limit to code signing cannot be passed over. The other two only inform.
  extension[0].fCritical = TRUE;
  extension[0].Value.cbData = static_cast<DWORD>(eku_der.size());
  extension[0].Value.pbData = eku_der.data();
  extension[1].pszObjId = alt_name_oid;
  extension[1].fCritical = FALSE;
  extension[1].Value.cbData = static_cast<DWORD>(alt_name_der.size());
  extension[1].Value.pbData = alt_name_der.data();
  extension[2].pszObjId = policies_oid;
  extension[2].fCritical = FALSE;
  extension[2].Value.cbData = static_cast<DWORD>(policies_der.size());
  extension[2].Value.pbData = policies_der.data();
  CERT_EXTENSIONS extensions{};
  extensions.cExtension = 3;
  extensions.rgExtension = extension;

  // With a provider handle of 0, the key is found through `key_info`. Storing the result in `cert`
  // also tells the cleanup to keep the container.
  cert = create_self_signed(0, &name, 0, &key_info, &algorithm, nullptr, &end_time, &extensions);
  if (!cert) {
    tarn_log(LOG_WARNING, function, "Could not create self signed certificate: %s", GetPkiErrorText(0));
    return nullptr;
  }
  tarn_log(LOG_INFO, function, "Created new self-signed certificate '%s'", subject);
  // On return the handles are released but the container stays, since SelfSignFile still has to
  // sign with it. DeletePrivateKey removes it afterwards.
  return cert;
}

bool AddCertToStore(PCCERT_CONTEXT cert, const char* store_name) {
  const char* function = "AddCertToStore";
  dll_library crypt32("Crypt32");
  auto open = crypt32.resolve<decltype(CertOpenStore)>("CertOpenStore", function);
  auto set_property =
      crypt32.resolve<decltype(CertSetCertificateContextProperty)>("CertSetCertificateContextProperty", function);
  auto add = crypt32.resolve<decltype(CertAddCertificateContextToStore)>("CertAddCertificateContextToStore", function);
  auto close = crypt32.resolve<decltype(CertCloseStore)>("CertCloseStore", function);
  if (!open || !set_property || !add || !close) return false;

  system_store store(close, open_machine_store(open, store_name));
  if (!store) {
    tarn_log(LOG_WARNING, function, "Failed to open system store '%s': %s", store_name, GetPkiErrorText(0));
    return false;
  }
  // This must come before the add: the store receives a copy, which a later change to `cert` would
  // not reach.
  if (!set_friendly_name(set_property, cert)) {
    tarn_log(LOG_WARNING, function, "Could not set friendly name: %s", GetPkiErrorText(0));
    return false;
  }
  // A certificate already present is replaced instead of making the add fail. The null asks for no
  // context of the stored copy, so there is none to free.
  if (!add(store.get(), cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    tarn_log(LOG_WARNING, function, "Failed to add certificate to system store '%s': %s", store_name,
             GetPkiErrorText(0));
    return false;
  }
  return true;
}

// Finding no match counts as success, so a first run returns true. After a failure, certificates
// deleted in earlier passes stay deleted.
bool RemoveCertFromStore(const char* subject, const char* store_name) {
  const char* function = "RemoveCertFromStore";
  dll_library crypt32("Crypt32");
  auto open = crypt32.resolve<decltype(CertOpenStore)>("CertOpenStore", function);
  auto str_to_name = crypt32.resolve<decltype(CertStrToNameA)>("CertStrToNameA", function);
  auto find = crypt32.resolve<decltype(CertFindCertificateInStore)>("CertFindCertificateInStore", function);
  auto remove = crypt32.resolve<decltype(CertDeleteCertificateFromStore)>("CertDeleteCertificateFromStore", function);
  auto close = crypt32.resolve<decltype(CertCloseStore)>("CertCloseStore", function);
  if (!open || !str_to_name || !find || !remove || !close) return false;

  system_store store(close, open_machine_store(open, store_name));
  if (!store) {
    tarn_log(LOG_WARNING, function, "failed to open system store '%s': %s", store_name, GetPkiErrorText(0));
    return false;
  }
  std::vector<BYTE> name_der;
  if (!encode_name(str_to_name, subject, &name_der)) {
    tarn_log(LOG_WARNING, function, "Failed to encode '%s': %s", subject, GetPkiErrorText(0));
    return false;
  }
  CERT_NAME_BLOB name;
  name.cbData = static_cast<DWORD>(name_der.size());
  name.pbData = name_der.data();
  // Each pass starts afresh: a deletion invalidates the enumeration.
  while (PCCERT_CONTEXT found = find(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME, &name, nullptr)) {
    // The deletion frees the context, whether it succeeds or not.
    if (!remove(found)) {
      tarn_log(LOG_WARNING, function, "Failed to delete certificate '%s' from '%s' store: %s", subject, store_name,
               GetPkiErrorText(0));
      // Going on would find the same certificate again in the next pass, and the loop would not
      // end.
      return false;
    }
    tarn_log(LOG_INFO, function, "Deleted existing certificate '%s' from '%s' store", subject, store_name);
  }
  return true;
}

// The order matters: the key is looked up through the certificate while the container exists, then
// the container is deleted, then the stored copies are replaced. The caller's `cert` must still be
// valid, as its encoded bytes are the source of those copies.
bool DeletePrivateKey(PCCERT_CONTEXT cert, cert_stores stored) {
  const char* function = "DeletePrivateKey";
  dll_library crypt32("Crypt32");
  auto acquire_key =
      crypt32.resolve<decltype(CryptAcquireCertificatePrivateKey)>("CryptAcquireCertificatePrivateKey", function);
  auto open = crypt32.resolve<decltype(CertOpenStore)>("CertOpenStore", function);
  auto close = crypt32.resolve<decltype(CertCloseStore)>("CertCloseStore", function);
  auto add_encoded =
      crypt32.resolve<decltype(CertAddEncodedCertificateToStore)>("CertAddEncodedCertificateToStore", function);
  auto set_property =
      crypt32.resolve<decltype(CertSetCertificateContextProperty)>("CertSetCertificateContextProperty", function);
  auto free_cert = crypt32.resolve<decltype(CertFreeCertificateContext)>("CertFreeCertificateContext", function);
  // Kept as a flag instead of an early return, because deleting the container needs none of these
  // functions and must still happen.
  bool resolved = acquire_key && open && close && add_encoded && set_property && free_cert;

  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE provider = 0;
  DWORD key_spec = 0;
  BOOL release_provider = FALSE;
  bool have_provider = false;
  if (resolved) {
    // The handle is not used for the deletion; this shows whether the certificate still leads to a
    // private key. A failure makes the result false but stops nothing.
    have_provider = acquire_key(cert, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &provider, &key_spec, &release_provider) != FALSE;
    if (!have_provider) tarn_log(LOG_WARNING, function, "Error getting CSP: %s", GetPkiErrorText(0));
  }

  // The key goes whatever failed before: it must not outlive the run.
  const bool deleted = delete_key_container();
  if (!deleted) tarn_log(LOG_WARNING, function, "Failed to delete private key: %s", GetPkiErrorText(0));

  if (resolved) {
    const struct {
      const char* name;
      bool holds_cert;
    } stores[] = {{"Root", stored.root}, {"TrustedPublisher", stored.trusted_publisher}};
    for (const auto& [store_name, holds_cert] : stores) {
      if (!holds_cert) continue;
      system_store store(close, open_machine_store(open, store_name));
      if (!store) continue;
      // The replacing copy has no properties, so no link to the deleted key.
      PCCERT_CONTEXT copy = nullptr;
      // Only the encoded bytes are added. Adding `cert` itself would bring its properties along,
      // the key link included.
      if (add_encoded(store.get(), X509_ASN_ENCODING, cert->pbCertEncoded, cert->cbCertEncoded,
                      CERT_STORE_ADD_REPLACE_EXISTING, &copy) &&
          copy) {
        if (!set_friendly_name(set_property, copy))
          tarn_log(LOG_WARNING, function, "Could not set friendly name: %s", GetPkiErrorText(0));
        // `copy` is a reference of its own and must be freed even when naming it failed.
        free_cert(copy);
      } else {
        tarn_log(LOG_WARNING, function, "Failed to update '%s': %s", store_name, GetPkiErrorText(0));
      }
    }
  }

  // The acquisition says through `release_provider` whether the caller owns the handle. If not, it
  // must be left alone.
  if (have_provider && release_provider) CryptReleaseContext(provider, 0);
  // Trouble with updating a store is logged but does not change the result.
  return resolved && have_provider && deleted;
}

// Once a certificate exists, each failure falls through to the end instead of returning, so the
// key is deleted and the context freed on those paths too.
bool SelfSignFile(const char* path, const char* subject) {
  const char* function = "SelfSignFile";
  dll_library mssign32("MSSign32");
  dll_library crypt32("Crypt32");
  auto sign = mssign32.resolve<std::remove_pointer_t<SignerSignEx_t>>("SignerSignEx", function);
  auto free_context =
      mssign32.resolve<std::remove_pointer_t<SignerFreeSignerContext_t>>("SignerFreeSignerContext", function);
  auto free_cert = crypt32.resolve<decltype(CertFreeCertificateContext)>("CertFreeCertificateContext", function);
  if (!sign || !free_context || !free_cert) return false;

  // Certificates of the same subject from earlier runs go first, so they do not pile up. The
  // results are ignored: a failed removal does not prevent signing.
  RemoveCertFromStore(subject, "Root");
  RemoveCertFromStore(subject, "TrustedPublisher");

  PCCERT_CONTEXT cert = CreateSelfSignedCert(subject);
  if (!cert) return false;
  tarn_log(LOG_DEBUG, function, "Successfully created certificate '%s'", subject);

  bool signed_file = false;
  SIGNER_CONTEXT* signer_context = nullptr;
  cert_stores stored;
  stored.root = AddCertToStore(cert, "Root");
  // The second store is tried only after the first accepted the certificate. If "Root" fails, both
  // flags stay false and DeletePrivateKey adds nothing to either store.
  stored.trusted_publisher = stored.root && AddCertToStore(cert, "TrustedPublisher");
  if (stored.trusted_publisher) {
    tarn_log(LOG_INFO, function, "Added certificate '%s' to 'Root' and 'TrustedPublisher' stores", subject);
    wide_ptr wpath(utf8_to_wide(path));
    if (!wpath) {
      tarn_log(LOG_WARNING, function, "Unable to convert '%s' to UTF16", path);
    } else {
      SIGNER_FILE_INFO file_info{};
      file_info.cbSize = sizeof file_info;
      file_info.pwszFileName = wpath.get();
      // Without a handle the signer opens the file by its name, so a handle held elsewhere can
      // cause the sharing violation that GetPkiErrorText has a text for.
      file_info.hFile = nullptr;
      DWORD index = 0;
      SIGNER_SUBJECT_INFO subject_info{};
      subject_info.cbSize = sizeof subject_info;
      subject_info.pdwIndex = &index;
      subject_info.dwSubjectChoice = SIGNER_SUBJECT_FILE;
      subject_info.pSignerFileInfo = &file_info;

      SIGNER_CERT_STORE_INFO store_info{};
      store_info.cbSize = sizeof store_info;
      store_info.pSigningCert = cert;
      store_info.dwCertPolicy = SIGNER_CERT_POLICY_CHAIN;
      store_info.hCertStore = nullptr;
      SIGNER_CERT signer_cert{};
      signer_cert.cbSize = sizeof signer_cert;
      signer_cert.dwCertChoice = SIGNER_CERT_STORE;
      signer_cert.pCertStoreInfo = &store_info;
      signer_cert.hwnd = nullptr;

      // SpcSpOpusInfo: an empty SEQUENCE; SpcStatementType: individual code signing.
      BYTE opus_info[] = {0x30, 0x00};
      BYTE statement_type[] = {0x30, 0x0C, 0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x15};
      CRYPT_ATTR_BLOB values[2];
      values[0].cbData = sizeof opus_info;
      values[0].pbData = opus_info;
      values[1].cbData = sizeof statement_type;
      values[1].pbData = statement_type;
      char opus_oid[] = SPC_SP_OPUS_INFO_OBJID;
      char statement_oid[] = SPC_STATEMENT_TYPE_OBJID;
      CRYPT_ATTRIBUTE attribute[2];
      attribute[0].pszObjId = opus_oid;
      attribute[0].cValue = 1;
      attribute[0].rgValue = &values[0];
      attribute[1].pszObjId = statement_oid;
      attribute[1].cValue = 1;
      attribute[1].rgValue = &values[1];
      CRYPT_ATTRIBUTES authenticated{};
      authenticated.cAttr = 2;
      authenticated.rgAttr = attribute;

      SIGNER_SIGNATURE_INFO signature_info{};
      signature_info.cbSize = sizeof signature_info;
      signature_info.algidHash = CALG_SHA_256;
      // No ready-made attribute set is asked for; the two attributes built above go in through
      // psAuthenticated and are covered by the signature.
      signature_info.dwAttrChoice = SIGNER_NO_ATTR;
      signature_info.pAttrAuthcode = nullptr;
      signature_info.psAuthenticated = &authenticated;
      signature_info.psUnauthenticated = nullptr;

      // No provider information is passed, so the key is found through the certificate's link.
      // Signing must therefore come before DeletePrivateKey.
      HRESULT result = sign(0, &subject_info, &signer_cert, &signature_info, nullptr, nullptr, nullptr, nullptr,
                            &signer_context);
      if (result != S_OK) {
        // The error comes as the return value, not as the last error. It is nonzero here, so
        // GetPkiErrorText does not fall back to GetLastError.
        tarn_log(LOG_WARNING, function, "SignerSignEx failed: %s", GetPkiErrorText(static_cast<DWORD>(result)));
      } else {
        tarn_log(LOG_INFO, function, "Successfully signed file '%s'", path);
        signed_file = true;
      }
    }
  }

  // Runs whether or not the file was signed, and before the context is freed. Its outcome does not
  // alter the return value.
  if (DeletePrivateKey(cert, stored)) tarn_log(LOG_INFO, function, "Successfully deleted private key");

  if (signer_context) free_context(signer_context);
  free_cert(cert);
  return signed_file;
}
