// Certificate contexts (crypt32): decoding into CERT_INFO, reference counts,
// properties (the friendly name, the key link), self-signed certificates
// signed with a container's key, and the acquisition of that key.
#include "dlls/crypt32/crypt32.h"

#include <cstring>
#include <ctime>
#include <mutex>
#include <set>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "core/crypto/key_containers.h"
#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"
#include "dlls/advapi32/crypt_provider.h"

namespace emu::crypt32 {
namespace {

// Turns DER certificates into CERT_CONTEXT blocks for the crypt32 exports and ties them to keys in
// containers. create_context decodes the bytes, fills a CERT_INFO whose pointers lead into the
// same ContextImpl, and enters the block in live_contexts. Exports that are handed a context pass
// it through context_of, which looks it up in that set under live_mutex before the pointer is
// read; release_context takes it out again. The link to a key is a serialized property:
// CertCreateSelfSignCertificate stores it after signing, and CryptAcquireCertificatePrivateKey
// parses it to open the container.
std::mutex live_mutex;
// Addresses of the ContextBlocks now alive, guarded by live_mutex. A block starts with its
// CERT_CONTEXT, so the pointer a caller holds has the same value as the entry here.
std::set<const void*> live_contexts;

// The Unix epoch counted in FILETIME units, 100 ns ticks since 1 January 1601.
constexpr std::uint64_t kUnixEpochAsFiletime = 116444736000000000ULL;

FILETIME to_filetime(const ASN1_TIME* time) {
  struct tm tm {};
  ASN1_TIME_to_tm(time, &tm);
  // Seconds become 100 ns ticks: Unix time 1 gives 116444736010000000. A time before 1970 is
  // negative, and the unsigned arithmetic wraps back to the right tick count when the epoch is
  // added.
  std::uint64_t ticks = static_cast<std::uint64_t>(timegm(&tm)) * 10000000ULL + kUnixEpochAsFiletime;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Reads the fields as UTC and drops the milliseconds. Callers check the ranges with
// valid_systemtime first.
time_t from_systemtime(const SYSTEMTIME& st) {
  struct tm tm {};
  // struct tm counts years from 1900 and months from 0, so May 2024 becomes year 124, month 4.
  tm.tm_year = st.wYear - 1900;
  tm.tm_mon = st.wMonth - 1;
  tm.tm_mday = st.wDay;
  tm.tm_hour = st.wHour;
  tm.tm_min = st.wMinute;
  tm.tm_sec = st.wSecond;
  return timegm(&tm);
}

// Checks each field by itself; the day of the week is not looked at. 1601 is the first year a
// FILETIME can hold.
bool valid_systemtime(const SYSTEMTIME& st) {
  return st.wYear >= 1601 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 && st.wDay <= 31 &&
         st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 && st.wMilliseconds < 1000;
}

template <class F>
Bytes i2d_bytes(F fn) {
  // With a null pointer passed in, an OpenSSL i2d function allocates the buffer itself and returns
  // its length, so the buffer has to go back through OPENSSL_free. A length of zero or less, which
  // means failure, gives empty Bytes.
  unsigned char* data = nullptr;
  int len = fn(&data);
  Bytes out;
  if (len > 0) out.assign(data, data + len);
  OPENSSL_free(data);
  return out;
}

// The body of a DER TLV (what follows tag and length).
Bytes der_body(const Bytes& der) {
  if (der.size() < 2) return {};
  std::size_t pos = 1;
  std::size_t len = der[pos++];
  // A set top bit means the long form, where the low seven bits count the length bytes that
  // follow: 82 01 00 has two of them and gives 256. Without that bit the byte is the length
  // itself.
  if (len & 0x80) {
    std::size_t n = len & 0x7F;
    len = 0;
    while (n-- && pos < der.size()) len = (len << 8) | der[pos++];
  }
  // A length that runs past the input yields an empty body instead of a read beyond the end.
  if (pos + len > der.size()) return {};
  return Bytes(der.begin() + static_cast<std::ptrdiff_t>(pos), der.begin() + static_cast<std::ptrdiff_t>(pos + len));
}

// Fills the CERT_INFO from the decoded certificate.
void fill_info(ContextImpl* impl) {
  X509* x = impl->x509;
  CERT_INFO& info = impl->info;
  // Moves the bytes into impl->blobs and returns a blob pointing at them. The container is a deque
  // because push_back there leaves earlier elements in place; in a vector, growth would move them.
  auto keep_blob = [impl](Bytes bytes) -> CRYPT_DATA_BLOB {
    impl->blobs.push_back(std::move(bytes));
    Bytes& kept = impl->blobs.back();
    return CRYPT_DATA_BLOB{static_cast<DWORD>(kept.size()), kept.empty() ? nullptr : kept.data()};
  };
  // The same arrangement for OID texts. A short string can hold its characters inside the string
  // object, so the objects themselves must not move, which a deque guarantees for push_back.
  auto keep_oid = [impl](const ASN1_OBJECT* obj) -> LPSTR {
    impl->strings.push_back(oid_text(obj));
    return impl->strings.back().data();
  };
  info.dwVersion = static_cast<DWORD>(X509_get_version(x));
  // CryptoAPI keeps integers little-endian.
  Bytes serial = der_body(i2d_bytes([x](unsigned char** p) {
    return i2d_ASN1_INTEGER(X509_get_serialNumber(x), p);
  }));
  // DER stores integers with the highest byte first, so the body is reversed: 02 02 12 34 has the
  // body 12 34 and is kept as 34 12.
  Bytes serial_le(serial.rbegin(), serial.rend());
  info.SerialNumber = keep_blob(std::move(serial_le));

  // Taken from the signed part of the certificate, not from the copy of the algorithm next to the
  // signature.
  const X509_ALGOR* sigalg = X509_get0_tbs_sigalg(x);
  const ASN1_OBJECT* alg_obj = nullptr;
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(&alg_obj, &ptype, &pval, sigalg);
  info.SignatureAlgorithm.pszObjId = keep_oid(alg_obj);
  // 05 00 is the DER encoding of NULL. For other parameter types the blob stays empty.
  if (ptype == V_ASN1_NULL) info.SignatureAlgorithm.Parameters = keep_blob(Bytes{0x05, 0x00});

  info.Issuer = keep_blob(i2d_bytes([x](unsigned char** p) { return i2d_X509_NAME(X509_get_issuer_name(x), p); }));
  info.Subject = keep_blob(i2d_bytes([x](unsigned char** p) { return i2d_X509_NAME(X509_get_subject_name(x), p); }));
  info.NotBefore = to_filetime(X509_get0_notBefore(x));
  info.NotAfter = to_filetime(X509_get0_notAfter(x));

  X509_PUBKEY* pub = X509_get_X509_PUBKEY(x);
  ASN1_OBJECT* key_obj = nullptr;
  const unsigned char* key_bits = nullptr;
  int key_len = 0;
  X509_ALGOR* key_alg = nullptr;
  if (pub && X509_PUBKEY_get0_param(&key_obj, &key_bits, &key_len, &key_alg, pub)) {
    info.SubjectPublicKeyInfo.Algorithm.pszObjId = keep_oid(key_obj);
    info.SubjectPublicKeyInfo.Algorithm.Parameters = keep_blob(Bytes{0x05, 0x00});
    CRYPT_DATA_BLOB bits = keep_blob(Bytes(key_bits, key_bits + key_len));
    // The zero is the count of unused bits: the key is taken as whole bytes.
    info.SubjectPublicKeyInfo.PublicKey = CRYPT_BIT_BLOB{bits.cbData, bits.pbData, 0};
  }

  int count = X509_get_ext_count(x);
  // Sizes the vector once for the loop. The pointer to its data is stored in info after the last
  // push_back, so nothing may be added to extensions later without setting rgExtension again.
  impl->extensions.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
  for (int i = 0; i < count; ++i) {
    X509_EXTENSION* ext = X509_get_ext(x, i);
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
    CERT_EXTENSION entry{};
    entry.pszObjId = keep_oid(X509_EXTENSION_get_object(ext));
    entry.fCritical = X509_EXTENSION_get_critical(ext) ? TRUE : FALSE;
    entry.Value = keep_blob(Bytes(ASN1_STRING_get0_data(data), ASN1_STRING_get0_data(data) + ASN1_STRING_length(data)));
    impl->extensions.push_back(entry);
  }
  info.cExtension = static_cast<DWORD>(impl->extensions.size());
  info.rgExtension = impl->extensions.empty() ? nullptr : impl->extensions.data();
}

// The key link kept as a property: the fields of CRYPT_KEY_PROV_INFO.
Bytes serialize_key_prov_info(const CRYPT_KEY_PROV_INFO& info) {
  Bytes out;
  auto put_dword = [&out](DWORD v) {
    // Writes the low byte first, whatever the byte order of the host; get_dword in
    // parse_key_prov_info reads it back the same way.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
  };
  auto put_text = [&out, &put_dword](const WCHAR* text) {
    std::string utf8 = emu::to_utf8(text);
    // Each text is a presence word, a length in UTF-8 bytes, then the bytes without a terminator:
    // "ab" becomes 01 00 00 00, 02 00 00 00, 61 62. The presence word keeps a null name apart from
    // an empty one.
    put_dword(text ? 1 : 0);
    put_dword(static_cast<DWORD>(utf8.size()));
    out.insert(out.end(), utf8.begin(), utf8.end());
  };
  // The order of these fields is the stored format. parse_key_prov_info must read them in the same
  // order, and a property that a store has persisted depends on it too.
  put_text(info.pwszContainerName);
  put_text(info.pwszProvName);
  put_dword(info.dwProvType);
  put_dword(info.dwFlags);
  put_dword(info.dwKeySpec);
  return out;
}

// The parsed form of a stored key link. The has_ flags tell whether the name pointer was non-null,
// since an empty string alone cannot show that.
struct KeyLink {
  bool has_container = false, has_provider = false;
  std::u16string container, provider;
  DWORD prov_type = 0, flags = 0, key_spec = 0;
};

// Reads what serialize_key_prov_info wrote. Returns false as soon as the data is too short, and
// link may then be partly filled, so callers use it after success alone. Bytes after the last
// field are ignored.
bool parse_key_prov_info(const Bytes& data, KeyLink* link) {
  std::size_t pos = 0;
  auto get_dword = [&](DWORD* v) {
    if (pos + 4 > data.size()) return false;
    *v = DWORD(data[pos]) | DWORD(data[pos + 1]) << 8 | DWORD(data[pos + 2]) << 16 | DWORD(data[pos + 3]) << 24;
    pos += 4;
    return true;
  };
  auto get_text = [&](bool* present, std::u16string* text) {
    DWORD has = 0, len = 0;
    // The length comes from the stored bytes, so it is compared with what is left before the text
    // is read.
    if (!get_dword(&has) || !get_dword(&len) || pos + len > data.size()) return false;
    *present = has != 0;
    *text = emu::to_wide(std::string_view(reinterpret_cast<const char*>(data.data() + pos), len));
    pos += len;
    return true;
  };
  return get_text(&link->has_container, &link->container) && get_text(&link->has_provider, &link->provider) &&
         get_dword(&link->prov_type) && get_dword(&link->flags) && get_dword(&link->key_spec);
}

// CRYPT_KEY_PROV_INFO in one self-relative block, as CertGetCertificateContextProperty gives it.
BOOL get_key_prov_info(const Bytes& stored, void* out, DWORD* out_size) {
  KeyLink link;
  if (!parse_key_prov_info(stored, &link)) return emu::fail(CRYPT_E_NOT_FOUND);
  // Sizes include the terminating null: a container named "key" needs (3 + 1) * 2 = 8 bytes. An
  // absent name takes no room, and its pointer stays null in the result.
  std::size_t container_bytes = link.has_container ? (link.container.size() + 1) * sizeof(WCHAR) : 0;
  std::size_t provider_bytes = link.has_provider ? (link.provider.size() + 1) * sizeof(WCHAR) : 0;
  std::size_t need = sizeof(CRYPT_KEY_PROV_INFO) + container_bytes + provider_bytes;
  if (!out) {
    *out_size = static_cast<DWORD>(need);
    return TRUE;
  }
  if (*out_size < need) {
    *out_size = static_cast<DWORD>(need);
    return emu::fail(ERROR_MORE_DATA);
  }
  BYTE* base = static_cast<BYTE*>(out);
  CRYPT_KEY_PROV_INFO info{};
  // The texts follow the structure directly, container first and then provider, and the pointers
  // in info lead into the caller's own buffer. A caller that copies the block elsewhere still has
  // pointers into the first buffer.
  WCHAR* text = reinterpret_cast<WCHAR*>(base + sizeof(CRYPT_KEY_PROV_INFO));
  if (link.has_container) {
    std::memcpy(text, link.container.c_str(), container_bytes);
    info.pwszContainerName = text;
    text += link.container.size() + 1;
  }
  if (link.has_provider) {
    std::memcpy(text, link.provider.c_str(), provider_bytes);
    info.pwszProvName = text;
  }
  info.dwProvType = link.prov_type;
  info.dwFlags = link.flags;
  info.dwKeySpec = link.key_spec;
  // The structure is built locally and copied in once both name pointers are known.
  std::memcpy(base, &info, sizeof info);
  *out_size = static_cast<DWORD>(need);
  return TRUE;
}

}  // namespace

// A size query succeeds and leaves the last error alone, while a short buffer fails. After a
// successful copy out_size holds the bytes written, which may be less than the caller offered.
BOOL copy_out(const Bytes& data, BYTE* out, DWORD* out_size) {
  if (!out_size) return emu::fail(ERROR_INVALID_PARAMETER);
  DWORD need = static_cast<DWORD>(data.size());
  if (!out) {
    *out_size = need;
    return TRUE;
  }
  if (*out_size < need) {
    *out_size = need;
    return emu::fail(ERROR_MORE_DATA);
  }
  if (need) std::memcpy(out, data.data(), need);
  *out_size = need;
  return TRUE;
}

Bytes sha1(const Bytes& data) {
  Bytes out(SHA_DIGEST_LENGTH);
  SHA1(data.data(), data.size(), out.data());
  return out;
}

// X509_free accepts null. The strings, blobs and DER bytes that the CERT_CONTEXT points at go with
// the object, so no pointer taken from the context may outlive it.
ContextImpl::~ContextImpl() { X509_free(x509); }

// The context starts with one reference, which belongs to the caller and is given up through
// release_context.
ContextImpl* create_context(const BYTE* der, DWORD size) {
  if (!der || size == 0) {
    emu::fail(CRYPT_E_ASN1_EOD);
    return nullptr;
  }
  const unsigned char* p = der;
  // d2i_X509 moves p to the end of the certificate it read, which is how the length of the
  // encoding becomes known below.
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(size));
  if (!x) {
    emu::fail(CRYPT_E_ASN1_BADTAG);
    return nullptr;
  }
  auto* impl = new ContextImpl;
  impl->x509 = x;
  // Keeps the certificate alone and drops whatever follows it: with an 800-byte certificate in a
  // 1000-byte input, der holds 800 bytes. The SHA-1 property is computed over these bytes.
  impl->der.assign(der, der + (p - der));
  fill_info(impl);
  impl->block.impl = impl;
  CERT_CONTEXT& ctx = impl->block.ctx;
  ctx.dwCertEncodingType = X509_ASN_ENCODING;
  // Points into impl->der, so that vector must stay unchanged for the life of the context.
  ctx.pbCertEncoded = impl->der.data();
  ctx.cbCertEncoded = static_cast<DWORD>(impl->der.size());
  ctx.pCertInfo = &impl->info;
  ctx.hCertStore = nullptr;
  std::lock_guard<std::mutex> lock(live_mutex);
  // Registered last, when every field is filled, because from here on context_of accepts the
  // pointer.
  live_contexts.insert(&impl->block);
  return impl;
}

// Looks the address up before reading through it, so a stale or foreign pointer gives an error and
// not a bad read. Takes no reference: the caller's own must last as long as the result is used.
ContextImpl* context_of(PCCERT_CONTEXT context) {
  std::lock_guard<std::mutex> lock(live_mutex);
  if (!context || !live_contexts.count(context)) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  // The cast holds because ctx is the first member of ContextBlock. Moving it would break the
  // lookup above as well.
  return reinterpret_cast<const ContextBlock*>(context)->impl;
}

// Drops one reference. The last one removes the address from live_contexts before the memory is
// freed; otherwise a freed address would still pass context_of.
void release_context(ContextImpl* impl) {
  if (--impl->refs > 0) return;
  {
    std::lock_guard<std::mutex> lock(live_mutex);
    live_contexts.erase(&impl->block);
  }
  delete impl;
}

}  // namespace emu::crypt32

using namespace emu::crypt32;

extern "C" PCCERT_CONTEXT WINAPI CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                                              DWORD cbCertEncoded) {
  // The encoding type is a set of flags, so X509_ASN_ENCODING combined with a message encoding is
  // accepted.
  if ((dwCertEncodingType & X509_ASN_ENCODING) == 0) {
    emu::fail(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  if (emu::faulted<"CertCreateCertificateContext">()) return nullptr;
  ContextImpl* impl = create_context(pbCertEncoded, cbCertEncoded);
  return impl ? &impl->block.ctx : nullptr;
}

// Hands back the same pointer with one more reference, so each duplicate needs its own
// CertFreeCertificateContext. Null gives null without touching the last error.
extern "C" PCCERT_CONTEXT WINAPI CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
  if (!pCertContext) return nullptr;
  ContextImpl* impl = context_of(pCertContext);
  if (!impl) return nullptr;
  ++impl->refs;
  return pCertContext;
}

// Gives up one reference; the context lives on while others remain. Null counts as success, but an
// unknown pointer is logged and refused.
extern "C" BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
  if (!pCertContext) return TRUE;
  ContextImpl* impl = context_of(pCertContext);
  if (!impl) {
    emu::err("crypt32", "CertFreeCertificateContext: %p is no live certificate context", (const void*)pCertContext);
    return FALSE;
  }
  release_context(impl);
  return TRUE;
}

extern "C" BOOL WINAPI CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId,
                                                         DWORD dwFlags, const void* pvData) {
  ContextImpl* impl = context_of(pCertContext);
  if (!impl) return FALSE;
  // Tested before any change, so a failure here leaves the properties as they were.
  if (emu::faulted<"CertSetCertificateContextProperty">()) return FALSE;
  if (dwFlags & ~DWORD(CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG | CERT_SET_PROPERTY_IGNORE_PERSIST_ERROR_FLAG)) {
    return emu::fail(static_cast<DWORD>(E_INVALIDARG));
  }
  Bytes value;
  switch (dwPropId) {
    case CERT_KEY_PROV_INFO_PROP_ID:
      if (pvData) {
        const auto* info = static_cast<const CRYPT_KEY_PROV_INFO*>(pvData);
        // The serialized form has no place for provider parameters, so a link that carries them is
        // refused, not stored without them.
        if (info->cProvParam) {
          EMU_NOT_IMPLEMENTED("crypt32", "provider parameters in a key link");
          return FALSE;
        }
        value = serialize_key_prov_info(*info);
      }
      break;
    case CERT_SHA1_HASH_PROP_ID:
    case CERT_KEY_PROV_HANDLE_PROP_ID:
    case CERT_KEY_CONTEXT_PROP_ID:
      EMU_NOT_IMPLEMENTED("crypt32", ("setting property " + std::to_string(dwPropId)).c_str());
      return FALSE;
    default:
      // Property ids run from 1 to 0xFFFF.
      if (dwPropId == 0 || dwPropId > 0xFFFF) return emu::fail(static_cast<DWORD>(E_INVALIDARG));
      // Other properties arrive as a CRYPT_DATA_BLOB and are kept as raw bytes. A blob of zero
      // length is stored as an empty property, which differs from a null pvData.
      if (pvData) {
        const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(pvData);
        value.assign(blob->pbData, blob->pbData + blob->cbData);
      }
      break;
  }
  // A null value removes the property.
  if (pvData) {
    impl->properties[dwPropId] = value;
  } else {
    impl->properties.erase(dwPropId);
  }
  // The change in memory is already made and stays even when persisting fails; the flags decide
  // whether the store is told and whether its failure reaches the caller. Removal is passed on as
  // a null value.
  if (impl->store && !(dwFlags & CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG)) {
    if (!store_set_property(impl, dwPropId, pvData ? &value : nullptr) &&
        !(dwFlags & CERT_SET_PROPERTY_IGNORE_PERSIST_ERROR_FLAG)) {
      return FALSE;
    }
  }
  return TRUE;
}

extern "C" BOOL WINAPI CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId,
                                                         void* pvData, DWORD* pcbData) {
  ContextImpl* impl = context_of(pCertContext);
  if (!impl) return FALSE;
  if (!pcbData) return emu::fail(ERROR_INVALID_PARAMETER);
  // The hash is computed from the DER bytes on request and never looked up in properties.
  if (dwPropId == CERT_SHA1_HASH_PROP_ID) return copy_out(sha1(impl->der), static_cast<BYTE*>(pvData), pcbData);
  auto it = impl->properties.find(dwPropId);
  if (it == impl->properties.end()) return emu::fail(CRYPT_E_NOT_FOUND);
  // The stored link is a private format, so it is rebuilt as a CRYPT_KEY_PROV_INFO. Other
  // properties go out as they were stored.
  if (dwPropId == CERT_KEY_PROV_INFO_PROP_ID) return get_key_prov_info(it->second, pvData, pcbData);
  return copy_out(it->second, static_cast<BYTE*>(pvData), pcbData);
}

namespace emu::crypt32 {
namespace {

// --- CertCreateSelfSignCertificate's steps -----------------------------------------

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// Where the certificate's key lives.
struct SelfSignKey {
  std::string container;
  bool machine_keyset = false;
  // Stays in force when a provider handle comes without a key link.
  DWORD key_spec = AT_SIGNATURE;
};

// The key: the provider's container, or the one the key link names. Null
// with the last error set when there is none.
KeyPtr self_sign_key(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE provider_handle, const CRYPT_KEY_PROV_INFO* link,
                     SelfSignKey* where) {
  KeyPtr none(nullptr, &EVP_PKEY_free);
  if (provider_handle) {
    auto provider = emu::crypto::find_provider(provider_handle);
    if (!provider) return none;
    where->container = provider->container();
    where->machine_keyset = provider->machine_keyset();
    // With a handle, the provider decides the container and keyset, and the link adds the key spec
    // alone.
    if (link) where->key_spec = link->dwKeySpec;
  } else if (link) {
    where->container = emu::to_utf8(link->pwszContainerName);
    where->machine_keyset = link->dwFlags & CRYPT_MACHINE_KEYSET;
    where->key_spec = link->dwKeySpec;
  } else {
    EMU_NOT_IMPLEMENTED("crypt32", "a self-signed certificate with a key of its own");
    return none;
  }
  // Checked here because the value is cast to KeySpec below. A link that leaves dwKeySpec at 0 is
  // refused.
  if (where->key_spec != AT_SIGNATURE && where->key_spec != AT_KEYEXCHANGE) {
    emu::fail(NTE_BAD_KEY);
    return none;
  }
  // A missing container and a container without the wanted key have different errors, so existence
  // is tested before loading.
  if (!emu::crypto::container_exists(where->container, where->machine_keyset)) {
    emu::fail(NTE_BAD_KEYSET);
    return none;
  }
  KeyPtr key(emu::crypto::load_container_key(where->container, where->machine_keyset,
                                             static_cast<emu::crypto::KeySpec>(where->key_spec)),
             &EVP_PKEY_free);
  if (!key) emu::fail(NTE_NO_KEY);
  return key;
}

// SHA-1 unless the algorithm asks for SHA-256; null (NTE_BAD_ALGID) for others.
const EVP_MD* self_sign_digest(const CRYPT_ALGORITHM_IDENTIFIER* algorithm) {
  if (!algorithm || !algorithm->pszObjId) return EVP_sha1();
  std::string alg = algorithm->pszObjId;
  if (alg == szOID_RSA_SHA256RSA) return EVP_sha256();
  if (alg == szOID_RSA_SHA1RSA) return EVP_sha1();
  emu::fail(NTE_BAD_ALGID);
  return nullptr;
}

// From now (or `start`) for a year (or to `end`); false (E_INVALIDARG) for
// a time out of range.
bool validity_period(const SYSTEMTIME* start, const SYSTEMTIME* end, time_t* not_before, time_t* not_after) {
  // A missing end counts from not_before, not from now. A year is 365 days, so a start of 1 March
  // 2023 ends on 29 February 2024 at the same time of day.
  if ((start && !valid_systemtime(*start)) || (end && !valid_systemtime(*end)))
    return emu::fail(static_cast<DWORD>(E_INVALIDARG));
  *not_before = start ? from_systemtime(*start) : std::time(nullptr);
  *not_after = end ? from_systemtime(*end) : *not_before + 365 * 24 * 3600;
  return true;
}

// A positive 16-byte serial, as Windows makes them.
bool set_random_serial(X509* x) {
  unsigned char serial_bytes[16];
  RAND_bytes(serial_bytes, sizeof serial_bytes);
  // Clearing the top bit keeps the DER integer positive; setting the lowest keeps the first byte
  // from being zero, so the encoding stays 16 bytes long. 80 becomes 01 and FE becomes 7F.
  serial_bytes[0] = static_cast<unsigned char>((serial_bytes[0] & 0x7F) | 0x01);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial_bn(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr),
                                                        &BN_free);
  // Writes straight into the certificate's own serial field, so no separate call to set it is
  // needed.
  return BN_to_ASN1_INTEGER(serial_bn.get(), X509_get_serialNumber(x)) != nullptr;
}

// Adds the caller's extensions as they are; false with CRYPT_E_OID_FORMAT in
// `*error` for one OpenSSL cannot take, with NTE_FAIL for any other failure.
bool add_extensions(X509* x, const CERT_EXTENSIONS* extensions, DWORD* error) {
  for (DWORD i = 0; extensions && i < extensions->cExtension; ++i) {
    const CERT_EXTENSION& ext = extensions->rgExtension[i];
    // The 1 makes OBJ_txt2obj take dotted numbers alone and not OpenSSL's names for objects.
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> obj(OBJ_txt2obj(ext.pszObjId, 1), &ASN1_OBJECT_free);
    std::unique_ptr<ASN1_OCTET_STRING, decltype(&ASN1_OCTET_STRING_free)> value(ASN1_OCTET_STRING_new(),
                                                                              &ASN1_OCTET_STRING_free);
    if (!obj || !value || !ASN1_OCTET_STRING_set(value.get(), ext.Value.pbData, static_cast<int>(ext.Value.cbData))) {
      *error = CRYPT_E_OID_FORMAT;
      return false;
    }
    X509_EXTENSION* made = X509_EXTENSION_create_by_OBJ(nullptr, obj.get(), ext.fCritical ? 1 : 0, value.get());
    // X509_add_ext stores a copy, so made is freed below on success and failure alike. Position -1
    // appends, which keeps the caller's order.
    const bool added = made && X509_add_ext(x, made, -1);
    X509_EXTENSION_free(made);
    if (!added) {
      *error = static_cast<DWORD>(NTE_FAIL);
      return false;
    }
  }
  return true;
}

// The certificate of `name` for `key`, signed by it: DER bytes, or empty
// with the last error set.
Bytes sign_self_signed(const X509_NAME* name, EVP_PKEY* key, const EVP_MD* md, time_t not_before, time_t not_after,
                       const CERT_EXTENSIONS* extensions) {
  X509Ptr x(X509_new(), &X509_free);
  // The error for any step that fails; add_extensions alone may replace it with a more exact one.
  DWORD error = static_cast<DWORD>(NTE_FAIL);
  // The chain stops at the first failing step. Version 2 is the encoded value of X.509 v3, which
  // extensions require. Issuer and subject get the same name, and X509_sign comes last because the
  // signature covers all the fields set before it.
  bool ok = x && X509_set_version(x.get(), 2) && set_random_serial(x.get()) && X509_set_issuer_name(x.get(), name) &&
            X509_set_subject_name(x.get(), name) && ASN1_TIME_set(X509_getm_notBefore(x.get()), not_before) &&
            ASN1_TIME_set(X509_getm_notAfter(x.get()), not_after) && X509_set_pubkey(x.get(), key) &&
            add_extensions(x.get(), extensions, &error) && X509_sign(x.get(), key, md) > 0;
  if (!ok) return emu::fail(error), Bytes();
  Bytes der = i2d_bytes([&x](unsigned char** p) { return i2d_X509(x.get(), p); });
  if (der.empty()) emu::fail(NTE_FAIL);
  return der;
}

// The key link the new context keeps: where the key is, as the caller named it.
void link_self_sign_key(ContextImpl* impl, const SelfSignKey& where, const CRYPT_KEY_PROV_INFO* caller_link) {
  CRYPT_KEY_PROV_INFO link{};
  // Must live until serialize_key_prov_info has run, since link holds a pointer into it.
  std::u16string wide_container = emu::to_wide(where.container);
  link.pwszContainerName = wide_container.data();
  if (caller_link) {
    // Provider name, type and flags follow the caller's link, but the container name and key spec
    // come from where, which names the key that really signed.
    link.pwszProvName = caller_link->pwszProvName;
    link.dwProvType = caller_link->dwProvType;
    link.dwFlags = caller_link->dwFlags;
  } else {
    link.dwProvType = PROV_RSA_FULL;
    link.dwFlags = where.machine_keyset ? CRYPT_MACHINE_KEYSET : 0;
  }
  link.dwKeySpec = where.key_spec;
  // Written to the map directly: a newly created context belongs to no store, so there is nothing
  // to persist.
  impl->properties[CERT_KEY_PROV_INFO_PROP_ID] = serialize_key_prov_info(link);
}

}  // namespace
}  // namespace emu::crypt32

// Finds the key, digest, validity and name in that order, and the first one that fails sets the
// outcome. Only then is the certificate built, signed and wrapped in a context.
extern "C" PCCERT_CONTEXT WINAPI CertCreateSelfSignCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey,
                                                               PCERT_NAME_BLOB pSubjectIssuerBlob, DWORD dwFlags,
                                                               PCRYPT_KEY_PROV_INFO pKeyProvInfo,
                                                               PCRYPT_ALGORITHM_IDENTIFIER pSignatureAlgorithm,
                                                               PSYSTEMTIME pStartTime, PSYSTEMTIME pEndTime,
                                                               PCERT_EXTENSIONS pExtensions) {
  if (emu::faulted<"CertCreateSelfSignCertificate">()) return nullptr;
  if (!pSubjectIssuerBlob || !pSubjectIssuerBlob->pbData) return emu::fail(static_cast<DWORD>(E_INVALIDARG)), nullptr;
  if (dwFlags & ~DWORD(CERT_CREATE_SELFSIGN_NO_KEY_INFO)) {
    EMU_NOT_IMPLEMENTED("crypt32", "CertCreateSelfSignCertificate flags other than NO_KEY_INFO");
    return nullptr;
  }
  SelfSignKey where;
  KeyPtr key = self_sign_key(hCryptProvOrNCryptKey, pKeyProvInfo, &where);
  if (!key) return nullptr;
  const EVP_MD* md = self_sign_digest(pSignatureAlgorithm);
  if (!md) return nullptr;
  time_t not_before = 0, not_after = 0;
  if (!validity_period(pStartTime, pEndTime, &not_before, &not_after)) return nullptr;
  // d2i_X509_NAME advances the pointer it is given, so it works on a copy and the caller's blob
  // keeps its own.
  const unsigned char* name_der = pSubjectIssuerBlob->pbData;
  std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(
      d2i_X509_NAME(nullptr, &name_der, static_cast<long>(pSubjectIssuerBlob->cbData)), &X509_NAME_free);
  if (!name) return emu::fail(CRYPT_E_ASN1_BADTAG), nullptr;

  Bytes der = sign_self_signed(name.get(), key.get(), md, not_before, not_after, pExtensions);
  if (der.empty()) return nullptr;
  // The signed bytes are decoded afresh, so the context is filled in the same way as one made from
  // a caller's DER.
  ContextImpl* impl = create_context(der.data(), static_cast<DWORD>(der.size()));
  if (!impl) return nullptr;
  if (!(dwFlags & CERT_CREATE_SELFSIGN_NO_KEY_INFO)) link_self_sign_key(impl, where, pKeyProvInfo);
  emu::trace("crypt32", "self-signed certificate for key container \"%s\"", where.container.c_str());
  return &impl->block.ctx;
}

// Follows the context's key link to its container, checks the key there, and then opens a new
// provider handle for the caller. The outputs are written after everything has succeeded.
extern "C" BOOL WINAPI CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                                         HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey,
                                                         DWORD* pdwKeySpec, BOOL* pfCallerFreeProvOrNCryptKey) {
  ContextImpl* impl = context_of(pCert);
  if (!impl) return FALSE;
  if (!phCryptProvOrNCryptKey || pvParameters) return emu::fail(static_cast<DWORD>(E_INVALIDARG));
  if (dwFlags & ~DWORD(CRYPT_ACQUIRE_SILENT_FLAG | CRYPT_ACQUIRE_COMPARE_KEY_FLAG | CRYPT_ACQUIRE_USE_PROV_INFO_FLAG)) {
    EMU_NOT_IMPLEMENTED("crypt32", "CryptAcquireCertificatePrivateKey flags other than SILENT, COMPARE_KEY");
    return FALSE;
  }
  if (emu::faulted<"CryptAcquireCertificatePrivateKey">()) return FALSE;
  auto it = impl->properties.find(CERT_KEY_PROV_INFO_PROP_ID);
  KeyLink link;
  if (it == impl->properties.end() || !parse_key_prov_info(it->second, &link))
    return emu::fail(CRYPT_E_NO_KEY_PROPERTY);
  bool machine_keyset = link.flags & CRYPT_MACHINE_KEYSET;
  std::string container = emu::to_utf8(link.container);
  // Loaded for the checks below and freed on return; the caller receives a provider handle and not
  // this key.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      emu::crypto::container_exists(container, machine_keyset)
          ? emu::crypto::load_container_key(container, machine_keyset,
                                            static_cast<emu::crypto::KeySpec>(link.key_spec))
          : nullptr,
      &EVP_PKEY_free);
  if (!emu::crypto::container_exists(container, machine_keyset)) return emu::fail(NTE_BAD_KEYSET);
  if (!key) return emu::fail(NTE_NO_KEY);
  // EVP_PKEY_eq returns 1 for a match, 0 for different keys and negative values for keys it cannot
  // compare, so anything but 1 is refused.
  if ((dwFlags & CRYPT_ACQUIRE_COMPARE_KEY_FLAG) && EVP_PKEY_eq(key.get(), X509_get0_pubkey(impl->x509)) != 1) {
    return emu::fail(NTE_BAD_PUBLIC_KEY);
  }
  HCRYPTPROV prov = 0;
  // Of the stored flags, the machine keyset bit alone is passed on, and CRYPT_SILENT is added
  // whether or not the caller asked for it. A link without a provider name passes null.
  if (!CryptAcquireContextW(&prov, link.container.c_str(), link.has_provider ? link.provider.c_str() : nullptr,
                            link.prov_type, (link.flags & CRYPT_MACHINE_KEYSET) | CRYPT_SILENT)) {
    return FALSE;
  }
  *phCryptProvOrNCryptKey = prov;
  if (pdwKeySpec) *pdwKeySpec = link.key_spec;
  // The handle was opened for this call, so the caller owns it and must release it.
  if (pfCallerFreeProvOrNCryptKey) *pfCallerFreeProvOrNCryptKey = TRUE;
  return TRUE;
}
