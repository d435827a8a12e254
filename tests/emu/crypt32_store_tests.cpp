// The local machine's "Root" and "TrustedPublisher" system stores: add with
// the dispositions the product uses, find by subject and by certificate,
// delete, properties, and one machine's stores seen from a second process.
#include "platform/win32.h"

#include <cstring>
#include <string>
#include <vector>

#include "tests/emu/child_process.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/wine.h"

namespace {

// Exercises the local machine's certificate stores with self-signed certificates whose subject and
// key container names are generated for each test object. A test builds a certificate in memory
// with make_cert, adds it to a store obtained from open, and looks it up again through count or a
// direct find call. Store entries and key containers outlive the handles used to make them, so
// TearDown searches both stores by the subject and deletes what is left, then removes the
// container. Contexts and store handles are plain C resources that the tests release by hand.
class CertStoreTest : public tarn_test::MachineTest {
 protected:
  std::string container_ = tarn_test::unique_name("store-test-");
  // The "CN=" prefix is needed when the text is encoded as an X.500 name. The subject string
  // searches compare against the bare value, so they skip these three characters with c_str() + 3
  // or substr(3).
  std::string subject_ = "CN=" + tarn_test::unique_name("h9 store test ");

  void TearDown() override {
    for (const char* name : {"Root", "TrustedPublisher"}) {
      HCERTSTORE store = open(name);
      // A store that cannot be opened for writing is skipped, as happens after the test that
      // configures a user who is not elevated.
      if (!store) continue;
      // The search starts again from nullptr on each pass, because the delete call frees the
      // context it is given and so it cannot serve as the previous result.
      while (PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_A,
                                                               subject_.c_str() + 3, nullptr)) {
        // A failed delete leaves the entry in place, and without the break the same entry would be
        // found forever.
        if (!CertDeleteCertificateFromStore(found)) break;
      }
      CertCloseStore(store, 0);
    }
    HCRYPTPROV gone = 0;
    // With CRYPT_DELETEKEYSET the call yields no handle to release. Its result is ignored because
    // a test that never called make_cert has no container to delete.
    CryptAcquireContextA(&gone, container_.c_str(), nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET);
    tarn_test::MachineTest::TearDown();
  }

  // Without extra flags the store is opened for writing. Callers add CERT_STORE_READONLY_FLAG when
  // reading is enough, which also works for a user who is not elevated.
  static HCERTSTORE open(const char* name, DWORD extra = 0) {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_A, X509_ASN_ENCODING, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE | extra,
                         name);
  }

  std::vector<BYTE> encoded_subject(const std::string& text) const {
    DWORD size = 0;
    // The first call only measures the encoded name and the second fills a buffer of that size.
    // Text that cannot be parsed gives an empty vector.
    if (!CertStrToNameA(X509_ASN_ENCODING, text.c_str(), CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr)) {
      return {};
    }
    std::vector<BYTE> name(size);
    CertStrToNameA(X509_ASN_ENCODING, text.c_str(), CERT_X500_NAME_STR, nullptr, name.data(), &size, nullptr);
    return name;
  }

  // A fresh self-signed certificate with a key link to the test's container.
  PCCERT_CONTEXT make_cert() {
    HCRYPTPROV prov = 0;
    // Opens the container if it exists and creates it otherwise, so a second call in the same test
    // reuses the container of the first.
    if (!CryptAcquireContextA(&prov, container_.c_str(), nullptr, PROV_RSA_FULL, CRYPT_MACHINE_KEYSET) &&
        !CryptAcquireContextA(&prov, container_.c_str(), nullptr, PROV_RSA_FULL,
                              CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET)) {
      return nullptr;
    }
    HCRYPTKEY key = 0;
    // The upper 16 bits of the flags hold the key length, here 1024. Each call puts a new
    // signature key into the container, so two certificates from one test share a subject but
    // differ in content. Destroying the handle leaves the key pair in the container.
    if (CryptGenKey(prov, AT_SIGNATURE, (1024u << 16) | CRYPT_EXPORTABLE, &key)) CryptDestroyKey(key);
    // The provider can be released here because the signing call below gets 0 for it and opens the
    // container again through key_info.
    CryptReleaseContext(prov, 0);
    std::vector<BYTE> name = encoded_subject(subject_);
    CERT_NAME_BLOB blob{static_cast<DWORD>(name.size()), name.data()};
    // Widens character by character, which is right for ASCII names only. key_info and blob merely
    // point into this string and into name, so both must live until the certificate is created.
    std::u16string wide_container(container_.begin(), container_.end());
    CRYPT_KEY_PROV_INFO key_info{};
    key_info.pwszContainerName = reinterpret_cast<LPWSTR>(&wide_container[0]);
    key_info.dwProvType = PROV_RSA_FULL;
    key_info.dwFlags = CRYPT_MACHINE_KEYSET;
    key_info.dwKeySpec = AT_SIGNATURE;
    // The new context carries key_info as its key link property, which is what has_key_link looks
    // for. The caller owns the context and must free it, and gets null on failure.
    return CertCreateSelfSignCertificate(0, &blob, 0, &key_info, nullptr, nullptr, nullptr, nullptr);
  }

  static bool set_friendly_name(PCCERT_CONTEXT cert, const WCHAR* name, DWORD chars) {
    // chars leaves out the terminator but the property includes it: "libtarn" with 7 characters
    // gives (7 + 1) * 2 = 16 bytes.
    CRYPT_DATA_BLOB blob{static_cast<DWORD>((chars + 1) * sizeof(WCHAR)),
                         reinterpret_cast<BYTE*>(const_cast<WCHAR*>(name))};
    return CertSetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob) != FALSE;
  }

  static std::string friendly_name(PCCERT_CONTEXT cert) {
    DWORD size = 0;
    // A missing property gets its own marker, so it cannot be mistaken for an empty name.
    if (!CertGetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size)) return "<none>";
    std::vector<BYTE> data(size);
    CertGetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, data.data(), &size);
    std::string out;
    // Takes the low byte of each little-endian 16-bit unit and stops at the terminator, which is
    // enough for ASCII names. The 16 bytes of "libtarn" give 7 characters.
    for (DWORD i = 0; i + 1 < size && data[i]; i += 2) out += static_cast<char>(data[i]);
    return out;
  }

  static bool has_key_link(PCCERT_CONTEXT cert) {
    // Asking for the size alone shows whether the property exists, so its content is never read.
    DWORD size = 0;
    return CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) != FALSE;
  }

  int count(HCERTSTORE store) const {
    int n = 0;
    PCCERT_CONTEXT found = nullptr;
    // Each find call frees the context passed as the previous one, so after the last call returns
    // null nothing is left to free.
    while ((found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_A,
                                               subject_.c_str() + 3, found)) != nullptr) {
      ++n;
    }
    return n;
  }
};

// Spelled out as an array, the text has WCHAR units whatever the width of wchar_t on the platform.
const WCHAR kLibtarn[] = {'l', 'i', 'b', 't', 'a', 'r', 'n', 0};

TEST_F(CertStoreTest, AddFollowsTheDisposition) {
  PCCERT_CONTEXT cert = make_cert();
  ASSERT_NE(cert, nullptr);
  HCERTSTORE store = open("Root");
  ASSERT_NE(store, nullptr);

  ASSERT_TRUE(CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_NEW, nullptr));
  // The last error is cleared first, so that the code checked below must come from the failing
  // call.
  SetLastError(0);
  EXPECT_FALSE(CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_NEW, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_EXISTS));
  SetLastError(0);
  // The stored certificate is the same one and therefore not older, so ADD_NEWER refuses it just
  // as ADD_NEW does.
  EXPECT_FALSE(CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_NEWER, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_EXISTS));
  EXPECT_TRUE(CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  // Replacing must not add a second entry beside the first.
  EXPECT_EQ(count(store), 1);

  // Found as the very same certificate, and by its encoded subject.
  PCCERT_CONTEXT existing = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr);
  ASSERT_NE(existing, nullptr);
  EXPECT_EQ(existing->cbCertEncoded, cert->cbCertEncoded);
  EXPECT_EQ(std::memcmp(existing->pbCertEncoded, cert->pbCertEncoded, cert->cbCertEncoded), 0);
  CertFreeCertificateContext(existing);
  std::vector<BYTE> name = encoded_subject(subject_);
  CERT_NAME_BLOB blob{static_cast<DWORD>(name.size()), name.data()};
  PCCERT_CONTEXT by_name =
      CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME, &blob, nullptr);
  ASSERT_NE(by_name, nullptr);
  CertFreeCertificateContext(by_name);
  // The subject string search ignores case.
  std::string upper = subject_.substr(3);
  // Lower-case ASCII letters move down by 32, so 'h' (0x68) becomes 'H' (0x48), while digits and
  // spaces stay as they are.
  for (char& ch : upper) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
  PCCERT_CONTEXT by_text =
      CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_A, upper.c_str(), nullptr);
  EXPECT_NE(by_text, nullptr);
  // Freeing null does nothing, so an EXPECT is enough above, whereas existing is dereferenced and
  // needs an ASSERT.
  CertFreeCertificateContext(by_text);

  // Another certificate with the same subject is a second entry.
  PCCERT_CONTEXT other = make_cert();
  ASSERT_NE(other, nullptr);
  // ADD_NEW succeeds because make_cert produced a different certificate: an equal subject alone
  // does not count as existing.
  EXPECT_TRUE(CertAddCertificateContextToStore(store, other, CERT_STORE_ADD_NEW, nullptr));
  EXPECT_EQ(count(store), 2);
  CertFreeCertificateContext(other);

  EXPECT_TRUE(CertCloseStore(store, 0));
  CertFreeCertificateContext(cert);
}

TEST_F(CertStoreTest, PropertiesTravelWithTheStoreEntry) {
  PCCERT_CONTEXT cert = make_cert();
  ASSERT_NE(cert, nullptr);
  EXPECT_TRUE(has_key_link(cert));
  // The name is set before the certificate is in any store, so the checks on added show that
  // adding copies the properties along.
  ASSERT_TRUE(set_friendly_name(cert, kLibtarn, 7));
  HCERTSTORE store = open("TrustedPublisher");
  ASSERT_NE(store, nullptr);
  PCCERT_CONTEXT added = nullptr;
  // added refers to the store's own entry, not to cert, and needs its own free.
  ASSERT_TRUE(CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, &added));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(friendly_name(added), "libtarn");
  EXPECT_TRUE(has_key_link(added));
  CertFreeCertificateContext(added);

  // Re-adding the bare bytes replaces the entry with one without properties;
  // a name set on the returned copy is kept in the store.
  PCCERT_CONTEXT bare = nullptr;
  // Only the encoded bytes are passed here, so neither the friendly name nor the key link of cert
  // can come along.
  ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, cert->pbCertEncoded, cert->cbCertEncoded,
                                               CERT_STORE_ADD_REPLACE_EXISTING, &bare));
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(friendly_name(bare), "<none>");
  EXPECT_FALSE(has_key_link(bare));
  ASSERT_TRUE(set_friendly_name(bare, kLibtarn, 7));
  CertFreeCertificateContext(bare);
  // The store is closed and opened again, so that the checks below read what was kept and not the
  // state of this handle.
  CertCloseStore(store, 0);
  if (WINE_DIFFERS("its registry store drops a certificate replaced by itself when the store is closed")) {
    // Nothing to read back.
    CertFreeCertificateContext(cert);
    return;
  }

  store = open("TrustedPublisher", CERT_STORE_READONLY_FLAG);
  ASSERT_NE(store, nullptr);
  PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(friendly_name(found), "libtarn");
  EXPECT_FALSE(has_key_link(found));
  char display[64] = "";
  // This name type prefers the friendly name property and falls back to the certificate's own
  // names, so "libtarn" here can only come from the property.
  CertGetNameStringA(found, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, display, sizeof display);
  EXPECT_STREQ(display, "libtarn");
  CertFreeCertificateContext(found);
  // Both adds used REPLACE_EXISTING, so one entry remains.
  EXPECT_EQ(count(store), 1);
  CertCloseStore(store, 0);
  CertFreeCertificateContext(cert);
}

TEST_F(CertStoreTest, DeleteRemovesTheEntryAndFreesTheContext) {
  PCCERT_CONTEXT cert = make_cert();
  ASSERT_NE(cert, nullptr);
  HCERTSTORE store = open("Root");
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_NEW, nullptr));
  PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr);
  ASSERT_NE(found, nullptr);
  // The delete call consumes found even when it fails, so no free follows. cert is a separate
  // context and stays valid as the search key below.
  EXPECT_TRUE(CertDeleteCertificateFromStore(found));
  SetLastError(0);
  EXPECT_EQ(CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));
  CertCloseStore(store, 0);
  CertFreeCertificateContext(cert);
}

TEST_F(CertStoreTest, CreateCertificateContextRejectsWhatIsNoCertificate) {
  const BYTE junk[] = {'M', 'Z', 0x90, 0x00, 0x03};
  SetLastError(0);
  // An encoded certificate starts with the sequence tag 0x30, so these bytes already fail at the
  // first one. The test asks only for some error code, not a particular one.
  EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, junk, sizeof junk), nullptr);
  EXPECT_NE(GetLastError(), 0u);
  PCCERT_CONTEXT cert = make_cert();
  ASSERT_NE(cert, nullptr);
  PCCERT_CONTEXT copy = CertCreateCertificateContext(X509_ASN_ENCODING, cert->pbCertEncoded, cert->cbCertEncoded);
  ASSERT_NE(copy, nullptr);
  // The key link is a property of the context and not part of the encoded bytes, so a context
  // built from the bytes alone lacks it.
  EXPECT_FALSE(has_key_link(copy));
  PCCERT_CONTEXT dup = CertDuplicateCertificateContext(copy);
  // Duplicating raises the reference count and returns the same pointer, so each of the two
  // references needs its own free.
  EXPECT_EQ(dup, copy);
  EXPECT_TRUE(CertFreeCertificateContext(dup));
  EXPECT_TRUE(CertFreeCertificateContext(copy));
  CertFreeCertificateContext(cert);
}

#if !defined(_WIN32)

TEST_F(CertStoreTest, TheStoresAreTheMachinesForEveryProcess) {
  PCCERT_CONTEXT cert = make_cert();
  ASSERT_NE(cert, nullptr);
  HCERTSTORE store = open("Root");
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_NEW, nullptr));
  // The subject contains spaces and must be quoted to reach the child as one argument.
  std::string args = " Root \"" + subject_.substr(3) + "\"";
  {
    emu_test::Child child;
    emu_test::start(child, tarn_test::quoted(TARN_TEST_cert_store_child) + " count" + args);
    ASSERT_TRUE(child.started);
    // The child reports through its exit code: one entry counted here, and one deleted in the next
    // block.
    EXPECT_EQ(child.wait_exit_code(), 1u);
  }
  {
    emu_test::Child child;
    emu_test::start(child, tarn_test::quoted(TARN_TEST_cert_store_child) + " delete" + args);
    ASSERT_TRUE(child.started);
    EXPECT_EQ(child.wait_exit_code(), 1u);
  }
  // The handle was opened before the child ran, yet it must show the child's deletion.
  EXPECT_EQ(count(store), 0);
  CertCloseStore(store, 0);
  CertFreeCertificateContext(cert);
}

TEST_F(CertStoreTest, OnlyAnElevatedProcessMayChangeTheMachineStores) {
  // From here on the configured user is not elevated: opening for writing must be refused, while
  // opening read-only still works.
  configure({{"user", {{"elevated", false}}}});
  SetLastError(0);
  EXPECT_EQ(open("Root"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HCERTSTORE store = open("Root", CERT_STORE_READONLY_FLAG);
  ASSERT_NE(store, nullptr);
  CertCloseStore(store, 0);
}

#endif  // !_WIN32

}  // namespace
