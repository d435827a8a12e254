// PrefetchVirtualMemory: a hint over the process's own memory, its reserved
// flags and its process handle.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/memory_prefetch.h"
#include "platform/win32.h"
#include "tests/support/machine_fixture.h"

namespace {

// Bytes of the program's image, as the payload is: read-only, not yet read.
const unsigned char kImageBytes[256 * 1024] = {1, 2, 3};

class PrefetchTest : public tarn_test::MachineTest {
 protected:
  void SetUp() override {
    tarn_test::MachineTest::SetUp();
    kernel32_ = LoadLibraryA("kernel32.dll");
    ASSERT_NE(kernel32_, nullptr);
    prefetch_ = reinterpret_cast<PrefetchVirtualMemory_fn>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(kernel32_, "PrefetchVirtualMemory")));
    ASSERT_NE(prefetch_, nullptr);
  }
  void TearDown() override {
    if (kernel32_) FreeLibrary(kernel32_);
    tarn_test::MachineTest::TearDown();
  }

  HMODULE kernel32_ = nullptr;
  PrefetchVirtualMemory_fn prefetch_ = nullptr;
};

TEST_F(PrefetchTest, BringsInTheProgramsOwnBytesAndLeavesThemAsTheyWere) {
  // Neither range starts or ends on a page boundary.
  memory_range ranges[] = {{const_cast<unsigned char*>(kImageBytes) + 1, 100 * 1024},
                           {const_cast<unsigned char*>(kImageBytes) + 150 * 1024 + 7, 10}};
  ASSERT_TRUE(prefetch_(GetCurrentProcess(), 2, ranges, 0)) << GetLastError();
  EXPECT_EQ(kImageBytes[0], 1);
  EXPECT_EQ(kImageBytes[2], 3);
  EXPECT_EQ(kImageBytes[sizeof kImageBytes - 1], 0);
}

// No entries is a bad parameter, not a request to do nothing (as Wine 8 has it).
TEST_F(PrefetchTest, RefusesNoEntries) {
  memory_range range = {const_cast<unsigned char*>(kImageBytes), sizeof kImageBytes};
  SetLastError(0);
  EXPECT_FALSE(prefetch_(GetCurrentProcess(), 0, &range, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

#if !defined(_WIN32)
// Host only: Wine 8 takes any handle and any flags; Windows checks the
// process handle as every call that takes one does, and documents the flags
// as reserved, to be 0.
TEST_F(PrefetchTest, RefusesAHandleThatIsNoProcess) {
  memory_range range = {const_cast<unsigned char*>(kImageBytes), sizeof kImageBytes};
  SetLastError(0);
  EXPECT_FALSE(prefetch_(reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x7ff0)), 1, &range, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(PrefetchTest, RefusesReservedFlags) {
  memory_range range = {const_cast<unsigned char*>(kImageBytes), sizeof kImageBytes};
  SetLastError(0);
  EXPECT_FALSE(prefetch_(GetCurrentProcess(), 1, &range, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
#endif

}  // namespace
