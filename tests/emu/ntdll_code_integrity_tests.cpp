// NtQuerySystemInformation's code integrity query, bound by name as the
// product binds it: the record size it answers with and the test-signing bit.
#include <gtest/gtest.h>

#include "platform/win32.h"
#include "tests/support/machine_fixture.h"

namespace {

// Queries information class 103 of NtQuerySystemInformation and checks the returned size and the
// option bits. query_function finds the call in ntdll, and code_integrity is the record that goes
// in with its Length filled and comes back with the options. The test-signing test is left out on
// Windows, since it switches the machine's setting through configure.
class CodeIntegrityTest : public tarn_test::MachineTest {};

using NtQuerySystemInformation_t = LONG(WINAPI*)(int, PVOID, ULONG, PULONG);

struct code_integrity {
  ULONG Length;
  ULONG CodeIntegrityOptions;
};

NtQuerySystemInformation_t query_function() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  EXPECT_NE(ntdll, nullptr);
  return reinterpret_cast<NtQuerySystemInformation_t>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
}

TEST_F(CodeIntegrityTest, AnswersWithTheRecordSize) {
  auto query = query_function();
  ASSERT_NE(query, nullptr);
  // All bits are set beforehand, so a changed value proves that the call wrote the options.
  code_integrity info{sizeof(code_integrity), 0xFFFFFFFF};
  ULONG returned = 0;
  ASSERT_EQ(query(103, &info, sizeof info, &returned), 0);
  EXPECT_EQ(returned, sizeof info);
  EXPECT_NE(info.CodeIntegrityOptions, 0xFFFFFFFFu);
}

#if !defined(_WIN32)
TEST_F(CodeIntegrityTest, TestSigningFollowsTheMachine) {
  auto query = query_function();
  ASSERT_NE(query, nullptr);
  for (bool on : {false, true}) {
    configure({{"test_signing", on}});
    code_integrity info{sizeof(code_integrity), 0};
    ULONG returned = 0;
    ASSERT_EQ(query(103, &info, sizeof info, &returned), 0);
    EXPECT_EQ((info.CodeIntegrityOptions & 0x02) != 0, on);
  }
  // Length says 4 while the buffer size passed is the true 8, so the refusal comes from the Length
  // field. The size reported back is still 8.
  code_integrity info{4, 0};
  ULONG returned = 0;
  EXPECT_EQ(static_cast<DWORD>(query(103, &info, sizeof info, &returned)), 0xC0000004u);  // info length mismatch
  EXPECT_EQ(returned, sizeof info);
}
#endif

}  // namespace
