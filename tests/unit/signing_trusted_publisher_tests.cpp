// tarn_install_trusted_certificate: the checks in their order, the lookup in
// the resource table and then the user files, the confirmation box and the
// store, with tables that carry test certificates (the program carries none
// unless it was built with user files).
#include <cstring>
#include <string>
#include <vector>

#include "libtarn/core/windows_version.h"
#include "libtarn/signing/trusted_publisher.h"
#include "tests/support/files.h"
#include "tests/unit/core_test_support.h"

#if !defined(_WIN32)

#include <openssl/evp.h>
#include <openssl/x509.h>

#endif

namespace {

// Tests the installation of an embedded certificate as a Trusted Publisher, from the wording of
// the warning to the final content of the store. The formatter is tested alone first, then the
// early refusals through the public function. The remaining tests mostly build a certificate with
// OpenSSL, put it in a resource table and hand that to install_trusted_certificate_from. They then
// compare the return code, the captured log, the record of shown boxes and the number of
// certificates in the store. The warning's fixed parts are kept here because both the formatter
// tests and the box test need them.
const char* const warning_prefix =
    "Warning: this software is about to install the following organization\nas a Trusted Publisher on your system:\n\n '";
const char* const warning_suffix =
    "'\n\nThis will allow this Publisher to run software with elevated privileges,\nas well as install driver packages, "
    "without further security notices.\n\nIf this is not what you want, you can cancel this operation now.";

TEST(TrustedPublisherWarning, NamesTheOrganizationAndItsUnit) {
  struct warning_case {
    const char* organization;
    const char* unit;
    const char* shown;
  };
  // The unit appears in parentheses only when it is not empty, whatever the organization holds. An
  // empty organization with the unit "Drivers" therefore gives " (Drivers)", with its leading
  // space.
  const warning_case cases[] = {
      {"Example Corp", "Drivers", "Example Corp (Drivers)"},
      {"Example Corp", "", "Example Corp"},
      {"", "", ""},
      {"", "Drivers", " (Drivers)"},
  };
  for (const warning_case& c : cases) {
    char text[1024];
    format_trusted_publisher_warning(text, sizeof text, c.organization, c.unit);
    EXPECT_EQ(text, std::string(warning_prefix) + c.shown + warning_suffix);
  }
}

// The 2000 letters alone exceed the 1024-byte buffer, so the output must stop at 1023 characters
// and leave one byte for the terminator. The cut falls at the end, which is why the prefix must
// still be whole.
TEST(TrustedPublisherWarning, IsCutTo1023Characters) {
  std::string organization(2000, 'O');
  char text[1024];
  format_trusted_publisher_warning(text, sizeof text, organization.c_str(), "");
  EXPECT_EQ(std::strlen(text), 1023u);
  EXPECT_EQ(std::string(text).substr(0, std::strlen(warning_prefix)), warning_prefix);
}

// Base for the tests that may force a Windows version. windows_version is a global, so it goes
// back to -1 after each test; otherwise the value set by one test would decide the outcome of the
// next.
class TrustedPublisher : public core_test::LogTest {
 protected:
  void TearDown() override {
    windows_version = -1;
    core_test::LogTest::TearDown();
  }
};

TEST_F(TrustedPublisher, OldWindowsIsRefusedBeforeAnythingElse) {
  windows_version = 0x60;
  int result = 0;
  // The missing name would give TARN_ERR_INVALID_PARAM on its own, as the next test shows. Getting
  // TARN_ERR_NOT_SUPPORTED here proves that the version is checked before the name.
  auto c = core_test::capture_output([&] { result = tarn_install_trusted_certificate(nullptr, nullptr); });
  EXPECT_EQ(result, TARN_ERR_NOT_SUPPORTED);
  EXPECT_NE(c.err.find("This version of Windows is no longer supported"), std::string::npos) << c.err;
}

TEST_F(TrustedPublisher, MissingNameIsAnInvalidParameter) {
  EXPECT_EQ(tarn_install_trusted_certificate(nullptr, nullptr), TARN_ERR_INVALID_PARAM);
  EXPECT_EQ(tarn_install_trusted_certificate("", nullptr), TARN_ERR_INVALID_PARAM);
}

#if !defined(_WIN32)

// A DER certificate whose subject has the given organization and unit (none
// when empty); an EC key keeps it quick.
std::vector<BYTE> make_certificate(const char* organization, const char* unit) {
  // None of the OpenSSL calls is checked one by one. A failed encoding ends as an empty vector,
  // which the fixture's SetUp rejects.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // X.509 versions count from zero, so 2 means version 3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 4711);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Test Publisher"), -1,
                             -1, 0);
  if (*organization)
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(organization), -1,
                               -1, 0);
  if (*unit)
    X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(unit), -1, -1, 0);
  // Issuer and subject are the same, which makes the certificate self-signed. The name is copied,
  // so this has to follow the last entry added to it.
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  // The signature covers the fields set above, so signing comes last; a later change would
  // invalidate it.
  X509_sign(cert, key, EVP_sha256());
  // A null pointer makes i2d_X509 allocate the output itself, hence the OPENSSL_free after the
  // bytes are copied. On failure the length is not positive and the vector stays empty.
  unsigned char* der = nullptr;
  int length = i2d_X509(cert, &der);
  std::vector<BYTE> bytes(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  X509_free(cert);
  EVP_PKEY_free(key);
  return bytes;
}

std::size_t certificates_in_trusted_publisher() {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, X509_ASN_ENCODING, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE,
                                   "TrustedPublisher");
  EXPECT_NE(store, nullptr);
  std::size_t n = 0;
  // Each enumeration call frees the context passed to it, so running the loop until it returns
  // null leaves no context to release before the store is closed.
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) ++n;
  CertCloseStore(store, 0);
  return n;
}

class TrustedPublisherTable : public TrustedPublisher {
 protected:
  void SetUp() override {
    TrustedPublisher::SetUp();
    certificate = make_certificate("Example Corp", "Drivers");
    ASSERT_FALSE(certificate.empty());
    table = {
        {"", "usb_device.inf.in", sizeof not_a_certificate - 1, 0, not_a_certificate},
        {"certs", nullptr, 0, 0, nullptr},
        {"certs", "publisher.cer", certificate.size(), 0, certificate.data()},
    };
    user_certificate = make_certificate("User Corp", "");
    ASSERT_FALSE(user_certificate.empty());
    user_table = {
        {"user", "user.cer", user_certificate.size(), 0, user_certificate.data()},
        {"user", "publisher.cer", user_certificate.size(), 0, user_certificate.data()},
        {"user", "usb_device.inf.in", user_certificate.size(), 0, user_certificate.data()},
    };
  }
  int install(const char* name, const tarn_cert_options* options, std::string* log) {
    int result = 0;
    auto c = core_test::capture_output(
        [&] {
          result = install_trusted_certificate_from(name, options, table.data(), table.size(), user_table.data(),
                                                    user_table.size());
        });
    *log = c.out + c.err;
    return result;
  }
  std::string shown_boxes() const {
    return tarn_test::read_file(machine_root() / "state" / "message_boxes" / "shown.log");
  }
  static constexpr const unsigned char not_a_certificate[] = "[Version]\r\nSignature=\"$Windows NT$\"\r\n";
  std::vector<BYTE> certificate;
  std::vector<resource> table;
  std::vector<BYTE> user_certificate;
  std::vector<resource> user_table;
};

TEST_F(TrustedPublisherTable, AcceptedConfirmationAddsTheCertificate) {
  // Without this setting the box answers Cancel and nothing would be added.
  configure({{"message_box", {{"answer", "ok"}}}});
  std::string log;
  EXPECT_EQ(install("publisher.cer", nullptr, &log), TARN_SUCCESS) << log;
  EXPECT_NE(log.find("Certificate 'publisher.cer' successfully added as Trusted Publisher"), std::string::npos) << log;
  EXPECT_EQ(certificates_in_trusted_publisher(), 1u);
  const std::string boxes = shown_boxes();
  EXPECT_NE(boxes.find("caption: Warning: Trusted Certificate installation\ntype: 49\n"), std::string::npos) << boxes;
  // The organization and unit were only given to make_certificate, so finding them here shows that
  // they were read back from the certificate's subject.
  EXPECT_NE(boxes.find(std::string(warning_prefix) + "Example Corp (Drivers)" + warning_suffix), std::string::npos)
      << boxes;
}

TEST_F(TrustedPublisherTable, DeclinedConfirmationIsAResourceFailure) {
  std::string log;  // the machine's box answers Cancel by default
  EXPECT_EQ(install("publisher.cer", nullptr, &log), TARN_ERR_RESOURCE);
  std::size_t cancelled = log.find("[AddCertToTrustedPublisher] Operation cancelled by the user");
  std::size_t failed = log.find("Could not add certificate 'publisher.cer' as Trusted Publisher");
  ASSERT_NE(cancelled, std::string::npos) << log;
  ASSERT_NE(failed, std::string::npos) << log;
  EXPECT_EQ(certificates_in_trusted_publisher(), 0u);
}

TEST_F(TrustedPublisherTable, NoPromptAddsWithoutABoxAndASecondCallFindsIt) {
  // The 1 turns the confirmation off. The box would answer Cancel by default, so success already
  // shows that it was not consulted.
  tarn_cert_options options{nullptr, 1};
  std::string log;
  EXPECT_EQ(install("publisher.cer", &options, &log), TARN_SUCCESS) << log;
  EXPECT_EQ(shown_boxes(), "");
  // Already there: success without a box, even when a box would be shown.
  EXPECT_EQ(install("publisher.cer", nullptr, &log), TARN_SUCCESS) << log;
  EXPECT_NE(log.find("Certificate 'publisher.cer' successfully added as Trusted Publisher"), std::string::npos);
  EXPECT_EQ(shown_boxes(), "");
  // Still one after two successful calls: the second found the certificate and did not add a
  // duplicate.
  EXPECT_EQ(certificates_in_trusted_publisher(), 1u);
}

TEST_F(TrustedPublisherTable, LookupIsExactAndNamelessEntriesReadAsNull) {
  std::string log;
  // Differs from the table's "publisher.cer" only in the capital P, so the lookup is
  // case-sensitive.
  EXPECT_EQ(install("Publisher.cer", nullptr, &log), TARN_ERR_NOT_FOUND);
  EXPECT_NE(log.find("Unable to locate certificate 'Publisher.cer' in embedded resources"), std::string::npos) << log;
  // "<NULL>" finds the entry without a name, which holds no certificate.
  EXPECT_EQ(install("<NULL>", nullptr, &log), TARN_ERR_RESOURCE) << log;
  EXPECT_NE(log.find("Could not create context for certificate: "), std::string::npos) << log;
}

TEST_F(TrustedPublisherTable, AResourceThatIsNoCertificateCannotBeAdded) {
  std::string log;
  // The entry is found although its first field is "" and not "certs", so the failure comes from
  // its content, not from the lookup.
  EXPECT_EQ(install("usb_device.inf.in", nullptr, &log), TARN_ERR_RESOURCE);
  EXPECT_NE(log.find("Could not create context for certificate: "), std::string::npos) << log;
  EXPECT_NE(log.find("Could not add certificate 'usb_device.inf.in' as Trusted Publisher"), std::string::npos);
}

TEST_F(TrustedPublisherTable, AUserFileIsFoundAfterTheTable) {
  configure({{"message_box", {{"answer", "ok"}}}});
  std::string log;
  EXPECT_EQ(install("user.cer", nullptr, &log), TARN_SUCCESS) << log;
  EXPECT_NE(log.find("Certificate 'user.cer' successfully added as Trusted Publisher"), std::string::npos) << log;
  // A name in both: the table's entry is the one taken.
  EXPECT_EQ(install("publisher.cer", nullptr, &log), TARN_SUCCESS) << log;
  const std::string boxes = shown_boxes();
  EXPECT_NE(boxes.find(std::string(warning_prefix) + "User Corp" + warning_suffix), std::string::npos) << boxes;
  EXPECT_NE(boxes.find(std::string(warning_prefix) + "Example Corp (Drivers)" + warning_suffix), std::string::npos)
      << boxes;
  EXPECT_EQ(certificates_in_trusted_publisher(), 2u);
  // The table's entry that is no certificate still hides the user file.
  EXPECT_EQ(install("usb_device.inf.in", nullptr, &log), TARN_ERR_RESOURCE) << log;
  EXPECT_EQ(install("User.cer", nullptr, &log), TARN_ERR_NOT_FOUND);
  EXPECT_NE(log.find("Unable to locate certificate 'User.cer' in embedded resources"), std::string::npos) << log;
}

TEST_F(TrustedPublisherTable, NotElevatedIsRefused) {
  configure({{"user", {{"elevated", false}}}});
  std::string log;
  // The same name installs in the tests above, so only the missing elevation can explain this
  // refusal.
  EXPECT_EQ(install("publisher.cer", nullptr, &log), TARN_ERR_NEEDS_ADMIN);
  EXPECT_NE(log.find("This call must be run with elevated privileges"), std::string::npos) << log;
}

TEST_F(TrustedPublisher, TheProgramCarriesNoCertificate) {
  int result = 0;
  // Calls the public function, which takes no table, so the search runs over the resources built
  // into the program.
  auto c = core_test::capture_output([&] { result = tarn_install_trusted_certificate("libtarn.cer", nullptr); });
  EXPECT_EQ(result, TARN_ERR_NOT_FOUND);
  EXPECT_NE(c.err.find("Unable to locate certificate 'libtarn.cer' in embedded resources"), std::string::npos);
}

#endif

}  // namespace
