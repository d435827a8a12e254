// SelfSignFile and its steps: a throw-away self-signed certificate signs one
// file; then its private key is deleted, so that it can sign nothing else,
// and only then is it trusted in the machine's "Root" and "TrustedPublisher"
// stores. No moment of the run has a trusted certificate with a key.
#include "libtarn/signing/self_sign.h"

#include <cstring>
#include <vector>

#include "common/last_error.h"
#include "common/unique_handle.h"
#include "libtarn/core/dll.h"
#include "libtarn/core/log.h"
#include "libtarn/core/text.h"
#include "libtarn/core/windows_version.h"
#include "libtarn/signing/console_interrupts.h"
#include "libtarn/signing/pki_errors.h"
#include "libtarn/signing/self_sign_internal.h"
#include "platform/mssign32.h"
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

// Whether `cert` carries this library's friendly name, which it sets on every
// certificate it makes: other certificates of the same subject are not ours.
bool made_by_this_library(decltype(CertGetCertificateContextProperty)* get_property, PCCERT_CONTEXT cert) {
  WCHAR name[sizeof friendly_name / sizeof friendly_name[0]];
  DWORD size = sizeof name;
  return get_property(cert, CERT_FRIENDLY_NAME_PROP_ID, name, &size) && size == sizeof friendly_name &&
         std::memcmp(name, friendly_name, sizeof friendly_name) == 0;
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

// The DER values of the certificate's three extensions.
struct extension_values {
  std::vector<BYTE> usage;     // code signing only
  std::vector<BYTE> alt_name;  // who made it
  std::vector<BYTE> policies;  // where its policy is published
};

bool encode_code_signing_usage(decltype(CryptEncodeObject)* encode, std::vector<BYTE>* out) {
  const char* const function = "CreateSelfSignedCert";
  char code_signing[] = szOID_PKIX_KP_CODE_SIGNING;
  LPSTR usages[] = {code_signing};
  CERT_ENHKEY_USAGE eku{};
  eku.cUsageIdentifier = 1;
  eku.rgpszUsageIdentifier = usages;
  if (encode_object(encode, X509_ENHANCED_KEY_USAGE, &eku, out)) return true;
  tarn_log(LOG_WARNING, function, "Could not setup EKU for code signing: %s", GetPkiErrorText(0));
  return false;
}

bool encode_alt_name(decltype(CryptEncodeObject)* encode, std::vector<BYTE>* out) {
  const char* const function = "CreateSelfSignedCert";
  WCHAR created_by[] = WIDE("Created by libtarn (" TARN_PROJECT_URL ")");
  CERT_ALT_NAME_ENTRY alt_entry{};
  alt_entry.dwAltNameChoice = CERT_ALT_NAME_RFC822_NAME;
  alt_entry.pwszRfc822Name = created_by;
  CERT_ALT_NAME_INFO alt_name{};
  alt_name.cAltEntry = 1;
  alt_name.rgAltEntry = &alt_entry;
  if (encode_object(encode, X509_ALTERNATE_NAME, &alt_name, out)) return true;
  tarn_log(LOG_WARNING, function, "Could not set Alt Name: %s", GetPkiErrorText(0));
  return false;
}

// One policy whose only qualifier is the URL of its statement (CPS).
bool encode_policies(decltype(CryptEncodeObject)* encode, std::vector<BYTE>* out) {
  const char* const function = "CreateSelfSignedCert";
  char policy_url[] = TARN_POLICY_URL;
  CERT_NAME_VALUE cps_value{};
  cps_value.dwValueType = CERT_RDN_IA5_STRING;
  cps_value.Value.cbData = sizeof policy_url;  // with its terminator, as the certificate has always carried it
  cps_value.Value.pbData = reinterpret_cast<BYTE*>(policy_url);
  std::vector<BYTE> cps_der;
  if (!encode_object(encode, X509_ANY_STRING, &cps_value, &cps_der)) {
    tarn_log(LOG_WARNING, function, "Could not setup CPS: %s", GetPkiErrorText(0));
    return false;
  }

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
  if (encode_object(encode, X509_CERT_POLICIES, &policies, out)) return true;
  tarn_log(LOG_WARNING, function, "Could not setup Certificate Policies: %s", GetPkiErrorText(0));
  return false;
}

bool encode_extensions(decltype(CryptEncodeObject)* encode, extension_values* values) {
  const char* const function = "CreateSelfSignedCert";
  if (!encode_code_signing_usage(encode, &values->usage) || !encode_alt_name(encode, &values->alt_name) ||
      !encode_policies(encode, &values->policies))
    return false;
  tarn_log(LOG_DEBUG, function, "Set Enhanced Key Usage, URL and CPS");
  return true;
}

// The machine key container of the run: the existing one, else a new one.
crypt_provider acquire_key_container() {
  const char* const function = "CreateSelfSignedCert";
  HCRYPTPROV provider = 0;
  if (CryptAcquireContextW(&provider, key_container, nullptr, PROV_RSA_FULL, CRYPT_MACHINE_KEYSET | CRYPT_SILENT)) {
    tarn_log(LOG_DEBUG, function, "Acquired existing key container");
    return crypt_provider(provider);
  }
  DWORD error = GetLastError();
  if ((error == static_cast<DWORD>(NTE_BAD_KEYSET) || error == static_cast<DWORD>(NTE_KEYSET_ENTRY_BAD)) &&
      CryptAcquireContextW(&provider, key_container, nullptr, PROV_RSA_FULL,
                           CRYPT_NEWKEYSET | CRYPT_MACHINE_KEYSET | CRYPT_SILENT)) {
    tarn_log(LOG_DEBUG, function, "Created new key container");
    return crypt_provider(provider);
  }
  error = GetLastError();
  tarn_log(LOG_WARNING, function, "Could not obtain a key container: %s (0x%08lX)", GetPkiErrorText(error),
           static_cast<unsigned long>(error));
  return crypt_provider();
}

// Unless the run keeps it (a certificate came out), the key container goes
// with the provider that holds it open: no key outlives a failed run.
struct key_container_cleanup {
  crypt_provider& provider;
  bool keep = false;
  ~key_container_cleanup() {
    provider.reset();
    if (keep) return;
    last_error_keeper keep_error;
    delete_key_container();
  }
};

// Not exportable: the key signs one file, and nothing ever needs it outside
// its container.
crypt_key generate_signing_key(HCRYPTPROV provider) {
  const char* const function = "CreateSelfSignedCert";
  HCRYPTKEY key = 0;
  if (!CryptGenKey(provider, AT_SIGNATURE, 4096u << 16, &key)) {
    tarn_log(LOG_DEBUG, function, "Could not generate keypair: %s", GetPkiErrorText(0));
    return crypt_key();
  }
  tarn_log(LOG_DEBUG, function, "Generated new keypair...");
  return crypt_key(key);
}

// The certificate of `name`, signed by the container's key with SHA-256
// (SHA-1 up to Windows 7, which knows no better), valid until 2029.
PCCERT_CONTEXT create_certificate(decltype(CertCreateSelfSignCertificate)* create_self_signed,
                                  std::vector<BYTE>& name_der, extension_values& values) {
  CERT_NAME_BLOB name{};
  name.cbData = static_cast<DWORD>(name_der.size());
  name.pbData = name_der.data();

  WCHAR container_name[sizeof key_container / sizeof key_container[0]];
  std::memcpy(container_name, key_container, sizeof key_container);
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
  algorithm.pszObjId = current_windows_version() > windows_7 ? sha256_rsa : sha1_rsa;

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
  extension[0].fCritical = TRUE;
  extension[0].Value.cbData = static_cast<DWORD>(values.usage.size());
  extension[0].Value.pbData = values.usage.data();
  extension[1].pszObjId = alt_name_oid;
  extension[1].fCritical = FALSE;
  extension[1].Value.cbData = static_cast<DWORD>(values.alt_name.size());
  extension[1].Value.pbData = values.alt_name.data();
  extension[2].pszObjId = policies_oid;
  extension[2].fCritical = FALSE;
  extension[2].Value.cbData = static_cast<DWORD>(values.policies.size());
  extension[2].Value.pbData = values.policies.data();
  CERT_EXTENSIONS extensions{};
  extensions.cExtension = 3;
  extensions.rgExtension = extension;

  return create_self_signed(0, &name, 0, &key_info, &algorithm, nullptr, &end_time, &extensions);
}

// The file to sign, as MSSign32 takes it. Points into itself: never copied.
class file_subject {
 public:
  explicit file_subject(const WCHAR* path) {
    file_.cbSize = sizeof file_;
    file_.pwszFileName = path;
    file_.hFile = nullptr;
    subject_.cbSize = sizeof subject_;
    subject_.pdwIndex = &index_;
    subject_.dwSubjectChoice = SIGNER_SUBJECT_FILE;
    subject_.pSignerFileInfo = &file_;
  }
  file_subject(const file_subject&) = delete;
  file_subject& operator=(const file_subject&) = delete;
  SIGNER_SUBJECT_INFO* get() { return &subject_; }

 private:
  SIGNER_FILE_INFO file_{};
  DWORD index_ = 0;
  SIGNER_SUBJECT_INFO subject_{};
};

// The signing certificate with its chain. Points into itself: never copied.
class chain_signer {
 public:
  explicit chain_signer(PCCERT_CONTEXT cert) {
    store_.cbSize = sizeof store_;
    store_.pSigningCert = cert;
    store_.dwCertPolicy = SIGNER_CERT_POLICY_CHAIN;
    store_.hCertStore = nullptr;
    signer_.cbSize = sizeof signer_;
    signer_.dwCertChoice = SIGNER_CERT_STORE;
    signer_.pCertStoreInfo = &store_;
    signer_.hwnd = nullptr;
  }
  chain_signer(const chain_signer&) = delete;
  chain_signer& operator=(const chain_signer&) = delete;
  SIGNER_CERT* get() { return &signer_; }

 private:
  SIGNER_CERT_STORE_INFO store_{};
  SIGNER_CERT signer_{};
};

// The authenticated attributes of the signature: an empty SpcSpOpusInfo and
// SpcStatementType "individual code signing". Points into itself: never copied.
class code_signing_attributes {
 public:
  code_signing_attributes() {
    values_[0].cbData = sizeof opus_info_;
    values_[0].pbData = opus_info_;
    values_[1].cbData = sizeof statement_type_;
    values_[1].pbData = statement_type_;
    attribute_[0].pszObjId = opus_oid_;
    attribute_[0].cValue = 1;
    attribute_[0].rgValue = &values_[0];
    attribute_[1].pszObjId = statement_oid_;
    attribute_[1].cValue = 1;
    attribute_[1].rgValue = &values_[1];
    attributes_.cAttr = 2;
    attributes_.rgAttr = attribute_;
  }
  code_signing_attributes(const code_signing_attributes&) = delete;
  code_signing_attributes& operator=(const code_signing_attributes&) = delete;
  CRYPT_ATTRIBUTES* get() { return &attributes_; }

 private:
  BYTE opus_info_[2] = {0x30, 0x00};
  BYTE statement_type_[14] = {0x30, 0x0C, 0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x15};
  char opus_oid_[sizeof SPC_SP_OPUS_INFO_OBJID] = SPC_SP_OPUS_INFO_OBJID;
  char statement_oid_[sizeof SPC_STATEMENT_TYPE_OBJID] = SPC_STATEMENT_TYPE_OBJID;
  CRYPT_ATTR_BLOB values_[2]{};
  CRYPT_ATTRIBUTE attribute_[2]{};
  CRYPT_ATTRIBUTES attributes_{};
};

// Adds the run's certificate to "Root", then to "TrustedPublisher"; true
// when both hold it.
bool trust_certificate(PCCERT_CONTEXT cert, const char* subject) {
  const char* const function = "SelfSignFile";
  if (!AddCertToStore(cert, "Root")) return false;
  // Trusted by Root alone the signer could sign for the machine while the
  // run reports failure: it leaves Root again.
  if (!AddCertToStore(cert, "TrustedPublisher")) {
    RemoveCertFromStore(subject, "Root");
    return false;
  }
  tarn_log(LOG_INFO, function, "Added certificate '%s' to 'Root' and 'TrustedPublisher' stores", subject);
  return true;
}

// Signs `path` with `cert`, SHA-256; what MSSign32 hands back goes to `context`.
bool sign_file(SignerSignEx_fn sign, const char* path, PCCERT_CONTEXT cert, signer_context* context) {
  const char* const function = "SelfSignFile";
  wide_ptr wpath(utf8_to_wide(path));
  if (!wpath) {
    tarn_log(LOG_WARNING, function, "Unable to convert '%s' to UTF16", path);
    return false;
  }
  file_subject subject(wpath.get());
  chain_signer signer(cert);
  code_signing_attributes authenticated;
  SIGNER_SIGNATURE_INFO signature_info{};
  signature_info.cbSize = sizeof signature_info;
  signature_info.algidHash = CALG_SHA_256;
  signature_info.dwAttrChoice = SIGNER_NO_ATTR;
  signature_info.pAttrAuthcode = nullptr;
  signature_info.psAuthenticated = authenticated.get();
  signature_info.psUnauthenticated = nullptr;

  HRESULT result = sign(0, subject.get(), signer.get(), &signature_info, nullptr, nullptr, nullptr, nullptr,
                        context->put());
  if (result != S_OK) {
    tarn_log(LOG_WARNING, function, "SignerSignEx failed: %s", GetPkiErrorText(static_cast<DWORD>(result)));
    return false;
  }
  tarn_log(LOG_INFO, function, "Successfully signed file '%s'", path);
  return true;
}

}  // namespace

PCCERT_CONTEXT CreateSelfSignedCert(const char* subject) {
  const char* const function = "CreateSelfSignedCert";
  dll_library crypt32("Crypt32");
  auto encode = DLL_RESOLVE(crypt32, CryptEncodeObject, function);
  auto str_to_name = DLL_RESOLVE(crypt32, CertStrToNameA, function);
  auto create_self_signed = DLL_RESOLVE(crypt32, CertCreateSelfSignCertificate, function);
  auto free_cert = DLL_RESOLVE(crypt32, CertFreeCertificateContext, function);
  if (!encode || !str_to_name || !create_self_signed || !free_cert) return nullptr;

  extension_values extensions;
  if (!encode_extensions(encode, &extensions)) return nullptr;

  crypt_provider provider = acquire_key_container();
  if (!provider) return nullptr;
  key_container_cleanup cleanup{provider};
  // Destroyed before the provider is released.
  crypt_key key = generate_signing_key(provider.get());
  if (!key) return nullptr;

  std::vector<BYTE> name_der;
  if (!encode_name(str_to_name, subject, &name_der)) {
    tarn_log(LOG_WARNING, function, "Could not encode subject name for self signed cert: %s",
             GetPkiErrorText(0));
    return nullptr;
  }
  PCCERT_CONTEXT cert = create_certificate(create_self_signed, name_der, extensions);
  if (!cert) {
    tarn_log(LOG_WARNING, function, "Could not create self signed certificate: %s", GetPkiErrorText(0));
    return nullptr;
  }
  cleanup.keep = true;
  tarn_log(LOG_INFO, function, "Created new self-signed certificate '%s'", subject);
  return cert;
}

bool AddCertToStore(PCCERT_CONTEXT cert, const char* store_name) {
  const char* const function = "AddCertToStore";
  dll_library crypt32("Crypt32");
  auto open = DLL_RESOLVE(crypt32, CertOpenStore, function);
  auto set_property = DLL_RESOLVE(crypt32, CertSetCertificateContextProperty, function);
  auto add = DLL_RESOLVE(crypt32, CertAddCertificateContextToStore, function);
  auto close = DLL_RESOLVE(crypt32, CertCloseStore, function);
  if (!open || !set_property || !add || !close) return false;

  cert_store store(open_machine_store(open, store_name), {close});
  if (!store) {
    tarn_log(LOG_WARNING, function, "Failed to open system store '%s': %s", store_name, GetPkiErrorText(0));
    return false;
  }
  if (!set_friendly_name(set_property, cert)) {
    tarn_log(LOG_WARNING, function, "Could not set friendly name: %s", GetPkiErrorText(0));
    return false;
  }
  if (!add(store.get(), cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    tarn_log(LOG_WARNING, function, "Failed to add certificate to system store '%s': %s", store_name,
             GetPkiErrorText(0));
    return false;
  }
  return true;
}

bool RemoveCertFromStore(const char* subject, const char* store_name) {
  const char* const function = "RemoveCertFromStore";
  dll_library crypt32("Crypt32");
  auto open = DLL_RESOLVE(crypt32, CertOpenStore, function);
  auto str_to_name = DLL_RESOLVE(crypt32, CertStrToNameA, function);
  auto find = DLL_RESOLVE(crypt32, CertFindCertificateInStore, function);
  auto remove = DLL_RESOLVE(crypt32, CertDeleteCertificateFromStore, function);
  auto get_property = DLL_RESOLVE(crypt32, CertGetCertificateContextProperty, function);
  auto close = DLL_RESOLVE(crypt32, CertCloseStore, function);
  if (!open || !str_to_name || !find || !remove || !get_property || !close) return false;

  cert_store store(open_machine_store(open, store_name), {close});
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
  // Only certificates this library made: a caller's subject may well name
  // a real authority's. Each pass starts afresh, since a deletion invalidates
  // the enumeration; the search frees the context it continues from.
  for (;;) {
    PCCERT_CONTEXT found = nullptr;
    do {
      found = find(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME, &name, found);
    } while (found && !made_by_this_library(get_property, found));
    if (!found) break;
    // The deletion frees the context, whether it succeeds or not.
    if (!remove(found)) {
      tarn_log(LOG_WARNING, function, "Failed to delete certificate '%s' from '%s' store: %s", subject, store_name,
               GetPkiErrorText(0));
      return false;
    }
    tarn_log(LOG_INFO, function, "Deleted existing certificate '%s' from '%s' store", subject, store_name);
  }
  return true;
}

bool DeletePrivateKey(PCCERT_CONTEXT cert, bool* unlinked) {
  const char* const function = "DeletePrivateKey";
  *unlinked = false;
  dll_library crypt32("Crypt32");
  auto acquire_key = DLL_RESOLVE(crypt32, CryptAcquireCertificatePrivateKey, function);
  auto set_property = DLL_RESOLVE(crypt32, CertSetCertificateContextProperty, function);
  bool resolved = acquire_key && set_property;

  // Released last, and only when the acquisition says it is the caller's.
  crypt_provider key_provider;
  bool have_provider = false;
  if (resolved) {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE provider = 0;
    DWORD key_spec = 0;
    BOOL release_provider = FALSE;
    have_provider = acquire_key(cert, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &provider, &key_spec, &release_provider) != FALSE;
    if (!have_provider) tarn_log(LOG_WARNING, function, "Error getting CSP: %s", GetPkiErrorText(0));
    else if (release_provider) key_provider.reset(provider);
  }

  // The key goes whatever failed before: it must not outlive the run.
  const bool deleted = delete_key_container();
  if (!deleted) tarn_log(LOG_WARNING, function, "Failed to delete private key: %s", GetPkiErrorText(0));

  // The stores are to get the certificate without a link to the deleted key.
  if (resolved && deleted) {
    *unlinked = set_property(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, nullptr) != FALSE;
    if (!*unlinked) tarn_log(LOG_WARNING, function, "Could not unlink the deleted private key: %s", GetPkiErrorText(0));
  }
  return resolved && have_provider && deleted;
}

bool SelfSignFile(const char* path, const char* subject) {
  const char* const function = "SelfSignFile";
  dll_library mssign32("MSSign32");
  dll_library crypt32("Crypt32");
  auto sign = DLL_RESOLVE_FN(mssign32, SignerSignEx, function);
  auto free_context = DLL_RESOLVE_FN(mssign32, SignerFreeSignerContext, function);
  auto free_cert = DLL_RESOLVE(crypt32, CertFreeCertificateContext, function);
  if (!sign || !free_context || !free_cert) return false;

  RemoveCertFromStore(subject, "Root");
  RemoveCertFromStore(subject, "TrustedPublisher");

  // From the key's creation to its deletion a Ctrl+C or Ctrl+Break waits:
  // the run ends all the same, but without leaving the key behind.
  console_interrupts_deferred key_lifetime;
  cert_context cert(CreateSelfSignedCert(subject), {free_cert});
  if (!cert) return false;
  tarn_log(LOG_DEBUG, function, "Successfully created certificate '%s'", subject);

  bool signed_file = false;
  {
    // Freed before the certificate.
    signer_context context(nullptr, {free_context});
    signed_file = sign_file(sign, path, cert.get(), &context);
  }
  bool unlinked = false;
  if (DeletePrivateKey(cert.get(), &unlinked)) tarn_log(LOG_INFO, function, "Successfully deleted private key");
  key_lifetime.end();

  // Trusted only for the file it signed, only once its key is gone, and not
  // while the run is being interrupted.
  if (!signed_file || !unlinked || key_lifetime.interrupted()) return false;
  return trust_certificate(cert.get(), subject);
}
