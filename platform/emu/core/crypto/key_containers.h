// CryptoAPI key containers of the emulated machine, shared by advapi32
// (CryptAcquireContext, CryptGenKey), crypt32 (CryptAcquireCertificatePrivateKey)
// and mssign32 (SignerSignEx). A machine container is a private file of the
// machine root (readable by its owner only); a user container lives under the
// user's part of the root. Keys are real RSA keys (OpenSSL).
#pragma once

#include <string>

#include <openssl/evp.h>

namespace emu::crypto {

enum class KeySpec { exchange = 1, signature = 2 };

// The key of that spec in container `name`, or nullptr when the container or
// the key does not exist. The caller frees it (EVP_PKEY_free).
EVP_PKEY* load_container_key(const std::string& name, bool machine_keyset, KeySpec spec);

bool container_exists(const std::string& name, bool machine_keyset);

// Whether the key of that spec was made exportable (CRYPT_EXPORTABLE); false
// when there is none.
bool container_key_exportable(const std::string& name, bool machine_keyset, KeySpec spec);

}  // namespace emu::crypto

namespace emu::crypto {

// Creates an empty container; false when it exists already (or on an I/O error,
// with `*io_error` set when given).
bool create_container(const std::string& name, bool machine_keyset, bool* io_error = nullptr);

// Removes the container and its keys; false when there is none.
bool delete_container(const std::string& name, bool machine_keyset);

// Puts `key` (a private key) into an existing container as the key of `spec`,
// replacing the one there; `exportable` is kept with it.
bool store_container_key(const std::string& name, bool machine_keyset, KeySpec spec, EVP_PKEY* key,
                         bool exportable);

}  // namespace emu::crypto
