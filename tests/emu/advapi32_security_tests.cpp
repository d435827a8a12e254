// The process token's user, SID strings and security descriptors with an
// owner, as the product builds them for the files it creates.
#include "platform/win32.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/paths.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
using tarn_test::wide;

class SecurityTest : public tarn_test::MachineTest {
 protected:
  // The token user's SID as a string, or "" when a step failed.
  static std::string token_user() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
    DWORD size = 0;
    std::string text;
    // The first call passes no buffer and is meant to fail; it only fills in size. Any other
    // outcome leaves text empty.
    if (!GetTokenInformation(token, TokenUser, nullptr, 0, &size) && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      // The buffer holds the TOKEN_USER and also the SID its pointer leads to, so it must outlive
      // every use of that pointer.
      std::vector<BYTE> info(size);
      char* s = nullptr;
      if (GetTokenInformation(token, TokenUser, info.data(), size, &size) &&
          ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid, &s)) {
        // The string is copied before LocalFree gives back the buffer that the conversion
        // allocated.
        text = s;
        LocalFree(s);
      }
    }
    CloseHandle(token);
    return text;
  }
};

TEST_F(SecurityTest, TokenUserRoundTripsThroughItsString) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  SetLastError(0);
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The SID lies behind the structure in the same buffer, so the needed size exceeds
  // sizeof(TOKEN_USER).
  ASSERT_GT(size, DWORD(sizeof(TOKEN_USER)));
  std::vector<BYTE> info(size);
  SetLastError(0);
  // One byte too few must be refused as well. The call writes the needed size back to size, which
  // the next call then passes in full.
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, info.data(), size - 1, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, info.data(), size, &size));
  // The token can go now, because info holds its own copy of the user data.
  CloseHandle(token);

  PSID user = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  ASSERT_TRUE(IsValidSid(user));
  char* text = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidA(user, &text));
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // text begins with this prefix.
  EXPECT_EQ(std::string(text).rfind("S-1-5-", 0), 0u) << text;
  PSID copy = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidA(text, &copy));
  EXPECT_TRUE(EqualSid(user, copy));
  EXPECT_EQ(GetLengthSid(copy), GetLengthSid(user));
  // LocalFree returns null on success and the handle itself on failure.
  EXPECT_EQ(LocalFree(copy), nullptr);
  EXPECT_EQ(LocalFree(text), nullptr);
}

TEST_F(SecurityTest, TokenWithoutQueryAccessIsRefused) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_DEFAULT, &token));
  DWORD size = 0;
  SetLastError(0);
  // Without TOKEN_QUERY even asking for the size fails, and with ERROR_ACCESS_DENIED: the access
  // check wins over the missing buffer.
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(token);
}

TEST_F(SecurityTest, SidStrings) {
  // These have two, five and one subauthorities, so the conversion is tried at different SID
  // lengths.
  const char* const texts[] = {"S-1-5-32-544", "S-1-5-21-1004336348-1177238915-682003330-1001", "S-1-1-0"};
  for (const char* t : texts) {
    PSID sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidA(t, &sid)) << t;
    char* back = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidA(sid, &back)) << t;
    EXPECT_STREQ(back, t);
    LocalFree(back);
    LocalFree(sid);
  }
  // In turn: no authority after the revision, a subauthority that is not a number, and a wrong
  // first letter.
  for (const char* bad : {"S-1", "S-1-5-x", "X-1-5-32"}) {
    PSID sid = nullptr;
    SetLastError(0);
    EXPECT_FALSE(ConvertStringSidToSidA(bad, &sid)) << bad;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID)) << bad;
  }
}

TEST_F(SecurityTest, DescriptorWithOwner) {
  SECURITY_DESCRIPTOR sd;
  SetLastError(0);
  // SECURITY_DESCRIPTOR_REVISION is 1, so 2 is an unknown revision.
  EXPECT_FALSE(InitializeSecurityDescriptor(&sd, 2));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_REVISION));
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));

  PSID user = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidA(token_user().c_str(), &user));
  // The descriptor keeps a pointer to the SID, not a copy, so user must stay allocated until the
  // last call that takes sa.
  ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, user, FALSE));
  SECURITY_ATTRIBUTES sa = {sizeof(sa), &sd, FALSE};

  tarn_test::TempDir dir;
  wstring_t sub = wide(dir.path() / "owned" / "x");
  // Creates the missing parent as well: neither "owned" nor "x" exists yet, and the file below
  // needs both.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, sub.c_str(), &sa), ERROR_SUCCESS);
  wstring_t file = wide(dir.path() / "owned" / "x" / "f.txt");
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  LocalFree(user);
}

#if !defined(_WIN32)

TEST_F(SecurityTest, TokenUserIsTheMachineUser) {
  // Sets the machine's user, which the token must then report exactly.
  configure({{"user", {{"sid", "S-1-5-21-1-2-3-1500"}}}});
  EXPECT_EQ(token_user(), "S-1-5-21-1-2-3-1500");
}

// Windows lets nobody but the user (or, elevated, the Administrators group)
// be the owner of what it creates without the restore privilege.
TEST_F(SecurityTest, OwnerMustBeTheUser) {
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  PSID other = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidA("S-1-5-21-9-9-9-1234", &other));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, other, FALSE));
  SECURITY_ATTRIBUTES sa = {sizeof(sa), &sd, FALSE};
  tarn_test::TempDir dir;
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, wide(dir.path() / "d").c_str(), &sa), ERROR_INVALID_OWNER);
  EXPECT_EQ(CreateFileW(wide(dir.path() / "f").c_str(), GENERIC_WRITE, 0, &sa, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_OWNER));
  // The refusal must come before anything is created, so neither the directory nor the file may be
  // left behind.
  EXPECT_FALSE(fs::exists(dir.path() / "d"));
  EXPECT_FALSE(fs::exists(dir.path() / "f"));
  LocalFree(other);
}

TEST_F(SecurityTest, InjectedTokenFault) {
  // The fault is keyed by the function's name, and its value becomes the last error of the failing
  // call.
  configure({{"faults", {{"OpenProcessToken", ERROR_ACCESS_DENIED}}}});
  HANDLE token = nullptr;
  EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

#endif

}  // namespace
