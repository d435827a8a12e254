// CryptoAPI key containers: verify-only contexts, a machine container's
// life, and the key files only their owner can read.
#include "platform/win32.h"

#include <cstring>
#include <string>
#include <vector>

#include "tests/emu/key_container_fixture.h"

#if !defined(_WIN32)
#include <sys/stat.h>

#include <filesystem>

#include <openssl/evp.h>

#include "platform/emu/core/crypto/key_containers.h"
#endif

namespace {

using KeyContainerTest = emu_test::KeyContainerFixture;

// CRYPT_VERIFYCONTEXT asks for a context with no stored keys, which is why both acquisitions pass
// a null container name.
TEST_F(KeyContainerTest, VerifyOnlyContextNeedsNoContainer) {
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_TRUE(CryptReleaseContext(prov, 0));
  // Bad flags fail the call but release the context all the same.
  ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  SetLastError(0);
  EXPECT_FALSE(CryptReleaseContext(prov, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_FLAGS));
  SetLastError(0);
  // The handle is passed by value, so prov still holds the old number here. The failed call above
  // already released it, and a second release is therefore an invalid parameter, not a success.
  EXPECT_FALSE(CryptReleaseContext(prov, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(KeyContainerTest, MachineKeyContainerLifecycle) {
  const char* name = container_.c_str();
  const DWORD machine = CRYPT_MACHINE_KEYSET | CRYPT_SILENT;
  HCRYPTPROV prov = 0;
  SetLastError(0);
  EXPECT_FALSE(CryptAcquireContextA(&prov, name, nullptr, PROV_RSA_FULL, machine));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));

  ASSERT_TRUE(CryptAcquireContextA(&prov, name, nullptr, PROV_RSA_FULL, machine | CRYPT_NEWKEYSET));
  HCRYPTPROV again = 0;
  SetLastError(0);
  EXPECT_FALSE(CryptAcquireContextA(&again, name, nullptr, PROV_RSA_FULL, machine | CRYPT_NEWKEYSET));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_EXISTS));
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptGenKey(prov, AT_SIGNATURE, (1024u << 16) | CRYPT_EXPORTABLE, &key));
  EXPECT_TRUE(CryptDestroyKey(key));
  EXPECT_TRUE(CryptReleaseContext(prov, 0));

  // It is a machine container: the user's containers do not have it.
  SetLastError(0);
  EXPECT_FALSE(CryptAcquireContextA(&again, name, nullptr, PROV_RSA_FULL, CRYPT_SILENT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
  ASSERT_TRUE(CryptAcquireContextA(&again, name, nullptr, PROV_RSA_FULL, machine));
  EXPECT_TRUE(CryptReleaseContext(again, 0));

  HCRYPTPROV gone = 1;
  EXPECT_TRUE(CryptAcquireContextA(&gone, name, nullptr, PROV_RSA_FULL, machine | CRYPT_DELETEKEYSET));
  SetLastError(0);
  EXPECT_FALSE(CryptAcquireContextA(&prov, name, nullptr, PROV_RSA_FULL, machine));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
  SetLastError(0);
  EXPECT_FALSE(CryptAcquireContextA(&gone, name, nullptr, PROV_RSA_FULL, machine | CRYPT_DELETEKEYSET));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
}

// A key leaves its container in the clear only when it was made exportable,
// and the container keeps what it was made as.
TEST_F(KeyContainerTest, OnlyAnExportableKeyGivesItsPrivateBlob) {
  const DWORD machine = CRYPT_MACHINE_KEYSET | CRYPT_SILENT;
  // The key made, then the key read back from its container in a new context.
  auto check_export = [](HCRYPTKEY key, bool exportable) {
    DWORD size = 0;
    SetLastError(0);
    BOOL ok = CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &size);
    EXPECT_EQ(ok != FALSE, exportable);
    if (!exportable) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEY_STATE));
      return;
    }
    EXPECT_EQ(size, sizeof(BLOBHEADER) + sizeof(RSAPUBKEY) + 2 * 128 + 5 * 64);
    std::vector<BYTE> blob(size);
    ASSERT_TRUE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob.data(), &size));
    BLOBHEADER header;
    RSAPUBKEY rsa;
    std::memcpy(&header, blob.data(), sizeof header);
    std::memcpy(&rsa, blob.data() + sizeof header, sizeof rsa);
    EXPECT_EQ(header.bType, PRIVATEKEYBLOB);
    EXPECT_EQ(header.bVersion, 2);
    EXPECT_EQ(header.aiKeyAlg, static_cast<ALG_ID>(CALG_RSA_SIGN));
    EXPECT_EQ(rsa.magic, 0x32415352u);  // "RSA2"
    EXPECT_EQ(rsa.bitlen, 1024u);
    EXPECT_EQ(rsa.pubexp, 65537u);
  };
  for (bool exportable : {true, false}) {
    SCOPED_TRACE(exportable ? "exportable" : "not exportable");
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextA(&prov, container_.c_str(), nullptr, PROV_RSA_FULL, machine | CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(prov, AT_SIGNATURE, (1024u << 16) | (exportable ? CRYPT_EXPORTABLE : 0), &key));
    check_export(key, exportable);
    EXPECT_TRUE(CryptDestroyKey(key));
    EXPECT_TRUE(CryptReleaseContext(prov, 0));

    ASSERT_TRUE(CryptAcquireContextA(&prov, container_.c_str(), nullptr, PROV_RSA_FULL, machine));
    ASSERT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
    check_export(key, exportable);
    EXPECT_TRUE(CryptDestroyKey(key));
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
    HCRYPTPROV gone = 0;
    EXPECT_TRUE(CryptAcquireContextA(&gone, container_.c_str(), nullptr, PROV_RSA_FULL, machine | CRYPT_DELETEKEYSET));
  }
}

#if !defined(_WIN32)

TEST_F(KeyContainerTest, KeysHaveTheAskedSizeAndAreReadableByTheOwnerOnly) {
  // 1536 differs from the 1024 bits used above, so a requested size that was ignored would show in
  // EVP_PKEY_bits.
  make_key(1536);
  EVP_PKEY* key = emu::crypto::load_container_key(container_, true, emu::crypto::KeySpec::signature);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_bits(key), 1536);
  EVP_PKEY_free(key);
  // Signature and exchange keys are looked up separately: having the one must not make the other
  // appear.
  EXPECT_EQ(emu::crypto::load_container_key(container_, true, emu::crypto::KeySpec::exchange), nullptr);

  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(machine_root())) {
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    std::string path = entry.path().string();
    if (path.find("crypto") == std::string::npos) continue;
    SCOPED_TRACE(path);
    if (entry.is_directory()) {
      // The mask keeps the group and other bits: 0700 gives 0, while 0750 would give 050 and fail.
      EXPECT_EQ(st.st_mode & 077, 0u);
    } else if (entry.path().extension() == ".key") {
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      ++files;
    }
  }
  // Without this count the loop would also pass if it met no key file at all.
  EXPECT_EQ(files, 1);

  HCRYPTPROV gone = 0;
  ASSERT_TRUE(CryptAcquireContextA(&gone, container_.c_str(), nullptr, PROV_RSA_FULL,
                                   CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET));
  // Deleting must take away the container and its key together, so both lookups are repeated.
  EXPECT_FALSE(emu::crypto::container_exists(container_, true));
  EXPECT_EQ(emu::crypto::load_container_key(container_, true, emu::crypto::KeySpec::signature), nullptr);
}

#endif  // !_WIN32

}  // namespace
