// CryptoAPI (advapi32) and crypt32: the records, constants and functions the
// product and the other emulated DLLs use. Layouts and values are those of
// the real API, so the same code compiles against the platform headers.
#pragma once

#include "winnt.h"
#include "winbase.h"
#include "winerror.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares the contract between callers and the emulated crypto DLLs: flat C records, numeric
// selectors and functions that pass opaque handles or reference-counted certificate contexts. A
// typical path opens a key container, generates a key, encodes a subject name and extensions to
// DER, builds a self-signed certificate from them, links it to its key through a property and adds
// it to a store. Going back, a certificate found in a store leads through that property to its
// private key. Functions signal failure with FALSE, zero or a null pointer and leave the reason in
// the thread's last error. Handles and contexts each have their own release call.
typedef unsigned int ALG_ID;
typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTKEY;
typedef ULONG_PTR HCRYPTHASH;
typedef ULONG_PTR HCRYPTPROV_LEGACY;
typedef ULONG_PTR HCRYPTPROV_OR_NCRYPT_KEY_HANDLE;
typedef void* HCERTSTORE;

// --- providers and keys (advapi32) -------------------------------------------------
#define PROV_RSA_FULL 1
#define PROV_RSA_AES 24

#define MS_DEF_PROV_A "Microsoft Base Cryptographic Provider v1.0"
#define MS_ENHANCED_PROV_A "Microsoft Enhanced Cryptographic Provider v1.0"
#define MS_STRONG_PROV_A "Microsoft Strong Cryptographic Provider"
#define MS_ENH_RSA_AES_PROV_A "Microsoft Enhanced RSA and AES Cryptographic Provider"

// Works without a named, persisted key container, so it suits hashing or throwaway keys; a key
// that must be found again later needs a real container.
#define CRYPT_VERIFYCONTEXT 0xF0000000
// Creates the container and fails with NTE_EXISTS if it is already there. Opening without this
// flag fails with NTE_BAD_KEYSET when the container is absent, so callers often try one and fall
// back to the other.
#define CRYPT_NEWKEYSET 0x00000008
// Turns the acquire call into a deletion: the container and its keys go, and the handle written
// back is not usable and must not be released.
#define CRYPT_DELETEKEYSET 0x00000010
#define CRYPT_MACHINE_KEYSET 0x00000020
#define CRYPT_SILENT 0x00000040
#define CRYPT_DEFAULT_CONTAINER_OPTIONAL 0x00000080

#define CRYPT_EXPORTABLE 0x00000001
#define CRYPT_USER_PROTECTED 0x00000002

#define AT_KEYEXCHANGE 1
#define AT_SIGNATURE 2

// An algorithm number packs three fields: class from bit 13 up, type from bit 9, and the
// particular algorithm in the low bits. The shifts must stay as they are, since the composed CALG
// values are passed across the API as plain numbers.
#define ALG_CLASS_SIGNATURE (1 << 13)
#define ALG_CLASS_HASH (4 << 13)
#define ALG_CLASS_KEY_EXCHANGE (5 << 13)
#define ALG_TYPE_ANY 0
#define ALG_TYPE_RSA (2 << 9)
#define ALG_SID_RSA_ANY 0
#define ALG_SID_SHA1 4
#define ALG_SID_SHA_256 12
// 4 << 13 is 0x8000, and OR with 4 gives 0x8004; SHA-256 ends in 12 instead and gives 0x800C.
#define CALG_SHA1 (ALG_CLASS_HASH | ALG_TYPE_ANY | ALG_SID_SHA1)
#define CALG_SHA_256 (ALG_CLASS_HASH | ALG_TYPE_ANY | ALG_SID_SHA_256)
// 0x2000 | 0x0400 gives 0x2400; the key exchange form below differs only in class, 0xA000 | 0x0400
// = 0xA400.
#define CALG_RSA_SIGN (ALG_CLASS_SIGNATURE | ALG_TYPE_RSA | ALG_SID_RSA_ANY)
#define CALG_RSA_KEYX (ALG_CLASS_KEY_EXCHANGE | ALG_TYPE_RSA | ALG_SID_RSA_ANY)

BOOL WINAPI CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider, DWORD dwProvType,
                                 DWORD dwFlags);
BOOL WINAPI CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType,
                                 DWORD dwFlags);
BOOL WINAPI CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
BOOL WINAPI CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey);
BOOL WINAPI CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey);
BOOL WINAPI CryptDestroyKey(HCRYPTKEY hKey);

// Key blobs: a header, the RSA public key record, then the key's numbers
// little-endian.
#define PRIVATEKEYBLOB 0x7
#define CUR_BLOB_VERSION 2
typedef struct _PUBLICKEYSTRUC {
  BYTE bType;
  BYTE bVersion;
  WORD reserved;
  ALG_ID aiKeyAlg;
} BLOBHEADER, PUBLICKEYSTRUC;
typedef struct _RSAPUBKEY {
  DWORD magic;  // "RSA2" for a private key
  DWORD bitlen;
  DWORD pubexp;
} RSAPUBKEY;
BOOL WINAPI CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags, BYTE* pbData,
                           DWORD* pdwDataLen);

// --- blobs and common records ------------------------------------------------------
typedef struct _CRYPTOAPI_BLOB {
  // Length in bytes, not characters. All the blob names share this one struct, so the compiler
  // won't notice a name blob passed where a hash blob is meant. The record does not say who owns
  // pbData. Integer blobs are little-endian: serial number 0x0102 is stored as 02 01, the reverse
  // of its DER order.
  DWORD cbData;
  BYTE* pbData;
} CRYPT_INTEGER_BLOB, *PCRYPT_INTEGER_BLOB, CRYPT_UINT_BLOB, *PCRYPT_UINT_BLOB, CRYPT_OBJID_BLOB,
    *PCRYPT_OBJID_BLOB, CERT_NAME_BLOB, *PCERT_NAME_BLOB, CERT_RDN_VALUE_BLOB, *PCERT_RDN_VALUE_BLOB,
    CERT_BLOB, *PCERT_BLOB, CRL_BLOB, *PCRL_BLOB, DATA_BLOB, *PDATA_BLOB, CRYPT_DATA_BLOB, *PCRYPT_DATA_BLOB,
    CRYPT_HASH_BLOB, *PCRYPT_HASH_BLOB, CRYPT_DIGEST_BLOB, *PCRYPT_DIGEST_BLOB, CRYPT_DER_BLOB, *PCRYPT_DER_BLOB,
    CRYPT_ATTR_BLOB, *PCRYPT_ATTR_BLOB;

typedef struct _CRYPT_BIT_BLOB {
  DWORD cbData;
  BYTE* pbData;
  // Counts the low-order bits of the last byte that are not part of the value, 0 to 7. A key usage
  // with just the first bit set is one byte 0x80 with 7 unused bits.
  DWORD cUnusedBits;
} CRYPT_BIT_BLOB, *PCRYPT_BIT_BLOB;

typedef struct _CRYPT_ALGORITHM_IDENTIFIER {
  LPSTR pszObjId;
  // Already DER encoded. An RSA algorithm usually carries an ASN.1 NULL here, the two bytes 05 00,
  // which is not the same as cbData 0 (parameters absent).
  CRYPT_OBJID_BLOB Parameters;
} CRYPT_ALGORITHM_IDENTIFIER, *PCRYPT_ALGORITHM_IDENTIFIER;

typedef struct _CRYPT_ATTRIBUTE {
  LPSTR pszObjId;
  DWORD cValue;
  // An array of cValue blobs, each one complete DER value, because an attribute is a set and may
  // hold several.
  PCRYPT_ATTR_BLOB rgValue;
} CRYPT_ATTRIBUTE, *PCRYPT_ATTRIBUTE;

typedef struct _CRYPT_ATTRIBUTES {
  DWORD cAttr;
  PCRYPT_ATTRIBUTE rgAttr;
} CRYPT_ATTRIBUTES, *PCRYPT_ATTRIBUTES;

typedef struct _CRYPT_ATTRIBUTE_TYPE_VALUE {
  LPSTR pszObjId;
  CRYPT_OBJID_BLOB Value;
} CRYPT_ATTRIBUTE_TYPE_VALUE, *PCRYPT_ATTRIBUTE_TYPE_VALUE;

typedef struct _CRYPT_KEY_PROV_PARAM {
  DWORD dwParam;
  BYTE* pbData;
  DWORD cbData;
  DWORD dwFlags;
} CRYPT_KEY_PROV_PARAM, *PCRYPT_KEY_PROV_PARAM;

typedef struct _CRYPT_KEY_PROV_INFO {
  // When this record is read as a certificate property, the strings it points to lie in the same
  // buffer behind the struct. Ask for the size first; sizeof(CRYPT_KEY_PROV_INFO) is too small,
  // and the pointers die with the buffer.
  LPWSTR pwszContainerName;
  LPWSTR pwszProvName;
  DWORD dwProvType;
  DWORD dwFlags;
  DWORD cProvParam;
  PCRYPT_KEY_PROV_PARAM rgProvParam;
  // Must name the slot the key was generated in, AT_KEYEXCHANGE or AT_SIGNATURE, or the key lookup
  // goes to the wrong pair.
  DWORD dwKeySpec;
} CRYPT_KEY_PROV_INFO, *PCRYPT_KEY_PROV_INFO;

typedef struct _CERT_EXTENSION {
  LPSTR pszObjId;
  // A critical extension obliges a verifier that does not understand it to reject the certificate,
  // so setting this changes who accepts the result.
  BOOL fCritical;
  CRYPT_OBJID_BLOB Value;
} CERT_EXTENSION, *PCERT_EXTENSION;
typedef const CERT_EXTENSION* PCCERT_EXTENSION;

typedef struct _CERT_EXTENSIONS {
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
} CERT_EXTENSIONS, *PCERT_EXTENSIONS;

typedef struct _CERT_PUBLIC_KEY_INFO {
  CRYPT_ALGORITHM_IDENTIFIER Algorithm;
  CRYPT_BIT_BLOB PublicKey;
} CERT_PUBLIC_KEY_INFO, *PCERT_PUBLIC_KEY_INFO;

typedef struct _CERT_INFO {
  // Zero-based as in X.509: 0 is version 1, 2 is version 3. Extensions need version 3.
  DWORD dwVersion;
  CRYPT_INTEGER_BLOB SerialNumber;
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  // A whole encoded name, not text. Issuer and subject can be compared as blobs; a self-signed
  // certificate has the same name in both.
  CERT_NAME_BLOB Issuer;
  // UTC, in 100-nanosecond units since 1601.
  FILETIME NotBefore;
  FILETIME NotAfter;
  CERT_NAME_BLOB Subject;
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
  CRYPT_BIT_BLOB IssuerUniqueId;
  CRYPT_BIT_BLOB SubjectUniqueId;
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
} CERT_INFO, *PCERT_INFO;

typedef struct _CERT_CONTEXT {
  // A context is reference counted and shared by its holders, so treat the bytes and the decoded
  // pCertInfo as read-only. Both stay valid only while a reference is held; copy what must outlive
  // CertFreeCertificateContext.
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  PCERT_INFO pCertInfo;
  HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

// --- structures CryptEncodeObject encodes ------------------------------------------
typedef struct _CTL_USAGE {
  DWORD cUsageIdentifier;
  // Array of cUsageIdentifier pointers to dotted object ID strings, for example
  // szOID_PKIX_KP_CODE_SIGNING for a code signing certificate.
  LPSTR* rgpszUsageIdentifier;
} CTL_USAGE, *PCTL_USAGE, CERT_ENHKEY_USAGE, *PCERT_ENHKEY_USAGE;

typedef struct _CERT_OTHER_NAME {
  LPSTR pszObjId;
  CRYPT_OBJID_BLOB Value;
} CERT_OTHER_NAME, *PCERT_OTHER_NAME;

typedef struct _CERT_ALT_NAME_ENTRY {
  // Selects the valid union member: with CERT_ALT_NAME_DNS_NAME (3) it is pwszDNSName. Reading
  // another member would take a pointer for a length or the reverse. The X.400 and EDI choices
  // have no member here.
  DWORD dwAltNameChoice;
  union {
    PCERT_OTHER_NAME pOtherName;
    LPWSTR pwszRfc822Name;
    LPWSTR pwszDNSName;
    CERT_NAME_BLOB DirectoryName;
    LPWSTR pwszURL;
    // Raw address bytes in network order, 4 for IPv4 and 16 for IPv6, not text.
    CRYPT_DATA_BLOB IPAddress;
    LPSTR pszRegisteredID;
  };
} CERT_ALT_NAME_ENTRY, *PCERT_ALT_NAME_ENTRY;

typedef struct _CERT_ALT_NAME_INFO {
  DWORD cAltEntry;
  PCERT_ALT_NAME_ENTRY rgAltEntry;
} CERT_ALT_NAME_INFO, *PCERT_ALT_NAME_INFO;

#define CERT_ALT_NAME_OTHER_NAME 1
#define CERT_ALT_NAME_RFC822_NAME 2
#define CERT_ALT_NAME_DNS_NAME 3
#define CERT_ALT_NAME_X400_ADDRESS 4
#define CERT_ALT_NAME_DIRECTORY_NAME 5
#define CERT_ALT_NAME_EDI_PARTY_NAME 6
#define CERT_ALT_NAME_URL 7
#define CERT_ALT_NAME_IP_ADDRESS 8
#define CERT_ALT_NAME_REGISTERED_ID 9

typedef struct _CERT_POLICY_QUALIFIER_INFO {
  LPSTR pszPolicyQualifierId;
  // The encoded qualifier. For szOID_PKIX_POLICY_QUALIFIER_CPS that is an IA5 string holding a
  // URI, so it must be encoded before the policy list that contains it.
  CRYPT_OBJID_BLOB Qualifier;
} CERT_POLICY_QUALIFIER_INFO, *PCERT_POLICY_QUALIFIER_INFO;

typedef struct _CERT_POLICY_INFO {
  LPSTR pszPolicyIdentifier;
  DWORD cPolicyQualifier;
  CERT_POLICY_QUALIFIER_INFO* rgPolicyQualifier;
} CERT_POLICY_INFO, *PCERT_POLICY_INFO;

typedef struct _CERT_POLICIES_INFO {
  DWORD cPolicyInfo;
  CERT_POLICY_INFO* rgPolicyInfo;
} CERT_POLICIES_INFO, *PCERT_POLICIES_INFO;

typedef struct _CERT_NAME_VALUE {
  // One of the CERT_RDN_ values below; it decides the ASN.1 string tag and which characters are
  // allowed.
  DWORD dwValueType;
  CERT_RDN_VALUE_BLOB Value;
} CERT_NAME_VALUE, *PCERT_NAME_VALUE;

typedef struct _CERT_BASIC_CONSTRAINTS2_INFO {
  BOOL fCA;
  // Needed because 0 is a meaningful path length: it lets a CA issue end-entity certificates but
  // no further CA below it. When this is FALSE, dwPathLenConstraint is ignored.
  BOOL fPathLenConstraint;
  DWORD dwPathLenConstraint;
} CERT_BASIC_CONSTRAINTS2_INFO, *PCERT_BASIC_CONSTRAINTS2_INFO;

#define CERT_RDN_ANY_TYPE 0
#define CERT_RDN_ENCODED_BLOB 1
#define CERT_RDN_OCTET_STRING 2
#define CERT_RDN_NUMERIC_STRING 3
#define CERT_RDN_PRINTABLE_STRING 4
// Some string types have two names for one number (5, 9, 11 and 12), so a switch cannot list both
// names as separate cases.
#define CERT_RDN_TELETEX_STRING 5
#define CERT_RDN_T61_STRING 5
#define CERT_RDN_VIDEOTEX_STRING 6
#define CERT_RDN_IA5_STRING 7
#define CERT_RDN_GRAPHIC_STRING 8
#define CERT_RDN_VISIBLE_STRING 9
#define CERT_RDN_ISO646_STRING 9
#define CERT_RDN_GENERAL_STRING 10
#define CERT_RDN_UNIVERSAL_STRING 11
#define CERT_RDN_INT4_STRING 11
#define CERT_RDN_BMP_STRING 12
#define CERT_RDN_UNICODE_STRING 12
#define CERT_RDN_UTF8_STRING 13

// --- encodings, structure types and OIDs ---------------------------------------------
#define CRYPT_ASN_ENCODING 0x00000001
// Certificate encoding sits in the low word and message encoding in the high word, so the two
// combine: X509_ASN_ENCODING | PKCS_7_ASN_ENCODING is 0x00010001.
#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000

// X509_NAME (7) and X509_EXTENSIONS (5) are left out: they would hide the
// OpenSSL types of that name, which the emulation uses.
#define X509_CERT ((LPCSTR)1)
#define X509_CERT_TO_BE_SIGNED ((LPCSTR)2)
#define X509_NAME_VALUE ((LPCSTR)6)
// Same number as X509_NAME_VALUE: both take a CERT_NAME_VALUE and encode one string.
#define X509_ANY_STRING X509_NAME_VALUE
#define X509_PUBLIC_KEY_INFO ((LPCSTR)8)
#define X509_ALTERNATE_NAME ((LPCSTR)12)
#define X509_BASIC_CONSTRAINTS2 ((LPCSTR)15)
#define X509_CERT_POLICIES ((LPCSTR)16)
#define X509_OCTET_STRING ((LPCSTR)25)
#define X509_BITS ((LPCSTR)26)
#define X509_ENHANCED_KEY_USAGE ((LPCSTR)36)

// Signature algorithms and plain digests have separate IDs. A certificate signature takes
// szOID_RSA_SHA256RSA, while a digest record takes szOID_NIST_sha256; swapping them gives
// well-formed DER with the wrong meaning.
#define szOID_RSA_RSA "1.2.840.113549.1.1.1"
#define szOID_RSA_SHA1RSA "1.2.840.113549.1.1.5"
#define szOID_RSA_SHA256RSA "1.2.840.113549.1.1.11"
#define szOID_OIWSEC_sha1 "1.3.14.3.2.26"
#define szOID_NIST_sha256 "2.16.840.1.101.3.4.2.1"
#define szOID_COMMON_NAME "2.5.4.3"
#define szOID_SUR_NAME "2.5.4.4"
#define szOID_COUNTRY_NAME "2.5.4.6"
#define szOID_LOCALITY_NAME "2.5.4.7"
#define szOID_STATE_OR_PROVINCE_NAME "2.5.4.8"
#define szOID_STREET_ADDRESS "2.5.4.9"
#define szOID_ORGANIZATION_NAME "2.5.4.10"
#define szOID_ORGANIZATIONAL_UNIT_NAME "2.5.4.11"
#define szOID_TITLE "2.5.4.12"
#define szOID_GIVEN_NAME "2.5.4.42"
#define szOID_INITIALS "2.5.4.43"
#define szOID_RSA_emailAddr "1.2.840.113549.1.9.1"
#define szOID_DOMAIN_COMPONENT "0.9.2342.19200300.100.1.25"
#define szOID_SUBJECT_ALT_NAME "2.5.29.7"
#define szOID_KEY_USAGE "2.5.29.15"
#define szOID_SUBJECT_ALT_NAME2 "2.5.29.17"
#define szOID_BASIC_CONSTRAINTS2 "2.5.29.19"
#define szOID_CERT_POLICIES "2.5.29.32"
#define szOID_ENHANCED_KEY_USAGE "2.5.29.37"
#define szOID_PKIX_KP_CODE_SIGNING "1.3.6.1.5.5.7.3.3"
#define szOID_PKIX_POLICY_QUALIFIER_CPS "1.3.6.1.5.5.7.2.1"

// Usually called twice: with a null pbEncoded it only stores the needed size in pcbEncoded, then
// with a buffer of that size it writes the DER. pcbEncoded is input as well as output, so set it
// to the capacity before the second call. A buffer that is too small fails with ERROR_MORE_DATA.
BOOL WINAPI CryptEncodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo,
                              BYTE* pbEncoded, DWORD* pcbEncoded);

// --- names ---------------------------------------------------------------------------
#define CERT_SIMPLE_NAME_STR 1
#define CERT_OID_NAME_STR 2
#define CERT_X500_NAME_STR 3
#define CERT_NAME_STR_SEMICOLON_FLAG 0x40000000
#define CERT_NAME_STR_NO_PLUS_FLAG 0x20000000
#define CERT_NAME_STR_NO_QUOTING_FLAG 0x10000000
#define CERT_NAME_STR_CRLF_FLAG 0x08000000
#define CERT_NAME_STR_COMMA_FLAG 0x04000000
#define CERT_NAME_STR_REVERSE_FLAG 0x02000000
#define CERT_NAME_STR_ENABLE_UTF8_UNICODE_FLAG 0x00040000

BOOL WINAPI CertStrToNameA(DWORD dwCertEncodingType, LPCSTR pszX500, DWORD dwStrType, void* pvReserved,
                           BYTE* pbEncoded, DWORD* pcbEncoded, LPCSTR* ppszError);

#define CERT_NAME_EMAIL_TYPE 1
#define CERT_NAME_RDN_TYPE 2
#define CERT_NAME_ATTR_TYPE 3
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4
#define CERT_NAME_FRIENDLY_DISPLAY_TYPE 5
#define CERT_NAME_ISSUER_FLAG 0x1

// Returns a character count that includes the terminator, so 1 means an empty result, not a
// one-letter name. A null buffer or zero size asks for the length needed.
DWORD WINAPI CertGetNameStringA(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                                LPSTR pszNameString, DWORD cchNameString);

// --- certificates ----------------------------------------------------------------------
#define CERT_CREATE_SELFSIGN_NO_SIGN 1
#define CERT_CREATE_SELFSIGN_NO_KEY_INFO 2

// The signature algorithm and both times may be null for defaults: validity starts now and lasts a
// year. pKeyProvInfo records where the key lives, so that it can be found again from the
// certificate. The caller owns the returned context.
PCCERT_CONTEXT WINAPI CertCreateSelfSignCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey,
                                                    PCERT_NAME_BLOB pSubjectIssuerBlob, DWORD dwFlags,
                                                    PCRYPT_KEY_PROV_INFO pKeyProvInfo,
                                                    PCRYPT_ALGORITHM_IDENTIFIER pSignatureAlgorithm,
                                                    PSYSTEMTIME pStartTime, PSYSTEMTIME pEndTime,
                                                    PCERT_EXTENSIONS pExtensions);
// Parses and copies the encoded bytes, so the input buffer may go afterwards. The new context
// belongs to no persisted store and carries no link to a private key.
PCCERT_CONTEXT WINAPI CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                                   DWORD cbCertEncoded);
// Adds a reference and hands back the same context, not a deep copy; each call needs its own
// CertFreeCertificateContext.
PCCERT_CONTEXT WINAPI CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);

#define CERT_KEY_PROV_HANDLE_PROP_ID 1
// Stores only the container's name and slot, never key material. Deleting the container leaves a
// certificate whose property points to nothing.
#define CERT_KEY_PROV_INFO_PROP_ID 2
#define CERT_SHA1_HASH_PROP_ID 3
#define CERT_MD5_HASH_PROP_ID 4
// An alias for the SHA-1 thumbprint, so both names reach the same property.
#define CERT_HASH_PROP_ID CERT_SHA1_HASH_PROP_ID
#define CERT_KEY_CONTEXT_PROP_ID 5
#define CERT_KEY_SPEC_PROP_ID 6
#define CERT_FRIENDLY_NAME_PROP_ID 11

#define CERT_SET_PROPERTY_IGNORE_PERSIST_ERROR_FLAG 0x80000000
#define CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG 0x40000000

// What pvData points to depends on dwPropId: a CRYPT_KEY_PROV_INFO for the key link, a blob with a
// terminated wide string for the friendly name. A null pvData removes the property.
BOOL WINAPI CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags,
                                              const void* pvData);
BOOL WINAPI CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData,
                                              DWORD* pcbData);

#define CRYPT_ACQUIRE_CACHE_FLAG 0x00000001
#define CRYPT_ACQUIRE_USE_PROV_INFO_FLAG 0x00000002
#define CRYPT_ACQUIRE_COMPARE_KEY_FLAG 0x00000004
#define CRYPT_ACQUIRE_NO_HEALING 0x00000008
#define CRYPT_ACQUIRE_SILENT_FLAG 0x00000040

// Release the handle only if pfCallerFreeProvOrNCryptKey comes back TRUE. With
// CRYPT_ACQUIRE_CACHE_FLAG the context keeps it, and releasing it as well would break the next
// user.
BOOL WINAPI CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                              HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey,
                                              DWORD* pdwKeySpec, BOOL* pfCallerFreeProvOrNCryptKey);

// --- stores ---------------------------------------------------------------------------
#define CERT_STORE_PROV_MEMORY ((LPCSTR)2)
#define CERT_STORE_PROV_SYSTEM_A ((LPCSTR)9)
#define CERT_STORE_PROV_SYSTEM_W ((LPCSTR)10)
// The wide form whatever the build's character set, so pvPara must be a WCHAR name such as u"MY";
// a char string would be misread.
#define CERT_STORE_PROV_SYSTEM CERT_STORE_PROV_SYSTEM_W

#define CERT_SYSTEM_STORE_LOCATION_SHIFT 16
#define CERT_SYSTEM_STORE_LOCATION_MASK 0x00FF0000
#define CERT_SYSTEM_STORE_CURRENT_USER_ID 1
#define CERT_SYSTEM_STORE_LOCAL_MACHINE_ID 2
// The location goes in bits 16 to 23 of the open flags: 1 << 16 is 0x00010000 for the user, 2 <<
// 16 is 0x00020000 for the machine.
#define CERT_SYSTEM_STORE_CURRENT_USER (CERT_SYSTEM_STORE_CURRENT_USER_ID << CERT_SYSTEM_STORE_LOCATION_SHIFT)
#define CERT_SYSTEM_STORE_LOCAL_MACHINE (CERT_SYSTEM_STORE_LOCAL_MACHINE_ID << CERT_SYSTEM_STORE_LOCATION_SHIFT)

#define CERT_STORE_NO_CRYPT_RELEASE_FLAG 0x00000001
#define CERT_STORE_DEFER_CLOSE_UNTIL_LAST_FREE_FLAG 0x00000004
// Deletes the store instead of opening it. The result is null even on success, so GetLastError has
// to tell the two apart.
#define CERT_STORE_DELETE_FLAG 0x00000010
// Fails if the store exists, while the next flag fails if it does not; with neither, a missing
// store is created.
#define CERT_STORE_CREATE_NEW_FLAG 0x00002000
#define CERT_STORE_OPEN_EXISTING_FLAG 0x00004000
#define CERT_STORE_READONLY_FLAG 0x00008000

// Frees the store's memory even while contexts are still held, leaving them dangling. The check
// flag only reports such leftovers with CRYPT_E_PENDING_CLOSE.
#define CERT_CLOSE_STORE_FORCE_FLAG 0x00000001
#define CERT_CLOSE_STORE_CHECK_FLAG 0x00000002

// Refuses a certificate already in the store with CRYPT_E_EXISTS. CERT_STORE_ADD_ALWAYS skips the
// check and can leave duplicates.
#define CERT_STORE_ADD_NEW 1
#define CERT_STORE_ADD_USE_EXISTING 2
#define CERT_STORE_ADD_REPLACE_EXISTING 3
#define CERT_STORE_ADD_ALWAYS 4
#define CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES 5
#define CERT_STORE_ADD_NEWER 6
#define CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES 7

#define CERT_COMPARE_SHIFT 16
#define CERT_COMPARE_ANY 0
#define CERT_COMPARE_SHA1_HASH 1
#define CERT_COMPARE_NAME 2
#define CERT_COMPARE_NAME_STR_A 7
#define CERT_COMPARE_NAME_STR_W 8
#define CERT_COMPARE_EXISTING 13
#define CERT_INFO_SUBJECT_FLAG 7
#define CERT_FIND_ANY (CERT_COMPARE_ANY << CERT_COMPARE_SHIFT)
#define CERT_FIND_SHA1_HASH (CERT_COMPARE_SHA1_HASH << CERT_COMPARE_SHIFT)
#define CERT_FIND_HASH CERT_FIND_SHA1_HASH
// Find types hold the comparison in the high word and the name field in the low word: 2 << 16 | 7
// = 0x20007. The shift binds tighter than the OR.
#define CERT_FIND_SUBJECT_NAME (CERT_COMPARE_NAME << CERT_COMPARE_SHIFT | CERT_INFO_SUBJECT_FLAG)
#define CERT_FIND_SUBJECT_STR_A (CERT_COMPARE_NAME_STR_A << CERT_COMPARE_SHIFT | CERT_INFO_SUBJECT_FLAG)
#define CERT_FIND_SUBJECT_STR_W (CERT_COMPARE_NAME_STR_W << CERT_COMPARE_SHIFT | CERT_INFO_SUBJECT_FLAG)
#define CERT_FIND_SUBJECT_STR CERT_FIND_SUBJECT_STR_W
#define CERT_FIND_EXISTING (CERT_COMPARE_EXISTING << CERT_COMPARE_SHIFT)

HCERTSTORE WINAPI CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV_LEGACY hCryptProv,
                                DWORD dwFlags, const void* pvPara);
BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);
PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext);
PCCERT_CONTEXT WINAPI CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                 DWORD dwFindFlags, DWORD dwFindType, const void* pvFindPara,
                                                 PCCERT_CONTEXT pPrevCertContext);
BOOL WINAPI CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext,
                                             DWORD dwAddDisposition, PCCERT_CONTEXT* ppStoreContext);
BOOL WINAPI CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                             const BYTE* pbCertEncoded, DWORD cbCertEncoded,
                                             DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext);
BOOL WINAPI CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext);

#ifdef __cplusplus
}
#endif

// --- errors (also in winerror.h on the platform) ---------------------------------------
#ifndef NTE_BAD_UID
#define NTE_BAD_UID ((HRESULT)0x80090001L)
#endif
#ifndef NTE_BAD_KEY
#define NTE_BAD_KEY ((HRESULT)0x80090003L)
#endif
#ifndef NTE_BAD_SIGNATURE
#define NTE_BAD_SIGNATURE ((HRESULT)0x80090006L)
#endif
#ifndef NTE_BAD_ALGID
#define NTE_BAD_ALGID ((HRESULT)0x80090008L)
#endif
#ifndef NTE_BAD_FLAGS
#define NTE_BAD_FLAGS ((HRESULT)0x80090009L)
#endif
#ifndef NTE_BAD_KEY_STATE
#define NTE_BAD_KEY_STATE ((HRESULT)0x8009000BL)
#endif
#ifndef NTE_NO_KEY
#define NTE_NO_KEY ((HRESULT)0x8009000DL)
#endif
#ifndef NTE_NO_MEMORY
#define NTE_NO_MEMORY ((HRESULT)0x8009000EL)
#endif
#ifndef NTE_EXISTS
#define NTE_EXISTS ((HRESULT)0x8009000FL)
#endif
#ifndef NTE_BAD_PROV_TYPE
#define NTE_BAD_PROV_TYPE ((HRESULT)0x80090014L)
#endif
#ifndef NTE_BAD_PUBLIC_KEY
#define NTE_BAD_PUBLIC_KEY ((HRESULT)0x80090015L)
#endif
#ifndef NTE_BAD_KEYSET
#define NTE_BAD_KEYSET ((HRESULT)0x80090016L)
#endif
#ifndef NTE_PROV_TYPE_NOT_DEF
#define NTE_PROV_TYPE_NOT_DEF ((HRESULT)0x80090017L)
#endif
#ifndef NTE_KEYSET_NOT_DEF
#define NTE_KEYSET_NOT_DEF ((HRESULT)0x80090019L)
#endif
#ifndef NTE_KEYSET_ENTRY_BAD
#define NTE_KEYSET_ENTRY_BAD ((HRESULT)0x8009001AL)
#endif
#ifndef NTE_BAD_KEYSET_PARAM
#define NTE_BAD_KEYSET_PARAM ((HRESULT)0x8009001FL)
#endif
#ifndef NTE_FAIL
#define NTE_FAIL ((HRESULT)0x80090020L)
#endif
#ifndef CRYPT_E_UNKNOWN_ALGO
#define CRYPT_E_UNKNOWN_ALGO ((HRESULT)0x80091002L)
#endif
#ifndef CRYPT_E_OID_FORMAT
#define CRYPT_E_OID_FORMAT ((HRESULT)0x80091003L)
#endif
#ifndef CRYPT_E_BAD_LEN
#define CRYPT_E_BAD_LEN ((HRESULT)0x80092001L)
#endif
#ifndef CRYPT_E_BAD_ENCODE
#define CRYPT_E_BAD_ENCODE ((HRESULT)0x80092002L)
#endif
#ifndef CRYPT_E_NOT_FOUND
#define CRYPT_E_NOT_FOUND ((HRESULT)0x80092004L)
#endif
#ifndef CRYPT_E_EXISTS
#define CRYPT_E_EXISTS ((HRESULT)0x80092005L)
#endif
#ifndef CRYPT_E_NO_PROVIDER
#define CRYPT_E_NO_PROVIDER ((HRESULT)0x80092006L)
#endif
#ifndef CRYPT_E_NO_KEY_PROPERTY
#define CRYPT_E_NO_KEY_PROPERTY ((HRESULT)0x8009200BL)
#endif
#ifndef CRYPT_E_PENDING_CLOSE
#define CRYPT_E_PENDING_CLOSE ((HRESULT)0x8009200FL)
#endif
#ifndef CRYPT_E_INVALID_PRINTABLE_STRING
#define CRYPT_E_INVALID_PRINTABLE_STRING ((HRESULT)0x80092021L)
#endif
#ifndef CRYPT_E_INVALID_IA5_STRING
#define CRYPT_E_INVALID_IA5_STRING ((HRESULT)0x80092022L)
#endif
#ifndef CRYPT_E_INVALID_X500_STRING
#define CRYPT_E_INVALID_X500_STRING ((HRESULT)0x80092023L)
#endif
#ifndef CRYPT_E_ASN1_EOD
#define CRYPT_E_ASN1_EOD ((HRESULT)0x80093102L)
#endif
#ifndef CRYPT_E_ASN1_BADTAG
#define CRYPT_E_ASN1_BADTAG ((HRESULT)0x8009310BL)
#endif
#ifndef E_INVALIDARG
#define E_INVALIDARG ((HRESULT)0x80070057L)
#endif
#ifndef E_ACCESSDENIED
#define E_ACCESSDENIED ((HRESULT)0x80070005L)
#endif
