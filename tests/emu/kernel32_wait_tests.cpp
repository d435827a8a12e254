// Events and the wait functions: manual and auto reset, the first signalled
// object of several, processes among them, time-outs on the machine clock,
// and a program whose clock runs at a speed of its own.
#include "platform/win32.h"

#include <chrono>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include "core/machine/pause_point.h"
#endif

#include "tests/emu/child_process.h"
#include "tests/support/files.h"
#include "tests/support/machine_fixture.h"

namespace {

using emu_test::Child;

// Checks events and the two wait functions through their return codes and the last error. Most
// checks wait with a time-out of 0, which reports the state at that instant and, for an auto-reset
// event, also takes the signal, so the order of the waits in a test is part of what it checks.
// Where a wait is endless, another thread or a child process has to end it. The last two tests
// drive the machine through `configure` and are built only off Windows.
class WaitTest : public tarn_test::MachineTest {};

TEST_F(WaitTest, ManualResetStaysSetAutoResetLetsOneWaitThrough) {
  struct Case {
    BOOL manual, initial;
    DWORD first, second;
  };
  // Row two, auto reset and initially set: the first wait takes the signal and returns
  // WAIT_OBJECT_0, so the second finds nothing and times out. Row one keeps its signal through
  // both waits.
  const Case cases[] = {
      {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "manual " << c.manual << ", initial " << c.initial);
    HANDLE e = CreateEventW(nullptr, c.manual, c.initial, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.first);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.second);
    EXPECT_TRUE(SetEvent(e));
    EXPECT_TRUE(SetEvent(e));  // setting twice is one signal
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    // Only the manual event is still set at this point; for the auto-reset one the call succeeds
    // with nothing to clear.
    EXPECT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(e));
  }
}

TEST_F(WaitTest, TheFirstSignalledObjectOfSeveralWins) {
  HANDLE a = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE b = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(a && b);
  HANDLE both[] = {a, b};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
  // b is set before a, yet the next wait must report a: the lowest index in the array decides, not
  // the order of signalling.
  SetEvent(b);
  SetEvent(a);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
  // A manual-reset event stays set after a wait. Without this call index 0 would win again and b's
  // signal could not be seen.
  ResetEvent(a);
  // b was not taken by the wait that a satisfied.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  // The wait before this one took b's signal, as b is auto reset, and a is still reset.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);

  // Another thread's SetEvent ends an endless wait.
  std::thread setter([b] { SetEvent(b); });
  // It doesn't matter whether the thread sets b before or after this wait begins, because the
  // signal stays until a wait takes it.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  // The thread uses b, so it is joined before the handle is closed.
  setter.join();
  CloseHandle(a);
  CloseHandle(b);
}

TEST_F(WaitTest, AProcessThatEndsEndsTheWaitBesideAnEvent) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  Child child;
  emu_test::start_child(child, "exit 3");
  HANDLE objects[] = {event, child.pi.hProcess};
  // Nothing sets the event, so only the child's exit, at index 1, can end this wait.
  EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  // A process stays signalled; its thread ends with it.
  EXPECT_EQ(WaitForSingleObject(child.pi.hProcess, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(child.pi.hThread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(child.wait_exit_code(), 3u);
  CloseHandle(event);
}

TEST_F(WaitTest, BadHandlesAndCountsFail) {
  // Made first, so that the closed handle's value is not handed out again.
  HANDLE live = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(live && e);
  CloseHandle(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(e));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  // Every handle is checked, not only up to the first signalled one.
  HANDLE mixed[] = {live, e};
  EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  // The count of zero is reported as a bad parameter, although the array still holds the closed
  // handle.
  EXPECT_EQ(WaitForMultipleObjects(0, mixed, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  CloseHandle(live);
}

#if !defined(_WIN32)

// The machine clock runs the time-out: ten seconds of the machine pass.
TEST_F(WaitTest, TimeOutsRunOnTheMachineClock) {
  configure({{"clock", {{"speed", 1000}}}});
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  Child child;
  emu_test::start_child(child, "hang");
  HANDLE objects[] = {e, child.pi.hProcess};
  // The difference of two tick counts is taken in unsigned arithmetic, so it stays right even if
  // the counter wraps between them.
  const DWORD before = GetTickCount();
  // Neither object may become signalled here: the event is never set and the child must still be
  // running, or the wait would end before its time-out.
  EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, 10000), WAIT_TIMEOUT);
  EXPECT_GE(GetTickCount() - before, 10000u);
  CloseHandle(e);
}

// Real milliseconds that `f` takes.
template <class F>
double real_ms(F f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// This program (emu_tests) at a speed of its own, named as an image is named
// (case and ".exe" aside); a program of another name leaves it at the
// machine's.
TEST_F(WaitTest, AProgramNamedInSpeedOfRunsAtItsOwnSpeed) {
  const struct {
    const char* name;
    bool ours;
  } cases[] = {{"emu_tests", true}, {"EMU_TESTS.exe", true}, {"tarn", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configure({{"clock", {{"speed_of", nullptr}}}});  // the case's name alone
    configure({{"clock", {{"speed", 1}, {"speed_of", {{c.name, 1000}}}}}});
    const DWORD before = GetTickCount();
    if (c.ours) {
      double real = real_ms([] { Sleep(10000); });
      EXPECT_GE(GetTickCount() - before, 10000u);
      EXPECT_LT(real, 5000);
    } else {
      EXPECT_GE(real_ms([] { Sleep(50); }), 45);
    }
  }
}

// With `fast_while_held`, the own speed holds only while the pause point
// holds its call: a wait begun before the hold ends by the fast clock, the
// clock goes on at the machine's speed after the release and never back.
TEST_F(WaitTest, AnOwnSpeedOnlyWhileACallIsHeld) {
  tarn_test::TempDir dir;
  const std::filesystem::path arrived = dir.path() / "arrived", release = dir.path() / "release";
  configure({{"clock", {{"speed", 1}, {"speed_of", {{"emu_tests", 1000}}}, {"fast_while_held", "Held"}}},
             {"pause_points", {{"Held", {{"arrived", arrived.string()}, {"release", release.string()}}}}}});
  EXPECT_GE(real_ms([] { Sleep(50); }), 45);

  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(never, nullptr);
  DWORD waited = 0;
  double waited_real = 0;
  std::thread waiter([&] { waited_real = real_ms([&] { waited = WaitForSingleObject(never, 10000); }); });
  std::thread held([] { emu::pause_point("Held"); });
  ASSERT_TRUE(tarn_test::wait_for_file(arrived));
  const DWORD before = GetTickCount();
  EXPECT_LT(real_ms([] { Sleep(20000); }), 5000);
  const DWORD during = GetTickCount();
  EXPECT_GE(during - before, 20000u);
  waiter.join();
  EXPECT_EQ(waited, WAIT_TIMEOUT);
  EXPECT_LT(waited_real, 5000);

  tarn_test::write_file(release, "");
  held.join();
  EXPECT_GE(GetTickCount(), during);
  EXPECT_GE(real_ms([] { Sleep(50); }), 45);
  CloseHandle(never);
}

TEST_F(WaitTest, FaultsMakeTheCallsFail) {
  const char* apis[] = {"CreateEventW", "SetEvent", "ResetEvent", "WaitForSingleObject", "WaitForMultipleObjects"};
  // Manual reset and already set, so without a fault both waits would succeed at once and a
  // failure can only come from the configured fault.
  HANDLE e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(e, nullptr);
  for (const char* api : apis) {
    configure({{"faults", {{api, 1455}}}});
    // Clears the 1455 left by the round before, which could otherwise pass for this round's error.
    SetLastError(0);
    bool failed = false;
    std::string name = api;
    if (name == "CreateEventW") failed = CreateEventW(nullptr, TRUE, TRUE, nullptr) == nullptr;
    if (name == "SetEvent") failed = !SetEvent(e);
    if (name == "ResetEvent") failed = !ResetEvent(e);
    if (name == "WaitForSingleObject") failed = WaitForSingleObject(e, 0) == WAIT_FAILED;
    if (name == "WaitForMultipleObjects") failed = WaitForMultipleObjects(1, &e, FALSE, 0) == WAIT_FAILED;
    EXPECT_TRUE(failed) << api;
    EXPECT_EQ(GetLastError(), 1455u) << api;
    // Takes the fault away again, so each round runs with a fault in one function only.
    configure({{"faults", {{api, nullptr}}}});
  }
  CloseHandle(e);
}

#endif

}  // namespace
