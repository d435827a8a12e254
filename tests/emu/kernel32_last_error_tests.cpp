// The last error of GetLastError and SetLastError, one per thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/win32.h"
#include "tests/support/machine_fixture.h"

namespace {

class LastErrorTest : public tarn_test::MachineTest {};

// Each thread has its own: a new thread starts at 0, and neither thread's
// SetLastError reaches the other. The threads take turns through an atomic
// alone, so no library call between a thread's Set and Get touches its value.
TEST_F(LastErrorTest, TheLastErrorIsPerThread) {
  std::atomic<int> turn{0};
  auto wait_for = [&](int t) {
    while (turn.load() != t) std::this_thread::yield();
  };
  DWORD at_start = 99, worker_after = 0;
  std::thread worker([&] {
    wait_for(1);
    at_start = GetLastError();
    SetLastError(5678);
    turn = 2;
    wait_for(3);
    worker_after = GetLastError();
  });
  SetLastError(1234);
  turn = 1;
  wait_for(2);
  EXPECT_EQ(GetLastError(), 1234u);
  SetLastError(4321);
  turn = 3;
  worker.join();
  EXPECT_EQ(at_start, 0u);
  EXPECT_EQ(worker_after, 5678u);
}

}  // namespace
