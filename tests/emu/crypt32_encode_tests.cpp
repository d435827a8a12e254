// X.500 name strings, the structure encodings the product asks crypt32 for,
// and self-signed certificates.
#include "platform/win32.h"

#include <cstring>
#include <string>
#include <vector>

#include "tests/emu/key_container_fixture.h"
#include "tests/support/wine.h"

#if !defined(_WIN32)
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#endif

namespace {

// Compares what crypt32 encodes with expected DER, written as uppercase hex with two digits per
// byte. Names go through CertStrToNameA and structures through encode(), both called once for the
// size and once for the bytes. The certificate test joins these pieces: it passes an encoded name,
// encoded extensions and the fixture's key container to CertCreateSelfSignCertificate, then reads
// the result back with OpenSSL and with crypt32 itself. The key must exist before that call, and
// the last test leaves it out to get the failure.
std::string hex(const BYTE* data, DWORD size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (DWORD i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

using CryptEncodeTest = emu_test::KeyContainerFixture;

// --- X.500 strings ---------------------------------------------------------------

struct NameCase {
  const char* text;
  DWORD flags;
  const char* der;    // expected DER, or null for a reject
  // Counted from the start of text: in "CN=a, bogus=b" offset 6 is the 'b' of the unknown key.
  long error_offset;  // where ppszError points for a reject
};

// The first row reads: 30 0C sequence of 12 bytes, 31 0A set of 10, 30 08 sequence of 8, 06 03 55
// 04 03 the key CN, 13 01 61 the printable string "a". Values that don't fit a printable string
// change type: the one with a quote becomes 1E with two bytes per character, and the E= address
// becomes 16. An unclosed quote is reported at the end of the text, offset 7 in CN="abc.
const NameCase kNameCases[] = {
    {"CN=a", 0, "300C310A3008060355040313016" "1", 0},
    {"  CN = a", 0, "300C310A3008060355040313016" "1", 0},
    {"CN=a  ", 0, "300E310C300A06035504031303612020", 0},
    {"cn=a", 0, "300C310A3008060355040313016" "1", 0},
    {"CN=a,", 0, "300C310A3008060355040313016" "1", 0},
    {"CN=a, O=b", 0, "3018310A3008060355040313016" "1310A300806035504" "0A130162", 0},
    {"CN=a;O=b", 0, "3018310A3008060355040313016" "1310A300806035504" "0A130162", 0},
    {"CN=a+O=b", 0, "30163114300806035504031301613008060355040A130162", 0},
    {"CN=\"a, b\"", 0, "300F310D300B0603550403130461" "2C2062", 0},
    {"CN=\"a\"\"b\"", 0, "3011310F300D06035504031E06006100220062", 0},
    {"E=a@b", 0, "30143112301006092A864886F70D010901160361" "4062", 0},
    {"", 0, "3000", 0},
    {"libtarn test", 0, nullptr, 0},
    {"CN", 0, nullptr, 0},
    {"=a", 0, nullptr, 0},
    {"X=a", 0, nullptr, 0},
    {"CN=a, bogus=b", 0, nullptr, 6},
    {"CN=\"abc", 0, nullptr, 7},
    {"CN=\"ab\"c", 0, nullptr, 7},
    {"CN=a,,O=b", 0, nullptr, 5},
    {"CN=a,b", CERT_NAME_STR_SEMICOLON_FLAG, "300E310C300A06035504031303612C62", 0},
};

TEST_F(CryptEncodeTest, CertStrToNameFollowsTheX500StringRules) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.text);
    if (std::strcmp(c.text, "cn=a") == 0 && WINE_DIFFERS("Wine's key lookup is case-sensitive, Windows' is not"))
      continue;
    if (std::strcmp(c.text, "CN=a+O=b") == 0 &&
        WINE_DIFFERS("'+' starts a new RDN in Wine; Windows joins the values in one"))
      continue;
    DWORD size = 0;
    LPCSTR error = nullptr;
    // Clears the code so that the value read after a reject comes from this call.
    SetLastError(0);
    // Without a buffer the call only reports the size, but it already parses the text, so rejects
    // are checked here.
    BOOL ok = CertStrToNameA(X509_ASN_ENCODING, c.text, CERT_X500_NAME_STR | c.flags, nullptr, nullptr, &size,
                             &error);
    if (!c.der) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_INVALID_X500_STRING));
      // Compares addresses, not characters: the error pointer must lie inside the caller's own
      // string.
      EXPECT_EQ(error, c.text + c.error_offset);
      continue;
    }
    EXPECT_TRUE(ok);
    // Skips the second call when there is no size to use, while the remaining cases still run.
    if (!ok) continue;
    std::vector<BYTE> der(size);
    EXPECT_TRUE(CertStrToNameA(X509_ASN_ENCODING, c.text, CERT_X500_NAME_STR | c.flags, nullptr, der.data(), &size,
                               &error));
    EXPECT_EQ(hex(der.data(), size), c.der);
  }
}

TEST_F(CryptEncodeTest, CertStrToNameReportsAShortBuffer) {
  DWORD size = 3;
  BYTE small[3];
  SetLastError(0);
  EXPECT_FALSE(CertStrToNameA(X509_ASN_ENCODING, "CN=a", CERT_X500_NAME_STR, nullptr, small, &size, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  // A failed call still stores the needed size: 2 header bytes and 12 of contents.
  EXPECT_EQ(size, 14u);
}

// --- encodings ----------------------------------------------------------------------

std::string encode(LPCSTR type, const void* info) {
  DWORD size = 0;
  // "failed" can't be mistaken for hex output, so a failing call shows up as a mismatch in the
  // caller's comparison.
  if (!CryptEncodeObject(X509_ASN_ENCODING, type, info, nullptr, &size)) return "failed";
  std::vector<BYTE> der(size);
  if (!CryptEncodeObject(X509_ASN_ENCODING, type, info, der.data(), &size)) return "failed";
  return hex(der.data(), size);
}

TEST_F(CryptEncodeTest, CryptEncodeObjectWritesTheStructuresOfTheCertificate) {
  // The structures take non-const string pointers, hence an array instead of a literal.
  char code_signing[] = szOID_PKIX_KP_CODE_SIGNING;
  LPSTR usages[] = {code_signing};
  CERT_ENHKEY_USAGE eku{1, usages};
  EXPECT_EQ(encode(X509_ENHANCED_KEY_USAGE, &eku), "300A06082B06010505070303");

  WCHAR text[] = {'a', 0};
  CERT_ALT_NAME_ENTRY entry{};
  entry.dwAltNameChoice = CERT_ALT_NAME_RFC822_NAME;
  entry.pwszRfc822Name = text;
  CERT_ALT_NAME_INFO alt{1, &entry};
  // 81 is context tag 1, the mail address choice, followed by length 1 and 'a'.
  EXPECT_EQ(encode(X509_ALTERNATE_NAME, &alt), "3003810161");

  // The length counts the terminator, which is encoded with the text.
  BYTE ia5[] = "ab";
  CERT_NAME_VALUE value{CERT_RDN_IA5_STRING, {3, ia5}};
  EXPECT_EQ(encode(X509_ANY_STRING, &value), "1603616200");

  char cps[] = szOID_PKIX_POLICY_QUALIFIER_CPS;
  // Already DER, the IA5 string "a". It goes into the policy unchanged and forms the last three
  // bytes, 16 01 61.
  BYTE qualifier_der[] = {0x16, 0x01, 0x61};
  CERT_POLICY_QUALIFIER_INFO qualifier{cps, {3, qualifier_der}};
  // The same identifier serves as policy and as qualifier, so it appears twice in the expected
  // bytes.
  CERT_POLICY_INFO policy{cps, 1, &qualifier};
  CERT_POLICIES_INFO policies{1, &policy};
  EXPECT_EQ(encode(X509_CERT_POLICIES, &policies), "301D301B06082B06010505070201300F300D06082B06010505070201160161");

  // The second TRUE says that a path length is present, so the value 0 is still written, as 02 01
  // 00.
  CERT_BASIC_CONSTRAINTS2_INFO constraints{TRUE, TRUE, 0};
  EXPECT_EQ(encode(X509_BASIC_CONSTRAINTS2, &constraints), "30060101FF020100");
}

TEST_F(CryptEncodeTest, CryptEncodeObjectWritesTheCatalogMemberStructures) {
  // WCHAR is wchar_t on Windows and char16_t elsewhere, so no single kind of string literal would
  // fit both.
  WCHAR obsolete[] = {'<', '<', '<', 'O', 'b', 's', 'o', 'l', 'e', 't', 'e', '>', '>', '>', 0};
  // The 14 characters take 28 bytes (1C), high byte first. The two headers are A2 1E and 80 1C.
  const std::string link_der = "A21E801C003C003C003C004F0062007300" "6F006C0065007400650" "03E003E003E";
  SPC_LINK link{};
  link.dwLinkChoice = SPC_FILE_LINK_CHOICE;
  link.pwszFile = obsolete;
  EXPECT_EQ(encode(SPC_CAB_DATA_OBJID, &link), link_der);

  BYTE flags = 0xA0;
  SPC_PE_IMAGE_DATA image{};
  image.Flags.cbData = 1;
  image.Flags.pbData = &flags;
  image.Flags.cUnusedBits = 0;
  image.pFile = &link;
  // The flags are a named bit list: Windows drops the five trailing zero
  // bits (03 02 05 A0).
  const std::string flags_der =
      WINE_DIFFERS("Wine keeps the trailing zero bits (03 02 00 A0)") ? "03020" "0A0" : "030205A0";
  // The outer length 26 is 38 bytes: 4 for the flags, 2 for the A0 20 header and 32 for the link.
  EXPECT_EQ(encode(SPC_PE_IMAGE_DATA_OBJID, &image), "3026" + flags_der + "A020" + link_der);
}

TEST_F(CryptEncodeTest, CryptEncodeObjectReportsAShortBuffer) {
  char code_signing[] = szOID_PKIX_KP_CODE_SIGNING;
  LPSTR usages[] = {code_signing};
  CERT_ENHKEY_USAGE eku{1, usages};
  BYTE buffer[4];
  DWORD size = sizeof buffer;
  SetLastError(0);
  EXPECT_FALSE(CryptEncodeObject(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, &eku, buffer, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  // The size comes back as 12, 2 header bytes and 10 of contents, though only 4 were offered.
  EXPECT_EQ(size, 12u);
}

#if !defined(_WIN32)

// --- self-signed certificates ---------------------------------------------------------------

struct CertCase {
  const char* algorithm;
  // OpenSSL's number for the same algorithm, compared with the signature it parses.
  int nid;
};

TEST_F(CryptEncodeTest, SelfSignedCertificateCarriesTheAskedFields) {
  // Creates the container key that signs both certificates; its 1024 bits are checked again in the
  // public key.
  make_key(1024);
  const char* subject = "CN=Test Gadget (libtarn autogenerated), O=Example Corp, OU=Drivers";
  DWORD name_size = 0;
  ASSERT_TRUE(CertStrToNameA(X509_ASN_ENCODING, subject, CERT_X500_NAME_STR, nullptr, nullptr, &name_size, nullptr));
  std::vector<BYTE> name(name_size);
  ASSERT_TRUE(
      CertStrToNameA(X509_ASN_ENCODING, subject, CERT_X500_NAME_STR, nullptr, name.data(), &name_size, nullptr));

  char code_signing[] = szOID_PKIX_KP_CODE_SIGNING;
  LPSTR usages[] = {code_signing};
  CERT_ENHKEY_USAGE eku{1, usages};
  BYTE eku_der[32];
  // Holds the buffer's capacity going in and the encoded length coming out, which the extension
  // then uses.
  DWORD eku_size = sizeof eku_der;
  ASSERT_TRUE(CryptEncodeObject(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, &eku, eku_der, &eku_size));
  char eku_oid[] = szOID_ENHANCED_KEY_USAGE;
  char alt_oid[] = szOID_SUBJECT_ALT_NAME;
  BYTE alt_der[] = {0x30, 0x03, 0x81, 0x01, 0x61};
  // One critical and one not, in an order the checks below rely on.
  CERT_EXTENSION extensions[] = {{eku_oid, TRUE, {eku_size, eku_der}}, {alt_oid, FALSE, {sizeof alt_der, alt_der}}};
  CERT_EXTENSIONS ext_list{2, extensions};

  // Widens char by char, which is right for ASCII names only.
  std::u16string wide_container(container_.begin(), container_.end());
  CRYPT_KEY_PROV_INFO key_info{};
  key_info.pwszContainerName = wide_container.data();
  key_info.dwProvType = PROV_RSA_FULL;
  key_info.dwFlags = CRYPT_MACHINE_KEYSET;
  key_info.dwKeySpec = AT_SIGNATURE;
  SYSTEMTIME end{};
  end.wYear = 2029;
  end.wMonth = 1;
  end.wDayOfWeek = 1;
  end.wDay = 1;
  CERT_NAME_BLOB name_blob{name_size, name.data()};

  for (const CertCase& c : {CertCase{szOID_RSA_SHA256RSA, NID_sha256WithRSAEncryption},
                            CertCase{szOID_RSA_SHA1RSA, NID_sha1WithRSAEncryption}}) {
    SCOPED_TRACE(c.algorithm);
    CRYPT_ALGORITHM_IDENTIFIER algorithm{};
    std::string alg_text = c.algorithm;
    algorithm.pszObjId = alg_text.data();
    PCCERT_CONTEXT cert =
        CertCreateSelfSignCertificate(0, &name_blob, 0, &key_info, &algorithm, nullptr, &end, &ext_list);
    ASSERT_NE(cert, nullptr);

    // d2i_X509 moves the pointer it is given, so it gets a copy and the context keeps its own.
    const unsigned char* p = cert->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert->cbCertEncoded));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(X509_get_signature_nid(x), c.nid);
    // Verifying with the certificate's own public key, together with equal subject and issuer
    // names, shows that it is self-signed.
    EXPECT_EQ(X509_verify(x, X509_get0_pubkey(x)), 1);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)), 0);
    unsigned char* subject_der = nullptr;
    // Given a null pointer, i2d_X509_NAME allocates the output, which has to be released with
    // OPENSSL_free.
    int subject_len = i2d_X509_NAME(X509_get_subject_name(x), &subject_der);
    EXPECT_EQ(hex(subject_der, static_cast<DWORD>(subject_len)), hex(name.data(), name_size));
    OPENSSL_free(subject_der);
    // The field counts from zero, so 2 means version 3, which extensions require.
    EXPECT_EQ(X509_get_version(x), 2);
    ASSERT_EQ(X509_get_ext_count(x), 2);
    EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(X509_get_ext(x, 0))), NID_ext_key_usage);
    EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(x, 0)), 1);
    EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(x, 1)), 0);
    EXPECT_TRUE(X509_get_extended_key_usage(x) & XKU_CODE_SIGN);
    ASN1_TIME* want_end = ASN1_TIME_set(nullptr, 1861920000);  // 2029-01-01 00:00:00 UTC
    EXPECT_EQ(ASN1_TIME_compare(X509_get0_notAfter(x), want_end), 0);
    ASN1_TIME_free(want_end);
    EXPECT_LE(X509_cmp_current_time(X509_get0_notBefore(x)), 0);
    EXPECT_EQ(EVP_PKEY_bits(X509_get0_pubkey(x)), 1024);
    X509_free(x);

    // The CERT_INFO the context carries, and its names.
    EXPECT_EQ(cert->pCertInfo->cExtension, 2u);
    EXPECT_STREQ(cert->pCertInfo->rgExtension[0].pszObjId, szOID_ENHANCED_KEY_USAGE);
    EXPECT_STREQ(cert->pCertInfo->SignatureAlgorithm.pszObjId, c.algorithm);
    char org[260] = "";
    char unit[260] = "";
    CertGetNameStringA(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_ORGANIZATION_NAME), org, sizeof org);
    CertGetNameStringA(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_ORGANIZATIONAL_UNIT_NAME), unit,
                       sizeof unit);
    EXPECT_STREQ(org, "Example Corp");
    EXPECT_STREQ(unit, "Drivers");
    char missing[260] = "x";
    // An absent attribute gives an empty string and the count 1, for the terminator; the "x"
    // proves that the buffer was written.
    EXPECT_EQ(CertGetNameStringA(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_LOCALITY_NAME), missing,
                                 sizeof missing),
              1u);
    EXPECT_STREQ(missing, "");

    // The key link leads to the container's key.
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
    DWORD spec = 0;
    BOOL must_free = FALSE;
    // The compare flag makes the call fail unless the container's public key matches the
    // certificate's.
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_SILENT_FLAG | CRYPT_ACQUIRE_COMPARE_KEY_FLAG,
                                                  nullptr, &prov, &spec, &must_free));
    EXPECT_EQ(spec, static_cast<DWORD>(AT_SIGNATURE));
    // TRUE hands the provider handle to the caller, so it is released here.
    EXPECT_TRUE(must_free);
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
    EXPECT_TRUE(CertFreeCertificateContext(cert));
  }
}

TEST_F(CryptEncodeTest, SelfSignedCertificateNeedsTheContainer) {
  DWORD size = 0;
  ASSERT_TRUE(CertStrToNameA(X509_ASN_ENCODING, "CN=x", CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr));
  std::vector<BYTE> name(size);
  ASSERT_TRUE(CertStrToNameA(X509_ASN_ENCODING, "CN=x", CERT_X500_NAME_STR, nullptr, name.data(), &size, nullptr));
  CERT_NAME_BLOB blob{size, name.data()};
  std::u16string wide_container(container_.begin(), container_.end());
  CRYPT_KEY_PROV_INFO key_info{};
  key_info.pwszContainerName = wide_container.data();
  key_info.dwProvType = PROV_RSA_FULL;
  key_info.dwFlags = CRYPT_MACHINE_KEYSET;
  key_info.dwKeySpec = AT_SIGNATURE;
  SetLastError(0);
  // make_key was not called, so key_info names a container that does not exist. The null
  // algorithm, times and extensions are optional and not the cause of the failure.
  EXPECT_EQ(CertCreateSelfSignCertificate(0, &blob, 0, &key_info, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
}

#endif  // !_WIN32

}  // namespace
