// Small pieces of the emulation: time conversions, GUIDs, the last error,
// IsUserAnAdmin, the code integrity query, directory listing and message
// boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"
#if !defined(_WIN32)
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#endif
#include "tests/emu/file_test_support.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/wine.h"

namespace {

// Checks a set of unrelated calls against fixed expected values, each test on the machine that the
// base fixture sets up. The time tests turn FILETIME and SYSTEMTIME values into plain 64-bit tick
// counts, so that they can be compared and subtracted. The listing tests share a small directory
// tree and a helper that turns a search into a list of names. Tests that change the machine call
// `configure` first and the function under test afterwards; these are built only off Windows.
class Misc : public tarn_test::MachineTest {};

// Joins the two halves into one count of 100-nanosecond units since 1601. The high half is widened
// before the shift, since shifting a 32-bit value by 32 is undefined.
std::uint64_t ticks(const FILETIME& ft) { return std::uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime; }

// The inverse of `ticks`: the low 32 bits go to one half and the rest to the other.
FILETIME file_time(std::uint64_t value) {
  FILETIME ft;
  ft.dwLowDateTime = DWORD(value & 0xFFFFFFFFu);
  ft.dwHighDateTime = DWORD(value >> 32);
  return ft;
}

// Leaves wDayOfWeek at 0. SystemTimeToFileTime ignores that field, and the conversion back fills
// it in, which is why the tests keep the expected weekday apart. No range is checked here, so
// invalid dates can be built too.
SYSTEMTIME system_time(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
  SYSTEMTIME st{};
  st.wYear = y;
  st.wMonth = mo;
  st.wDay = d;
  st.wHour = h;
  st.wMinute = mi;
  st.wSecond = s;
  st.wMilliseconds = ms;
  return st;
}

// --- time ----------------------------------------------------------------------

TEST_F(Misc, SystemTimesConvertBothWays) {
  struct time_case {
    SYSTEMTIME st;
    std::uint64_t ticks;
    // Counts from Sunday as 0.
    WORD day_of_week;
  };
  // 2029-01-01 is 428 years, 104 of them leap years, after 1601-01-01.
  const std::uint64_t day = 86400ULL * 10000000ULL;
  // The third row can be checked by hand: 428 * 365 + 104 = 156324 days, which is exactly 22332
  // weeks, so 2029 starts on a Monday just as 1601 did. The last row is one millisecond, or 10000
  // ticks, before March 1, 2000, and covers the leap day of a century year that is divisible by
  // 400.
  const time_case cases[] = {
      {system_time(1601, 1, 1), 0, 1},
      {system_time(1970, 1, 1), 116444736000000000ULL, 4},
      {system_time(2029, 1, 1), (428ULL * 365 + 104) * day, 1},
      {system_time(2000, 2, 29, 23, 59, 59, 999), 125963423999990000ULL, 2},
  };
  for (const time_case& c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << c.st.wYear;
    EXPECT_EQ(ticks(ft), c.ticks) << c.st.wYear;
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDay, c.st.wDay);
    EXPECT_EQ(back.wHour, c.st.wHour);
    EXPECT_EQ(back.wMinute, c.st.wMinute);
    EXPECT_EQ(back.wSecond, c.st.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
    EXPECT_EQ(back.wDayOfWeek, c.day_of_week) << c.st.wYear;
  }
}

TEST_F(Misc, InvalidSystemTimesAreRefused) {
  // Each entry breaks one rule and is valid otherwise, so a refusal points to a single check. The
  // last one is the day before the first date a FILETIME can hold.
  const SYSTEMTIME bad[] = {system_time(2023, 2, 29), system_time(2024, 13, 1), system_time(2024, 0, 1),
                            system_time(2024, 4, 31), system_time(2024, 1, 0),  system_time(2024, 1, 1, 24),
                            system_time(2024, 1, 1, 0, 60), system_time(2024, 1, 1, 0, 0, 60),
                            system_time(2024, 1, 1, 0, 0, 0, 1000), system_time(1600, 12, 31)};
  for (const SYSTEMTIME& st : bad) {
    // Named exception: Wine 8 takes February 29 of a common year.
    if (tarn_test::running_on_wine() && st.wMonth == 2 && st.wDay == 29) continue;
    FILETIME ft;
    // Reset in every round, so that the error of the previous entry can't satisfy the check below.
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
  // The smallest value with the top bit set. FileTimeToSystemTime accepts only values below it,
  // those that are not negative as a signed 64-bit number.
  FILETIME huge = file_time(0x8000000000000000ULL);
  SYSTEMTIME st;
  SetLastError(0);
  EXPECT_FALSE(FileTimeToSystemTime(&huge, &st));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(Misc, SystemTimeIsTheWallClock) {
  FILETIME before, after, now;
  // The reading under test is taken between two others of the same clock, so it must lie between
  // them whatever the time is.
  GetSystemTimeAsFileTime(&before);
  SYSTEMTIME st;
  GetSystemTime(&st);
  GetSystemTimeAsFileTime(&after);
  ASSERT_TRUE(SystemTimeToFileTime(&st, &now));
  // The SYSTEMTIME drops what is below a millisecond.
  EXPECT_GE(ticks(now) + 10000, ticks(before));
  // Needs no allowance: dropping the part below a millisecond can only make the value smaller.
  EXPECT_LE(ticks(now), ticks(after));
  EXPECT_GE(st.wYear, 2024);
}

TEST_F(Misc, LocalTimeIsSystemTimePlusTheZoneOffset) {
  FILETIME utc, local;
  GetSystemTimeAsFileTime(&utc);
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  // Signed, because zones west of Greenwich give a negative difference.
  const std::int64_t offset = std::int64_t(ticks(local)) - std::int64_t(ticks(utc));
  SYSTEMTIME st;
  GetLocalTime(&st);
  FILETIME local_now;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &local_now));
  // The clock moves on between the two readings, so they may differ by less than two seconds,
  // which is 20000000 ticks.
  EXPECT_LT(std::llabs(std::int64_t(ticks(local_now)) - std::int64_t(ticks(local))), 20000000LL);
  EXPECT_EQ(offset % (15LL * 60 * 10000000), 0);  // zones are whole quarters of an hour
}

#if !defined(_WIN32)
TEST_F(Misc, ConfiguredZoneOffsetApplies) {
  configure({{"timezone_offset_minutes", 90}});
  // Midnight at the start of 1970 in UTC. With the offset of -300 minutes, five hours, it becomes
  // 19:00 on December 31, 1969, so the year changes as well as the hour.
  FILETIME utc = file_time(116444736000000000ULL), local;
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  EXPECT_EQ(ticks(local) - ticks(utc), 90ULL * 60 * 10000000);
  configure({{"timezone_offset_minutes", -300}});
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  SYSTEMTIME st;
  ASSERT_TRUE(FileTimeToSystemTime(&local, &st));
  EXPECT_EQ(st.wYear, 1969);
  EXPECT_EQ(st.wHour, 19);
}
#endif

// --- GUIDs ----------------------------------------------------------------------

TEST_F(Misc, GuidsAreRandomVersionFour) {
  GUID a, b;
  ASSERT_EQ(CoCreateGuid(&a), S_OK);
  ASSERT_EQ(CoCreateGuid(&b), S_OK);
  EXPECT_NE(a, b);
  for (const GUID& g : {a, b}) {
    // The version is in the top four bits of Data3, and the variant in the top two bits of
    // Data4[0], which must be binary 10.
    EXPECT_EQ(g.Data3 >> 12, 4);
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
  }
}

TEST_F(Misc, GuidTextIsBracedUpperCase) {
  const GUID g = {0xC689AAB8, 0x8E78, 0x11D0, {0x8C, 0x47, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};
  WCHAR text[40];
  // The return value counts the terminating null: 36 characters of digits and hyphens, two braces
  // and the null make 39. A buffer of 38 is one short, so the last call returns 0.
  ASSERT_EQ(StringFromGUID2(g, text, 40), 39);
  EXPECT_EQ(wstring_t(text), file_test::wide(std::string("{C689AAB8-8E78-11D0-8C47-00C04FC295EE}")));
  EXPECT_EQ(StringFromGUID2(g, text, 38), 0);
}

// --- the last error -------------------------------------------------------------

// Each thread has its own: a new thread starts at 0, and neither thread's
// SetLastError reaches the other. The threads take turns through an atomic
// alone, so no library call between a thread's Set and Get touches its value.
TEST_F(Misc, TheLastErrorIsPerThread) {
  // Values 1 and 3 let the worker run, and 2 lets the main thread run. Each side stores the next
  // value only after its own SetLastError, so the other thread's value is already in place when a
  // side reads its own.
  std::atomic<int> turn{0};
  auto wait_for = [&](int t) {
    while (turn.load() != t) std::this_thread::yield();
  };
  // 99 can't be mistaken for the expected 0 if the worker never stores its reading.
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
  // The worker's readings are checked after the join, when it can no longer write to them.
  EXPECT_EQ(at_start, 0u);
  EXPECT_EQ(worker_after, 5678u);
}

// --- elevation and code integrity ------------------------------------------------

using NtQuerySystemInformation_t = LONG(WINAPI*)(int, PVOID, ULONG, PULONG);

struct code_integrity {
  ULONG Length;
  ULONG CodeIntegrityOptions;
};

// EXPECT is used because ASSERT can't return from a function with a result. Callers therefore
// check the pointer themselves before they use it.
NtQuerySystemInformation_t query_function() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  EXPECT_NE(ntdll, nullptr);
  // Goes through void (*)(void), the type that GCC's -Wcast-function-type accepts as matching any
  // function type.
  return reinterpret_cast<NtQuerySystemInformation_t>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
}

TEST_F(Misc, CodeIntegrityAnswersWithTheRecordSize) {
  auto query = query_function();
  ASSERT_NE(query, nullptr);
  // The options start with all bits set, so the last check shows that the call really wrote them.
  code_integrity info{sizeof(code_integrity), 0xFFFFFFFF};
  ULONG returned = 0;
  ASSERT_EQ(query(103, &info, sizeof info, &returned), 0);
  EXPECT_EQ(returned, sizeof info);
  EXPECT_NE(info.CodeIntegrityOptions, 0xFFFFFFFFu);
}

#if !defined(_WIN32)
TEST_F(Misc, TestSigningFollowsTheMachine) {
  auto query = query_function();
  ASSERT_NE(query, nullptr);
  for (bool on : {false, true}) {
    configure({{"test_signing", on}});
    code_integrity info{sizeof(code_integrity), 0};
    ULONG returned = 0;
    ASSERT_EQ(query(103, &info, sizeof info, &returned), 0);
    EXPECT_EQ((info.CodeIntegrityOptions & 0x02) != 0, on);
  }
  // Only the Length field is wrong: the size passed to the call is still the full 8 bytes. The
  // refusal therefore comes from the field, and the needed size is returned all the same.
  code_integrity info{4, 0};
  ULONG returned = 0;
  EXPECT_EQ(static_cast<DWORD>(query(103, &info, sizeof info, &returned)), 0xC0000004u);  // info length mismatch
  EXPECT_EQ(returned, sizeof info);
}

TEST_F(Misc, IsUserAnAdminIsTheProcessElevation) {
  configure({{"user", {{"elevated", true}}}});
  EXPECT_TRUE(IsUserAnAdmin());
  configure({{"user", {{"elevated", false}}}});
  EXPECT_FALSE(IsUserAnAdmin());
}
#endif

// --- directory listing --------------------------------------------------------------

class FindFiles : public Misc {
 protected:
  // Returns the names in the order the search gives them, with "/" after directories. `error`
  // receives the code that ended the search: that of FindFirstFileW if nothing was opened,
  // otherwise that of the last FindNextFileW. A caller can so tell an empty result from a finished
  // one.
  std::vector<std::string> list(const std::string& pattern, DWORD* error = nullptr) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    // Joining with an empty name leaves a separator at the end of the directory, so the pattern
    // can simply be appended.
    wstring_t p = file_test::wide(dir.path() / "") + file_test::wide(pattern);
    HANDLE h = FindFirstFileW(p.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
      if (error) *error = GetLastError();
      return names;
    }
    do {
      std::string name;
      // Keeps the low byte of each character, which is enough for the ASCII names used here.
      for (const WCHAR* c = data.cFileName; *c; ++c) name += char(*c);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) name += "/";
      names.push_back(name);
    } while (FindNextFileW(h, &data));
    // Read before FindClose, which could change the last error.
    if (error) *error = GetLastError();
    EXPECT_TRUE(FindClose(h));
    return names;
  }
  // The names mix upper and lower case, so the tests can tell an order or a match that ignores
  // case from one that does not.
  void SetUp() override {
    Misc::SetUp();
    std::ofstream(dir.path() / "b.txt") << "b";
    std::ofstream(dir.path() / "A.TXT") << "a";
    std::ofstream(dir.path() / "c.inf") << "c";
    std::filesystem::create_directory(dir.path() / "sub");
  }
  tarn_test::TempDir dir;
};

TEST_F(FindFiles, ListsEntriesWithDotsAndDirectoriesMarked) {
  DWORD error = 0;
  std::vector<std::string> names = list("*", &error);
  EXPECT_EQ(error, DWORD(ERROR_NO_MORE_FILES));
  std::vector<std::string> expected = {"./", "../", "A.TXT", "b.txt", "c.inf", "sub/"};
  // Named exception: Wine lists in the host's order; Windows (NTFS) by name.
  if (tarn_test::running_on_wine()) {
    std::sort(names.begin(), names.end());
    // The expected list has to be sorted too: by bytes "." comes before "/", so "../" moves ahead
    // of "./".
    std::sort(expected.begin(), expected.end());
  }
  EXPECT_EQ(names, expected);
}

TEST_F(FindFiles, MaskMatchesWithoutCase) {
  std::vector<std::string> names = list("*.txt");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "b.txt"}));
  EXPECT_EQ(list("?.INF"), (std::vector<std::string>{"c.inf"}));
}

TEST_F(FindFiles, NothingFoundIsAnError) {
  DWORD error = 0;
  // The directory exists but no entry matches, which gives "file not found"; in the second search
  // the directory itself is missing, which gives "path not found".
  EXPECT_TRUE(list("*.sys", &error).empty());
  EXPECT_EQ(error, DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(list("missing\\*", &error).empty());
  EXPECT_EQ(error, DWORD(ERROR_PATH_NOT_FOUND));
}

#if !defined(_WIN32)
TEST_F(FindFiles, ClosedListingIsAnInvalidHandle) {
  WIN32_FIND_DATAW data;
  wstring_t p = file_test::wide(dir.path() / "*");
  HANDLE h = FindFirstFileW(p.c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(CloseHandle(h));  // not a kernel object
  // Still succeeds, so the refused CloseHandle has left the search open. After this call the
  // handle is dead both for FindNextFileW and for a second FindClose.
  EXPECT_TRUE(FindClose(h));
  SetLastError(0);
  EXPECT_FALSE(FindNextFileW(h, &data));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(FindClose(h));
}

// --- message boxes (the machine answers: no terminal under the tests) ----------------

std::string shown(const std::filesystem::path& root) {
  return file_test::read_file(root / "state" / "message_boxes" / "shown.log");
}

TEST_F(Misc, MessageBoxAnswersAsTheMachineSays) {
  struct box_case {
    const char* answer;  // none: the default
    UINT type;
    int result;
  };
  // The row without an answer has to stay first: `configure` has not yet run in this test, so the
  // default still applies.
  const box_case cases[] = {
      {nullptr, MB_OKCANCEL | MB_ICONWARNING, IDCANCEL},
      {"ok", MB_OKCANCEL, IDOK},
      {"cancel", MB_OKCANCEL, IDCANCEL},
      {"yes", MB_YESNO, IDYES},
      {"no", MB_YESNOCANCEL, IDNO},
      {"yes", MB_OKCANCEL, IDCANCEL},  // no such button: the box is closed
      {"cancel", MB_OK, IDOK},         // closing an OK box gives OK
      {"retry", MB_RETRYCANCEL, IDRETRY},
  };
  for (const box_case& c : cases) {
    if (c.answer) configure({{"message_box", {{"answer", c.answer}}}});
    int result = 0;
    // Redirects stdout away from a terminal, so the machine's answer is used and the box doesn't
    // wait for input.
    testing::internal::CaptureStdout();  // never a terminal here
    result = MessageBoxA(nullptr, "text", "caption", c.type);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.result) << (c.answer ? c.answer : "default") << " " << c.type;
  }
}

TEST_F(Misc, MessageBoxThatCannotBeClosedFailsLoudly) {
  configure({{"message_box", {{"answer", "cancel"}}}});
  testing::internal::CaptureStdout();
  SetLastError(0);
  // A Yes/No box has no cancel button, so the configured answer fits nothing. The call returns 0,
  // which is no button's value, instead of choosing one.
  int result = MessageBoxA(nullptr, "Continue?", "Question", MB_YESNO);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// With a terminal on stdin and stdout the box asks there, until the answer
// names one of its buttons.
TEST_F(Misc, MessageBoxAsksOnATerminal) {
  configure({{"message_box", {{"answer", "cancel"}}}});  // not used on a terminal
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // "maybe" names no button, so the box must ask again; "Yes" must be taken despite its capital
  // letter.
  const std::string typed = "maybe\nYes\n";
  // Written before the box is shown. The terminal holds the input until it is read, so no second
  // thread is needed.
  ASSERT_EQ(::write(master, typed.data(), typed.size()), ssize_t(typed.size()));
  // Sends output that is still buffered to the real stdout, before descriptor 1 is pointed at the
  // terminal.
  std::fflush(stdout);
  const int saved_in = ::dup(0), saved_out = ::dup(1);
  ::dup2(slave, 0);
  ::dup2(slave, 1);
  // An end-of-file mark left on stdin would stop the box from reading the new terminal. The same
  // is done again after the old descriptors are back.
  std::clearerr(stdin);
  int result = MessageBoxA(nullptr, "Install it?", "Question", MB_YESNO);
  // Pushes the prompt out to the terminal while descriptor 1 still leads there.
  std::fflush(stdout);
  ::dup2(saved_in, 0);
  ::dup2(saved_out, 1);
  ::close(saved_in);
  ::close(saved_out);
  std::clearerr(stdin);
  // Checked only after the descriptors are restored, so that a failure message reaches the real
  // output.
  EXPECT_EQ(result, IDYES);
  char buffer[1024];
  ssize_t n = ::read(master, buffer, sizeof buffer);
  std::string screen(buffer, n > 0 ? std::size_t(n) : 0);
  EXPECT_NE(screen.find("[Question]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Install it?"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Answer (yes/no): "), std::string::npos) << screen;
  ::close(slave);
  ::close(master);
}

TEST_F(Misc, MessageBoxRecordsWhatWasShown) {
  configure({{"message_box", {{"answer", "ok"}}}});
  testing::internal::CaptureStdout();
  MessageBoxA(nullptr, "line one\nline two", "The caption", MB_OKCANCEL | MB_ICONWARNING);
  testing::internal::GetCapturedStdout();
  // 49 is MB_OKCANCEL (1) plus MB_ICONWARNING (48). The whole log is compared, so a second record
  // would fail the test as well.
  EXPECT_EQ(shown(machine_root()), "caption: The caption\ntype: 49\ntext: line one\nline two\nanswer: ok\n\n");
}
#endif

}  // namespace
