// Threads (kernel32): started suspended, resumed, ended, terminated, waited for.
#include "platform/win32.h"

#include <atomic>

#include "tests/support/machine_fixture.h"

namespace {

// Takes one thread from suspended start to normal end and kills another in its sleep. Both thread
// functions report through an atomic counter on the test's stack, so each thread is waited for
// before its counter goes away.
class ThreadTest : public tarn_test::MachineTest {};

DWORD WINAPI returns_seven(LPVOID flag) {
  static_cast<std::atomic<int>*>(flag)->store(1);
  return 7;
}

// Says it is asleep (1), then sleeps; it never gets to say it woke (2).
DWORD WINAPI sleeps_for_good(LPVOID flag) {
  static_cast<std::atomic<int>*>(flag)->store(1);
  Sleep(INFINITE);
  static_cast<std::atomic<int>*>(flag)->store(2);
  return 0;
}

TEST_F(ThreadTest, StartSuspendedEndAndAreTerminated) {
  std::atomic<int> ran{0};
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, returns_seven, &ran, CREATE_SUSPENDED, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(GetThreadId(t), id);
  DWORD code = 0;
  EXPECT_EQ(WaitForSingleObject(t, 0), (DWORD)WAIT_TIMEOUT);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), (DWORD)WAIT_OBJECT_0);
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(ResumeThread(t), 0u);
  EXPECT_TRUE(CloseHandle(t));

  std::atomic<int> woke{0};
  t = CreateThread(nullptr, 0, sleeps_for_good, &woke, 0, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 0), (DWORD)WAIT_TIMEOUT);
  // Only a thread that is past its start is terminated: one killed while
  // the loader or the run-time starts it holds their locks for good, and
  // the process's next thread or child then waits forever (as on Windows).
  while (woke.load() == 0) Sleep(1);
  EXPECT_TRUE(TerminateThread(t, static_cast<DWORD>(-1)));
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), (DWORD)WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 0xFFFFFFFFu);
  EXPECT_EQ(woke, 1);
  EXPECT_TRUE(CloseHandle(t));
}

}  // namespace
