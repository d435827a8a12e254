/*
 * Checks that an entry guard keeps a second call of the same name out for as long as the first
 * guard lives, by way of a mutex in the Global namespace, and that failure to create the mutex is
 * reported as a different result from being busy.
 */
#include "libtarn/core/entry_guard.h"

#include "tests/unit/core_test_support.h"

namespace {

class EntryGuard : public tarn_test::MachineTest {};

TEST_F(EntryGuard, SecondCallOfTheSameEntryIsBusyUntilTheFirstEnds) {
  {
    entry_guard first("tarn_core_test_entry");
    ASSERT_EQ(first.result(), TARN_SUCCESS);
    entry_guard second("tarn_core_test_entry");
    EXPECT_EQ(second.result(), TARN_ERR_BUSY);
    entry_guard other("tarn_core_test_other_entry");
    EXPECT_EQ(other.result(), TARN_SUCCESS);
  }
  // The guards above have left their scope, so the name must be free again.
  entry_guard again("tarn_core_test_entry");
  EXPECT_EQ(again.result(), TARN_SUCCESS);
}

TEST_F(EntryGuard, NamesTheMutexInTheGlobalNamespace) {
  entry_guard guard("tarn_core_test_entry");
  ASSERT_EQ(guard.result(), TARN_SUCCESS);
  HANDLE same = CreateMutexA(nullptr, FALSE, "Global\\tarn_core_test_entry");
  ASSERT_NE(same, nullptr);
  // CreateMutexA also returns a valid handle when the name is already taken, so only the last
  // error tells that the guard had created it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(same);
}

#if !defined(_WIN32)
TEST_F(EntryGuard, FailedCreationIsAResourceError) {
  configure({{"faults", {{"CreateMutexA", 5}}}});
  entry_guard guard("tarn_core_test_entry");
  EXPECT_EQ(guard.result(), TARN_ERR_RESOURCE);
}
#endif

}  // namespace
