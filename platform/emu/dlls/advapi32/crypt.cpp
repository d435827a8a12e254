// The CryptoAPI subset of advapi32: provider contexts (verify-only ones and
// key containers, machine or user) and RSA key generation with OpenSSL.
#include "dlls/advapi32/crypt_provider.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"

namespace {

// Hands out provider contexts and RSA keys as handles to reference-counted objects. Both acquire
// entry points convert their strings and meet in acquire, which opens, creates or deletes a named
// key container, or makes a verify-only context that has none. The key functions first turn the
// provider handle back into its object, whose verify-only state decides whether container storage
// is used. A plain acquire needs an existing container, so a new name must first be acquired with
// CRYPT_NEWKEYSET.
constexpr DWORD kKnownFlags = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET |
                              CRYPT_SILENT | CRYPT_DEFAULT_CONTAINER_OPTIONAL;

class KeyObject : public emu::Object {
 public:
  static constexpr emu::HandleKind handle_kind = emu::HandleKind::crypt_key;
  KeyObject(EVP_PKEY* key, emu::crypto::KeySpec spec, bool exportable)
      : key_(key), spec_(spec), exportable_(exportable) {}
  ~KeyObject() override { EVP_PKEY_free(key_); }
  KeyObject(const KeyObject&) = delete;
  KeyObject& operator=(const KeyObject&) = delete;
  emu::HandleKind kind() const override { return handle_kind; }
  bool kernel_object() const override { return false; }
  EVP_PKEY* key() const { return key_; }
  emu::crypto::KeySpec spec() const { return spec_; }
  bool exportable() const { return exportable_; }

 private:
  EVP_PKEY* key_;
  emu::crypto::KeySpec spec_;
  bool exportable_;
};

// `number` little-endian in exactly `size` bytes, appended to `out`.
bool append_le(const EVP_PKEY* key, const char* name, std::size_t size, std::vector<BYTE>* out) {
  BIGNUM* number = nullptr;
  if (!EVP_PKEY_get_bn_param(key, name, &number)) return false;
  std::size_t at = out->size();
  out->resize(at + size);
  bool ok = BN_bn2lebinpad(number, out->data() + at, static_cast<int>(size)) == static_cast<int>(size);
  BN_clear_free(number);
  return ok;
}

// The PRIVATEKEYBLOB of an RSA key: header, RSAPUBKEY, modulus, the two
// primes, the two exponents, the coefficient, the private exponent.
bool private_key_blob(const KeyObject& key, std::vector<BYTE>* blob) {
  const unsigned bits = static_cast<unsigned>(EVP_PKEY_bits(key.key()));
  BLOBHEADER header{};
  header.bType = PRIVATEKEYBLOB;
  header.bVersion = CUR_BLOB_VERSION;
  header.aiKeyAlg = key.spec() == emu::crypto::KeySpec::signature ? CALG_RSA_SIGN : CALG_RSA_KEYX;
  RSAPUBKEY rsa{};
  rsa.magic = 0x32415352;  // "RSA2"
  rsa.bitlen = bits;
  BIGNUM* e = nullptr;
  if (!EVP_PKEY_get_bn_param(key.key(), OSSL_PKEY_PARAM_RSA_E, &e)) return false;
  rsa.pubexp = static_cast<DWORD>(BN_get_word(e));
  BN_free(e);
  blob->assign(reinterpret_cast<const BYTE*>(&header), reinterpret_cast<const BYTE*>(&header) + sizeof header);
  blob->insert(blob->end(), reinterpret_cast<const BYTE*>(&rsa), reinterpret_cast<const BYTE*>(&rsa) + sizeof rsa);
  const std::size_t whole = bits / 8, half = bits / 16;
  return append_le(key.key(), OSSL_PKEY_PARAM_RSA_N, whole, blob) &&
         append_le(key.key(), OSSL_PKEY_PARAM_RSA_FACTOR1, half, blob) &&
         append_le(key.key(), OSSL_PKEY_PARAM_RSA_FACTOR2, half, blob) &&
         append_le(key.key(), OSSL_PKEY_PARAM_RSA_EXPONENT1, half, blob) &&
         append_le(key.key(), OSSL_PKEY_PARAM_RSA_EXPONENT2, half, blob) &&
         append_le(key.key(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, half, blob) &&
         append_le(key.key(), OSSL_PKEY_PARAM_RSA_D, whole, blob);
}

bool known_provider(const std::string& name) {
  for (const char* known : {MS_DEF_PROV_A, MS_ENHANCED_PROV_A, MS_STRONG_PROV_A, MS_ENH_RSA_AES_PROV_A}) {
    if (name == known) return true;
  }
  return false;
}

BOOL acquire(HCRYPTPROV* phProv, emu::FaultCall api, const std::string* container, const std::string* provider,
             DWORD type, DWORD flags) {
  emu::trace("crypt", "%s(\"%s\", \"%s\", %lu, 0x%08lX)", api.name(), container ? container->c_str() : "(null)",
             provider ? provider->c_str() : "(null)", (unsigned long)type, (unsigned long)flags);
  if (api.faulted()) return FALSE;
  if (!phProv) return emu::fail(ERROR_INVALID_PARAMETER);
  if (type != PROV_RSA_FULL && type != PROV_RSA_AES) return emu::fail(NTE_BAD_PROV_TYPE);
  if (provider && !known_provider(*provider)) return emu::fail(NTE_KEYSET_NOT_DEF);
  if (flags & ~kKnownFlags) return emu::fail(NTE_BAD_FLAGS);
  const bool machine = flags & CRYPT_MACHINE_KEYSET;
  const DWORD action = flags & (CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET);

  if (action == CRYPT_VERIFYCONTEXT) {
    if (container && !container->empty()) return emu::fail(NTE_BAD_FLAGS);
    auto object = std::make_shared<emu::crypto::ProviderObject>(std::string(), machine, true);
    *phProv = reinterpret_cast<HCRYPTPROV>(emu::insert_handle(object));
    return TRUE;
  }
  // Without a name the container is the user's default one, named after the user.
  std::string name = container && !container->empty()
                         ? *container
                         : emu::machine().get<std::string>("/user/name", "User");
  switch (action) {
    case 0:
      if (!emu::crypto::container_exists(name, machine)) return emu::fail(NTE_BAD_KEYSET);
      break;
    case CRYPT_NEWKEYSET: {
      bool io_error = false;
      if (!emu::crypto::create_container(name, machine, &io_error)) return emu::fail(io_error ? NTE_FAIL : NTE_EXISTS);
      break;
    }
    case CRYPT_DELETEKEYSET:
      *phProv = 0;
      if (!emu::crypto::delete_container(name, machine)) return emu::fail(NTE_BAD_KEYSET);
      return TRUE;
    default:
      return emu::fail(NTE_BAD_FLAGS);
  }
  auto object = std::make_shared<emu::crypto::ProviderObject>(name, machine, false);
  *phProv = reinterpret_cast<HCRYPTPROV>(emu::insert_handle(object));
  return TRUE;
}

}  // namespace

namespace emu::crypto {

// On a miss the last error is already set, so callers just return FALSE.
std::shared_ptr<ProviderObject> find_provider(HCRYPTPROV prov) {
  auto object = find_handle_as<ProviderObject>(reinterpret_cast<HANDLE>(prov));
  // As Windows: no handle is NTE_BAD_UID; a stale or foreign one a bad parameter.
  if (!object) SetLastError(prov ? ERROR_INVALID_PARAMETER : static_cast<DWORD>(NTE_BAD_UID));
  return object;
}

}  // namespace emu::crypto

extern "C" BOOL WINAPI CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider,
                                            DWORD dwProvType, DWORD dwFlags) {
  std::string container = szContainer ? szContainer : "";
  std::string provider = szProvider ? szProvider : "";
  return acquire(phProv, emu::fault_call<"CryptAcquireContextA">(), szContainer ? &container : nullptr,
                 szProvider ? &provider : nullptr, dwProvType, dwFlags);
}

extern "C" BOOL WINAPI CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider,
                                            DWORD dwProvType, DWORD dwFlags) {
  std::string container = emu::to_utf8(szContainer);
  std::string provider = emu::to_utf8(szProvider);
  return acquire(phProv, emu::fault_call<"CryptAcquireContextW">(), szContainer ? &container : nullptr,
                 szProvider ? &provider : nullptr, dwProvType, dwFlags);
}

extern "C" BOOL WINAPI CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
  if (!emu::crypto::find_provider(hProv)) return FALSE;
  // Bad flags fail the call, and the context is released all the same.
  emu::HandleKind kind = emu::HandleKind::crypt_provider;
  emu::remove_handle(reinterpret_cast<HANDLE>(hProv), &kind);
  if (dwFlags) return emu::fail(NTE_BAD_FLAGS);
  return TRUE;
}

extern "C" BOOL WINAPI CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey) {
  auto provider = emu::crypto::find_provider(hProv);
  if (!provider) return FALSE;
  if (!phKey) return emu::fail(ERROR_INVALID_PARAMETER);
  emu::crypto::KeySpec spec;
  if (Algid == AT_SIGNATURE || Algid == CALG_RSA_SIGN) {
    spec = emu::crypto::KeySpec::signature;
  } else if (Algid == AT_KEYEXCHANGE || Algid == CALG_RSA_KEYX) {
    spec = emu::crypto::KeySpec::exchange;
  } else {
    return emu::fail(NTE_BAD_ALGID);
  }
  // The key size is the upper 16 bits of the flags; 0 means the default.
  unsigned bits = dwFlags >> 16;
  if (bits == 0) bits = 1024;
  if (bits < 384 || bits > 16384 || bits % 8 != 0) return emu::fail(NTE_BAD_FLAGS);
  if ((dwFlags & 0xFFFF) & ~DWORD(CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED)) {
    EMU_NOT_IMPLEMENTED("crypt", "CryptGenKey flags other than CRYPT_EXPORTABLE");
    return FALSE;
  }
  if (emu::faulted<"CryptGenKey">()) return FALSE;

  EVP_PKEY* key = EVP_RSA_gen(bits);
  if (!key) return emu::fail(NTE_FAIL);
  // A verify-only context keeps its keys in memory; a container keeps them.
  const bool exportable = dwFlags & CRYPT_EXPORTABLE;
  if (!provider->verify_only() &&
      !emu::crypto::store_container_key(provider->container(), provider->machine_keyset(), spec, key, exportable)) {
    EVP_PKEY_free(key);
    return emu::fail(NTE_BAD_KEYSET);
  }
  emu::trace("crypt", "generated a %u-bit %s key", bits,
             spec == emu::crypto::KeySpec::signature ? "signature" : "exchange");
  *phKey = reinterpret_cast<HCRYPTKEY>(emu::insert_handle(std::make_shared<KeyObject>(key, spec, exportable)));
  return TRUE;
}

extern "C" BOOL WINAPI CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
  auto provider = emu::crypto::find_provider(hProv);
  if (!provider) return FALSE;
  if (!phUserKey) return emu::fail(ERROR_INVALID_PARAMETER);
  if (dwKeySpec != AT_SIGNATURE && dwKeySpec != AT_KEYEXCHANGE) return emu::fail(NTE_BAD_KEY);
  if (provider->verify_only()) return emu::fail(NTE_NO_KEY);
  EVP_PKEY* key = emu::crypto::load_container_key(provider->container(), provider->machine_keyset(),
                                                  static_cast<emu::crypto::KeySpec>(dwKeySpec));
  if (!key) return emu::fail(NTE_NO_KEY);
  const auto spec = static_cast<emu::crypto::KeySpec>(dwKeySpec);
  const bool exportable =
      emu::crypto::container_key_exportable(provider->container(), provider->machine_keyset(), spec);
  *phUserKey = reinterpret_cast<HCRYPTKEY>(emu::insert_handle(std::make_shared<KeyObject>(key, spec, exportable)));
  return TRUE;
}

extern "C" BOOL WINAPI CryptDestroyKey(HCRYPTKEY hKey) {
  emu::HandleKind kind = emu::HandleKind::crypt_key;
  if (!emu::remove_handle(reinterpret_cast<HANDLE>(hKey), &kind)) return emu::fail(NTE_BAD_KEY);
  return TRUE;
}

// Only what a test of the keys' export needs: a private key in the clear,
// which a key made without CRYPT_EXPORTABLE refuses.
extern "C" BOOL WINAPI CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags,
                                      BYTE* pbData, DWORD* pdwDataLen) {
  auto key = emu::find_handle_as<KeyObject>(reinterpret_cast<HANDLE>(hKey));
  if (!key) return emu::fail(NTE_BAD_KEY);
  if (!pdwDataLen) return emu::fail(ERROR_INVALID_PARAMETER);
  if (hExpKey || dwBlobType != PRIVATEKEYBLOB || dwFlags) {
    EMU_NOT_IMPLEMENTED("crypt", "CryptExportKey other than a PRIVATEKEYBLOB in the clear");
    return FALSE;
  }
  if (!key->exportable()) return emu::fail(NTE_BAD_KEY_STATE);
  std::vector<BYTE> blob;
  if (!private_key_blob(*key, &blob)) return emu::fail(NTE_FAIL);
  const DWORD size = static_cast<DWORD>(blob.size());
  if (pbData && *pdwDataLen < size) {
    *pdwDataLen = size;
    OPENSSL_cleanse(blob.data(), blob.size());
    return emu::fail(ERROR_MORE_DATA);
  }
  if (pbData) std::memcpy(pbData, blob.data(), size);
  *pdwDataLen = size;
  OPENSSL_cleanse(blob.data(), blob.size());
  return TRUE;
}
