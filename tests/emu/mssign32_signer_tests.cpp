// mssign32's SignerSignEx on catalogs: the signed catalog is accepted by
// osslsigncode and openssl, and its PE members match their files.
#if !defined(_WIN32)

// OpenSSL before the Windows headers: wincrypt.h defines X509_NAME.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/mssign32.h"
#include "platform/emu/core/crypto/key_containers.h"
#include "tests/emu/catalog_test_support.h"
#include "tests/emu/pe_builder.h"
#include "tests/emu/test_signer.h"
#include "tests/support/machine_fixture.h"

namespace {

using namespace catalog_test;

// Signs a small catalog with SignerSignEx and lets other programs judge the outcome. SetUp writes
// an INF and a PE image into a temporary directory, builds the unsigned catalog over them and
// binds the calls of MSSign32, so a test body starts with files ready to sign. The tests then go
// one of two ways: after a success osslsigncode and openssl check the signature against the ca
// file, after a failure the catalog must still hold its old bytes. The key comes from a provider
// info or, without one, through the certificate itself.
class SignerTest : public tarn_test::MachineTest {
 protected:
  void SetUp() override {
    tarn_test::MachineTest::SetUp();
    mssign32 = LoadLibraryA("MSSign32");
    ASSERT_NE(mssign32, nullptr);
    signer_sign_ex = bind<SignerSignEx_fn>(mssign32, "SignerSignEx");
    free_context = bind<SignerFreeSignerContext_fn>(mssign32, "SignerFreeSignerContext");
    ASSERT_TRUE(signer_sign_ex && free_context);
    inf = dir.path() / "usb_device.inf";
    sys = dir.path() / "winusb.sys";
    cat = dir.path() / "usb_device.cat";
    ca = dir.path() / "ca.pem";
    tarn_test::write_file(inf, std::string("[Version]\r\nSignature = \"$Windows NT$\"\r\n"));
    pe_test::bytes image = pe_test::dll(true, pe_test::resources::version);
    image.push_back(1);  // odd size: the hash pads it
    tarn_test::write_file(sys, image);
    ASSERT_TRUE(build_catalog(cat, {{inf, false}, {sys, true}}));
  }

  // Runs even when an ASSERT in SetUp stopped it early, hence the null check.
  void TearDown() override {
    if (mssign32) FreeLibrary(mssign32);
    tarn_test::MachineTest::TearDown();
  }

  // Gives a fresh struct at each call, so a test may change its copy, as FailuresReportTheirCodes
  // does with the container name.
  SIGNER_PROVIDER_INFO provider_info() { return test_container(); }

  HMODULE mssign32 = nullptr;
  SignerFreeSignerContext_fn free_context = nullptr;
  tarn_test::TempDir dir;
  fs::path inf, sys, cat, ca;
  std::u16string container = u"tarn test container";
};

struct HashCase {
  ALG_ID alg;
  const char* name;
};

TEST_F(SignerTest, SignedCatalogIsAcceptedByIndependentTools) {
  Signer signer;
  ASSERT_TRUE(make_signer(ca, false, &signer));
  bytes unsigned_ctl = trust_list(read_bytes(cat)).all();
  bytes unsigned_file = read_bytes(cat);
  for (HashCase c : {HashCase{CALG_SHA_256, "SHA256"}, HashCase{CALG_SHA1, "SHA1"}}) {
    SCOPED_TRACE(c.name);
    // Back to the unsigned file, so that the SHA1 round does not sign a catalog that the SHA256
    // round has signed already.
    tarn_test::write_file(cat, unsigned_file);
    SIGNER_PROVIDER_INFO provider = provider_info();
    SIGNER_CONTEXT* context = nullptr;
    ASSERT_EQ(sign(cat, &signer.context, c.alg, &provider, &context), S_OK);
    ASSERT_NE(context, nullptr);
    bytes file = read_bytes(cat);
    // The context's blob is compared before free_context, which ends its life.
    EXPECT_EQ(bytes(context->pbBlob, context->pbBlob + context->cbBlob), file);
    EXPECT_EQ(free_context(context), S_OK);
    EXPECT_EQ(trust_list(file).all(), unsigned_ctl);  // the trust list is kept byte for byte

    std::string out;
    EXPECT_EQ(run("osslsigncode verify -in " + cat.string() + " -CAfile " + ca.string(), &out), 0) << out;
    EXPECT_NE(out.find("Signature verification: ok"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("Message digest algorithm: ") + c.name), std::string::npos) << out;
    EXPECT_NE(out.find("Microsoft Individual Code Signing purpose"), std::string::npos) << out;

    fs::path content = dir.path() / "ctl_content.bin";
    Der ctl = trust_list(file);
    // The signature's digest covers the content octets without their tag and length, so openssl is
    // given value() and not all().
    tarn_test::write_file(content, ctl.value());
    // "-purpose any" is there because smime otherwise asks for a certificate fit for signing mail,
    // and this one is for code.
    EXPECT_EQ(run("openssl smime -verify -inform DER -in " + cat.string() + " -content " + content.string() +
                      " -CAfile " + ca.string() + " -purpose any -out /dev/null",
                  &out),
              0)
        << out;
    EXPECT_NE(out.find("Verification successful"), std::string::npos) << out;

    EXPECT_EQ(run("osslsigncode verify -in " + sys.string() + " -catalog " + cat.string() + " -CAfile " + ca.string(),
                  &out),
              0)
        << out;
  }
  // A changed member no longer matches the catalog.
  pe_test::bytes changed = pe_test::dll(true, pe_test::resources::version);
  // The same image without the odd byte that SetUp appended.
  tarn_test::write_file(sys, changed);
  std::string out;
  EXPECT_NE(run("osslsigncode verify -in " + sys.string() + " -catalog " + cat.string() + " -CAfile " + ca.string(),
                &out),
            0)
      << out;
}

// As the product signs: no provider info, the key found through the
// certificate's key-provider property, made by crypt32 from a machine key
// container.
TEST_F(SignerTest, KeyComesFromTheCertificateKeyLink) {
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(CryptAcquireContextW(&prov, container.c_str(), nullptr, PROV_RSA_FULL,
                                   CRYPT_MACHINE_KEYSET | CRYPT_SILENT | CRYPT_NEWKEYSET));
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptGenKey(prov, AT_SIGNATURE, (2048u << 16) | CRYPT_EXPORTABLE, &key));
  BYTE name[256];
  DWORD name_size = sizeof name;
  ASSERT_TRUE(CertStrToNameA(X509_ASN_ENCODING, "CN=tarn key link test", CERT_X500_NAME_STR, nullptr, name,
                             &name_size, nullptr));
  CERT_NAME_BLOB subject{name_size, name};
  // The link has to name the key just as it was made: same container, provider type, machine
  // keyset and AT_SIGNATURE, or it is not found.
  CRYPT_KEY_PROV_INFO link{};
  link.pwszContainerName = container.data();
  link.dwProvType = PROV_RSA_FULL;
  link.dwFlags = CRYPT_MACHINE_KEYSET;
  link.dwKeySpec = AT_SIGNATURE;
  // An array and not a literal, because pszObjId is a pointer to writable characters.
  char sha256_rsa[] = szOID_RSA_SHA256RSA;
  CRYPT_ALGORITHM_IDENTIFIER alg{sha256_rsa, {0, nullptr}};
  PCCERT_CONTEXT cert = CertCreateSelfSignCertificate(0, &subject, 0, &link, &alg, nullptr, nullptr, nullptr);
  ASSERT_NE(cert, nullptr);
  // Self-signed, so the certificate is its own root and can serve as the CA file once openssl has
  // turned it into PEM.
  tarn_test::write_file(dir.path() / "ca.der", bytes(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded));
  std::string out;
  ASSERT_EQ(run("openssl x509 -inform DER -in " + (dir.path() / "ca.der").string() + " -out " + ca.string(), &out), 0)
      << out;

  EXPECT_EQ(sign(cat, cert, CALG_SHA_256, nullptr, nullptr), S_OK);
  EXPECT_EQ(run("osslsigncode verify -in " + cat.string() + " -CAfile " + ca.string(), &out), 0) << out;

  CertFreeCertificateContext(cert);
  CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);
  // Deleting needs no CryptReleaseContext after it: gone holds no usable handle.
  HCRYPTPROV gone = 0;
  EXPECT_TRUE(CryptAcquireContextW(&gone, container.c_str(), nullptr, PROV_RSA_FULL,
                                   CRYPT_MACHINE_KEYSET | CRYPT_SILENT | CRYPT_DELETEKEYSET));
}

// Refusals, each with the result code SignerSignEx reports.
TEST_F(SignerTest, FailuresReportTheirCodes) {
  Signer signer;
  ASSERT_TRUE(make_signer(ca, false, &signer));
  fs::path text = dir.path() / "notes.txt";
  tarn_test::write_file(text, std::string("not a catalog"));
  std::u16string other = u"no such container";
  struct Case {
    const char* name;
    fs::path file;
    ALG_ID alg;
    bool other_container;
    HRESULT expected;
  };
  // Each case spoils one thing of a call that would otherwise succeed. The Win32 error comes
  // wrapped: ERROR_FILE_NOT_FOUND (2) becomes 0x80070002.
  const Case cases[] = {
      {"not a catalog", text, CALG_SHA_256, false, TRUST_E_SUBJECT_FORM_UNKNOWN},
      {"unknown hash", cat, 0x8003 /* MD5 */, false, NTE_BAD_ALGID},
      {"missing container", cat, CALG_SHA_256, true, NTE_BAD_KEYSET},
      {"missing file", dir.path() / "gone.cat", CALG_SHA_256, false, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
  };
  bytes before = read_bytes(cat);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SIGNER_PROVIDER_INFO provider = provider_info();
    if (c.other_container) provider.pwszKeyContainer = other.data();
    // Starts as a value that is not null, so the check below shows that a failed call clears it.
    SIGNER_CONTEXT* context = reinterpret_cast<SIGNER_CONTEXT*>(1);
    EXPECT_EQ(sign(c.file, &signer.context, c.alg, &provider, &context), c.expected);
    EXPECT_EQ(context, nullptr);
  }
  EXPECT_EQ(read_bytes(cat), before);
}

// A write that stops short (a file size limit stands in for a full disk)
// leaves the unsigned catalog as it was, and nothing beside it.
TEST_F(SignerTest, FailedWriteLeavesTheCatalogWhole) {
  Signer signer;
  ASSERT_TRUE(make_signer(ca, false, &signer));
  const bytes before = read_bytes(cat);
  auto names = [&] {
    std::vector<std::string> found;
    for (const fs::directory_entry& e : fs::directory_iterator(dir.path())) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> names_before = names();
  // Output still buffered would be copied into the child and could be printed twice.
  std::fflush(nullptr);
  // A child process takes the limit, which would otherwise bind the rest of the test run. It
  // leaves by _exit, so the fixture's teardown runs in the parent alone, and its exit code is what
  // tells the parent how the signing ended.
  pid_t pid = ::fork();
  if (pid == 0) {
    // By default SIGXFSZ kills the process; ignored, it lets the write fail with an error that
    // sign can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // For a catalog of 1000 bytes, writing stops at 1016.
    rlimit limit{before.size() + 16, before.size() + 16};  // the signature does not fit
    ::setrlimit(RLIMIT_FSIZE, &limit);
    SIGNER_PROVIDER_INFO provider = provider_info();
    SIGNER_CONTEXT* context = nullptr;
    HRESULT hr = sign(cat, &signer.context, CALG_SHA_256, &provider, &context);
    ::_exit(hr == HRESULT_FROM_WIN32(ERROR_DISK_FULL) ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_bytes(cat), before);
  // A temporary file left beside the catalog would show up here.
  EXPECT_EQ(names(), names_before);
}

}  // namespace

#endif
