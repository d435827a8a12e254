// Named mutexes: machine-wide names, ERROR_ALREADY_EXISTS for every later
// creator, the name gone with the last handle or with the owner's death.
#include "platform/win32.h"

#include <string>
#include <thread>

#include "tests/emu/child_process.h"
#include "tests/support/machine_fixture.h"

namespace {

using tarn_test::unique_name;

// Checks when a mutex name exists and who shares it. CreateMutexA returns a valid handle for a new
// and for an existing object alike, so the tests tell them apart by the last error, mostly through
// create. For other processes they start the child program with a name and a directory: its result
// is read from the file "ready" there, and the file "release" lets it finish. A name lasts as long
// as some handle to it is open, so the order of the closes matters throughout.
class MutexTest : public tarn_test::MachineTest {};

// The last error right after creating `name`; the handle goes to `out`.
DWORD create(const std::string& name, HANDLE* out) {
  // A value that neither outcome gives: a creation that left the last error untouched would return
  // this instead of passing for a success. The error is read right after the creation, before
  // another call can replace it.
  SetLastError(ERROR_GEN_FAILURE);
  *out = CreateMutexA(nullptr, TRUE, name.c_str());
  return GetLastError();
}

TEST_F(MutexTest, LaterCreatorsGetTheMutexAndAlreadyExistsUntilTheLastHandleCloses) {
  std::string name = unique_name("Global\\");
  HANDLE first, second, third = nullptr;
  // A stale ERROR_ALREADY_EXISTS must not survive a fresh creation.
  SetLastError(ERROR_ALREADY_EXISTS);
  first = CreateMutexA(nullptr, TRUE, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);

  EXPECT_EQ(create(name, &second), (DWORD)ERROR_ALREADY_EXISTS);
  ASSERT_NE(second, nullptr);
  // Each creation gives a handle of its own to the shared object, so each needs its own
  // CloseHandle.
  EXPECT_NE(second, first);
  DWORD thread_error = 0;
  // The last error is per thread, so create has to read it inside the new thread; the result comes
  // out through thread_error, which is read only after the join.
  std::thread([&] { thread_error = create(name, &third); }).join();
  EXPECT_EQ(thread_error, (DWORD)ERROR_ALREADY_EXISTS);
  ASSERT_NE(third, nullptr);

  // The creator's handle is not special: the others keep the name.
  EXPECT_TRUE(CloseHandle(first));
  HANDLE probe;
  // The probe opens one more handle itself. Left open, it would keep the name alive and spoil the
  // check for a fresh name below.
  EXPECT_EQ(create(name, &probe), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(CloseHandle(probe));
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_TRUE(CloseHandle(third));

  EXPECT_EQ(create(name, &probe), (DWORD)ERROR_SUCCESS);
  EXPECT_TRUE(CloseHandle(probe));
  // No handle is opened between the two closes, so the value cannot have been given out again and
  // the second close must fail.
  EXPECT_FALSE(CloseHandle(probe));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(MutexTest, WhichNamesAreTheSameObject) {
  struct Case {
    const char* first;
    const char* second;
    bool same;
  };
  const std::string long_a(180, 'a');
  const Case cases[] = {
      {"Global\\n", "Global\\N", false},  // names are case-sensitive
      {"Local\\n", "n", true},            // no prefix is the session namespace
      {"Global\\n", "Local\\n", false},
      {"Global\\a/../b", "Global\\b", false},  // no path semantics in a name
      {"Global\\..", "Global\\%2E%2E", false},
      {"Global\\a b", "Global\\a_b", false},
  };
  for (const Case& c : cases) {
    std::string token = unique_name("");
    // Puts the token behind the prefix, so that the prefix still counts: with token T, "Global\n"
    // becomes "Global\Tn" and "n" becomes "Tn". Only the first backslash splits. Both names of a
    // case share one token, so they differ just as the table has it.
    auto named = [&](const char* n) {
      std::string s = n;
      std::size_t slash = s.find('\\');
      return slash == std::string::npos ? token + s : s.substr(0, slash + 1) + token + s.substr(slash + 1);
    };
    HANDLE a, b;
    EXPECT_EQ(create(named(c.first), &a), (DWORD)ERROR_SUCCESS) << c.first;
    // The first handle is still open here; closed earlier, its name would be gone and every pair
    // would look different.
    EXPECT_EQ(create(named(c.second), &b), c.same ? (DWORD)ERROR_ALREADY_EXISTS : (DWORD)ERROR_SUCCESS)
        << c.first << " / " << c.second;
    CloseHandle(a);
    CloseHandle(b);
  }
  // Long names, around the length where the emulation splits its files.
  std::string base = unique_name("Global\\") + std::string(180, 'a');
  HANDLE a, b, c;
  EXPECT_EQ(create(base, &a), (DWORD)ERROR_SUCCESS);
  // One character more than a name that is still open must make a new object; the same long name a
  // second time must find it.
  EXPECT_EQ(create(base + "b", &b), (DWORD)ERROR_SUCCESS);
  EXPECT_EQ(create(base + "b", &c), (DWORD)ERROR_ALREADY_EXISTS);
  CloseHandle(a);
  CloseHandle(b);
  CloseHandle(c);
}

TEST_F(MutexTest, NamesThatNameNoObject) {
  struct Case {
    const char* name;
    DWORD error;
  };
  const Case cases[] = {
      {"Global\\", ERROR_INVALID_NAME},
      {"Local\\", ERROR_INVALID_NAME},
      {"Global\\a\\b", ERROR_PATH_NOT_FOUND},  // no such object directory
      {"global\\x", ERROR_PATH_NOT_FOUND},     // the prefix is case-sensitive too
  };
  for (const Case& c : cases) {
    SetLastError(0);
    // These names go in without a unique token, since no object is created that another run could
    // meet.
    EXPECT_EQ(CreateMutexA(nullptr, TRUE, c.name), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
}

TEST_F(MutexTest, UnnamedMutexesNeverCollide) {
  HANDLE a = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  // Makes the check below show that creating an unnamed mutex sets the last error to 0 itself.
  SetLastError(ERROR_GEN_FAILURE);
  HANDLE b = CreateMutexW(nullptr, FALSE, WIDE(""));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  CloseHandle(a);
  CloseHandle(b);
}

TEST_F(MutexTest, WideAndNarrowNamesMeet) {
  std::string name = unique_name("Global\\");
  HANDLE a, b;
  EXPECT_EQ(create(name, &a), (DWORD)ERROR_SUCCESS);
  SetLastError(0);
  b = CreateMutexW(nullptr, FALSE, tarn_test::wide(name).c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  CloseHandle(a);
  CloseHandle(b);
}

TEST_F(MutexTest, AnotherProcessSeesTheNameWhileItsOwnerHoldsIt) {
  tarn_test::TempDir dir;
  std::string name = unique_name("Global\\");
  {
    emu_test::Child child;
    emu_test::start_child(child, "mutex " + name + " " + tarn_test::quoted(dir.path()));
    // Without this wait the test could create the name before the child does, and both results
    // would be swapped.
    ASSERT_TRUE(tarn_test::wait_for_file(dir.path() / "ready"));
    EXPECT_EQ(tarn_test::read_file(dir.path() / "ready"), "0");
    HANDLE h;
    EXPECT_EQ(create(name, &h), (DWORD)ERROR_ALREADY_EXISTS);
    CloseHandle(h);
    tarn_test::write_file(dir.path() / "release", "");
    // The child must have ended before the name is tried again, or its handle could still hold it.
    EXPECT_EQ(child.wait_exit_code(), 0u);
  }
  HANDLE h;
  EXPECT_EQ(create(name, &h), (DWORD)ERROR_SUCCESS);
  CloseHandle(h);
}

// The last error another process gets when it creates `name` owned, then
// closes its handle and exits.
std::string create_in_child(const std::string& name) {
  tarn_test::TempDir dir;
  // Written before the child starts, so the child finds its release already there and does not
  // hold the mutex waiting for it.
  tarn_test::write_file(dir.path() / "release", "");
  emu_test::Child child;
  emu_test::start_child(child, "mutex " + name + " " + tarn_test::quoted(dir.path()));
  EXPECT_EQ(child.wait_exit_code(), 0u);
  // The child has ended by now, so its result can be read without waiting for the file.
  return tarn_test::read_file(dir.path() / "ready");
}

// Created owned, the mutex is the creator's until it closes it: every other
// process is refused, and a refused process closing its handle frees nothing.
TEST_F(MutexTest, NoOtherProcessGetsItUntilTheCreatorCloses) {
  std::string name = unique_name("Global\\");
  HANDLE owner;
  ASSERT_EQ(create(name, &owner), (DWORD)ERROR_SUCCESS);
  // 183 is ERROR_ALREADY_EXISTS in decimal. The second run would get "0" if the first child's
  // close had released the name.
  EXPECT_EQ(create_in_child(name), "183");
  EXPECT_EQ(create_in_child(name), "183");
  EXPECT_TRUE(CloseHandle(owner));
  EXPECT_EQ(create_in_child(name), "0");
}

TEST_F(MutexTest, TheNameDiesWithItsOwnerProcess) {
  tarn_test::TempDir dir;
  std::string name = unique_name("Global\\");
  emu_test::Child child;
  emu_test::start_child(child, "mutex " + name + " " + tarn_test::quoted(dir.path()));
  ASSERT_TRUE(tarn_test::wait_for_file(dir.path() / "ready"));
  // No release file is written, so the child still holds the mutex when it is killed; exit code 9
  // then shows that it did not end by itself.
  ASSERT_TRUE(TerminateProcess(child.pi.hProcess, 9));
  EXPECT_EQ(child.wait_exit_code(), 9u);
  HANDLE h;
  EXPECT_EQ(create(name, &h), (DWORD)ERROR_SUCCESS);
  CloseHandle(h);
}

TEST_F(MutexTest, AChildDoesNotKeepItsParentsName) {
  std::string name = unique_name("Global\\");
  HANDLE h;
  EXPECT_EQ(create(name, &h), (DWORD)ERROR_SUCCESS);
  emu_test::Child child;
  // Started while the handle is open and still running at the next creation: a handle passed on to
  // it would keep the name alive after the close.
  emu_test::start_child(child, "hang");
  CloseHandle(h);
  EXPECT_EQ(create(name, &h), (DWORD)ERROR_SUCCESS);
  CloseHandle(h);
}

TEST_F(MutexTest, WaitingOnABadHandleFails) {
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

#if !defined(_WIN32)
TEST_F(MutexTest, InjectedFaultFailsCreation) {
  // The configured number must come back unchanged as the last error, with no handle returned.
  configure({{"faults", {{"CreateMutexA", 1450}}}});
  SetLastError(0);
  EXPECT_EQ(CreateMutexA(nullptr, TRUE, "Global\\tarn-fault"), nullptr);
  EXPECT_EQ(GetLastError(), 1450u);
}
#endif

}  // namespace
