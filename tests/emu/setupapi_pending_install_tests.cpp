// Host only: CMP_WaitNoPendingInstallEvents answers from the pending
// installation the machine describes, on the machine clock.
#include "platform/win32.h"

#if !defined(_WIN32)

#include <cfgmgr32.h>

#include "tests/support/files.h"
#include "tests/support/machine_fixture.h"

namespace {

// Looks up one SetupAPI function at run time and calls it once for each described pending
// installation, comparing the wait result with the one expected. The machine is configured anew
// before each call, with its clock sped up so that waits of several seconds end soon. A configured
// fault then checks the failure result and its error code.
class PendingInstallTest : public tarn_test::MachineTest {};

TEST_F(PendingInstallTest, PendingInstallationsAsTheMachineDescribesThem) {
  struct Case {
    nlohmann::json pending;
    DWORD timeout;
    DWORD result;
  };
  const Case cases[] = {
      {nullptr, 0, WAIT_OBJECT_0},
      {0, 1000, WAIT_OBJECT_0},
      {5000, 10000, WAIT_OBJECT_0},
      {5000, INFINITE, WAIT_OBJECT_0},
      {20000, 10000, WAIT_TIMEOUT},
      {"always", 10000, WAIT_TIMEOUT},
  };
  HMODULE setupapi = LoadLibraryA("SetupAPI");
  ASSERT_NE(setupapi, nullptr);
  // The step through void (*)() keeps compilers from warning about a cast between unrelated
  // function types.
  auto wait = reinterpret_cast<DWORD(WINAPI*)(DWORD)>(
      reinterpret_cast<void (*)()>(GetProcAddress(setupapi, "CMP_WaitNoPendingInstallEvents")));
  ASSERT_NE(wait, nullptr);
  for (const Case& c : cases) {
    configure({{"clock", {{"speed", 1000}}}, {"setup", {{"pending_installation", c.pending}}}});
    const DWORD before = GetTickCount();
    EXPECT_EQ(wait(c.timeout), c.result) << c.pending << " / " << c.timeout;
    // The machine's clock ran for the pending time or the time-out.
    if (c.result == WAIT_TIMEOUT) {
      // Unsigned subtraction gives the right span even if the tick count wraps in between.
      EXPECT_GE(GetTickCount() - before, c.timeout);
    }
  }
  configure({{"faults", {{"CMP_WaitNoPendingInstallEvents", 5}}}});
  EXPECT_EQ(wait(0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), 5u);
  FreeLibrary(setupapi);
}

}  // namespace

#endif
