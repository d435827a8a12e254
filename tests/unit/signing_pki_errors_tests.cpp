// GetPkiErrorText: the cryptography table, the two system codes tested
// first, the system text for other facilities, the shared fallback buffer.
#include <string>

#include "libtarn/core/text.h"
#include "libtarn/signing/pki_errors.h"
#include "tests/unit/core_test_support.h"

namespace {

// Pins down the exact text GetPkiErrorText returns for each kind of code. A table of code and text
// pairs drives the first test. The later tests take codes that miss the table, codes outside
// 0x8009xxxx, and zero. Zero makes the function read the thread's last error, so those tests set
// that value directly before the call. Fallback texts live in storage that the next fallback call
// overwrites.
struct pki_case {
  DWORD code;
  const char* text;
};

// Texts are compared character by character, so punctuation counts: the row for 0x80091007 has no
// full stop. The first two rows lie outside 0x8009xxxx and are matched by their whole code.
// 0x80070005, which differs from 0x80070020 only in its low bits, gets the system text in the last
// test.
const pki_case known_codes[] = {
    {0x800706D9, "This system is missing required cryptographic services."},
    {0x80070020, "Sharing violation - Some data handles to this file are still open."},
    {0x80090001, "Bad UID."},
    {0x80090006, "Invalid Signature."},
    {0x80090009, "Invalid flags specified."},
    {0x8009000E, "Insufficient memory available for the operation."},
    {0x8009000F, "Object already exists."},
    {0x80090014, "Invalid provider type specified."},
    {0x80090016, "Keyset does not exist."},
    {0x80090019, "The keyset is not defined."},
    {0x8009001A, "Keyset as registered is invalid."},
    {0x8009001C, "The digital signature file is corrupt."},
    {0x8009001D, "Provider DLL failed to initialize correctly."},
    {0x8009001E, "Provider DLL could not be found."},
    {0x8009001F, "The Keyset parameter is invalid."},
    {0x80091001, "An error occurred while performing an operation on a cryptographic message."},
    {0x80091002, "Unknown cryptographic algorithm."},
    {0x80091004, "Invalid cryptographic message type."},
    {0x80091007, "The hash value is not correct"},
    {0x8009100D, "Invalid issuer and/or serial number."},
    {0x80092001, "The length specified for the output data was insufficient."},
    {0x80092002, "An error occurred during encode or decode operation."},
    {0x80092003, "An error occurred while reading or writing to a file."},
    {0x80092004, "Cannot find object or property."},
    {0x80092005, "The object or property already exists."},
    {0x80092006, "No provider was specified for the store or object."},
    {0x80092008, "The previous certificate or CRL context was deleted."},
    {0x80092009, "Cannot find the requested object."},
    {0x8009200A, "The certificate does not have a property that references a private key."},
    {0x8009200B, "Cannot find the private key to use for decryption."},
    {0x8009200C, "Cannot find the certificate to use for decryption."},
    {0x8009200D, "Not a cryptographic message."},
    {0x8009200E, "The signed cryptographic message does not have a signer for the specified signer index."},
    {0x80092010, "The certificate is revoked."},
    {0x80092011, "No Dll or exported function was found to verify revocation."},
    {0x80092012, "The revocation function was unable to check revocation for the certificate."},
    {0x80092013,
     "The revocation function was unable to check revocation because the revocation server was offline."},
    {0x80092014, "The certificate is not in the revocation server's database."},
    {0x80092020, "Invalid string."},
    {0x80092021, "Invalid string."},
    {0x80092022, "Invalid string."},
    {0x80092023, "Invalid string."},
    {0x80092024, "Invalid string."},
    {0x80092026, "The cryptographic operation failed due to a local security option setting."},
    {0x80092028, "The called function was unable to do a usage check on the subject."},
    {0x80092029, "Since the server was offline, the called function was unable to complete the usage check."},
    {0x8009202B, "None of the signers of the cryptographic message or certificate trust list is trusted."},
};

class PkiErrorText : public tarn_test::MachineTest {};

TEST_F(PkiErrorText, KnownCodesHaveTheirTexts) {
  for (const pki_case& c : known_codes) {
    // EXPECT_STREQ compares contents, not pointers. The code is streamed in hex so that a failure
    // names its row.
    EXPECT_STREQ(GetPkiErrorText(c.code), c.text) << std::hex << c.code;
  }
}

TEST_F(PkiErrorText, CodesBetweenRowsGetTheFallbackText) {
  // The first seven codes fall in holes of the table: 0x80092007, for example, sits between the
  // rows 0x80092006 and 0x80092008. The last two are the lowest and highest codes of 0x8009xxxx,
  // so the whole range must use the fallback and not the system text.
  const DWORD gaps[] = {0x80092007, 0x8009200F, 0x80092015, 0x8009201F, 0x80092025, 0x80092027, 0x8009202A,
                        0x80090000, 0x8009FFFF};
  for (DWORD code : gaps) {
    char expected[64];
    // The cast makes the argument fit %lX whatever type DWORD is. The result has 28 characters,
    // well within the 64 bytes.
    std::snprintf(expected, sizeof expected, "Unknown PKI error 0x%08lX", static_cast<unsigned long>(code));
    EXPECT_STREQ(GetPkiErrorText(code), expected);
  }
}

TEST_F(PkiErrorText, FallbackCallsShareOneBuffer) {
  const char* first = GetPkiErrorText(0x80092007);
  EXPECT_STREQ(first, "Unknown PKI error 0x80092007");
  const char* second = GetPkiErrorText(0x8009202A);
  // Equal pointers prove the sharing, and the next check shows its effect: the text first read
  // through the old pointer now names 0x8009202A. A caller that needs a fallback text for longer
  // must copy it.
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "Unknown PKI error 0x8009202A");
}

TEST_F(PkiErrorText, ZeroStandsForTheLastError) {
  // Nothing may come between this and the call under test, since another API call could replace
  // the last error.
  SetLastError(static_cast<DWORD>(0x80090016));
  EXPECT_STREQ(GetPkiErrorText(0), "Keyset does not exist.");
  SetLastError(static_cast<DWORD>(0x800706D9));
  EXPECT_STREQ(GetPkiErrorText(0), "This system is missing required cryptographic services.");
}

TEST_F(PkiErrorText, OtherFacilitiesGetTheSystemText) {
  // The final value is 0x8009FFFF + 1 = 0x800A0000, the first code past the range that gets the
  // fallback text. Together with the 0x8009FFFF case above it fixes the upper edge.
  for (DWORD code : {DWORD(0x80070005), DWORD(ERROR_ACCESS_DENIED), DWORD(ERROR_FILE_NOT_FOUND), DWORD(0x8009FFFF) + 1}) {
    std::string expected = windows_error_text(code);
    EXPECT_EQ(GetPkiErrorText(code), expected) << std::hex << code;
  }
  SetLastError(0);
  std::string success = windows_error_text(0);
  // Set again because windows_error_text may have changed the last error, and GetPkiErrorText(0)
  // would then describe that error instead of success.
  SetLastError(0);
  EXPECT_EQ(GetPkiErrorText(0), success);
}

}  // namespace
