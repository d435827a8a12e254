// Time: SYSTEMTIME and FILETIME conversions both ways, the dates they refuse,
// the wall clock and the local time of the machine's zone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/win32.h"
#include "tests/support/wine.h"
#include "tests/support/machine_fixture.h"

namespace {

// Checks the time calls of kernel32, mainly by turning their results into one 64-bit count of 100
// ns ticks since 1601, a form in which instants can be compared and subtracted. The calendar tests
// use fixed dates. The clock tests read one clock in several ways and allow for the time that
// passes between the readings, so the order of those calls matters. The last two set the machine's
// zone and date through configure and are left out on Windows.
class TimeTest : public tarn_test::MachineTest {};

// The high half is widened before the shift, since shifting a 32-bit DWORD by 32 is undefined. For
// 1970-01-01 the halves 0x019DB1DE and 0xD53E8000 give 116444736000000000.
std::uint64_t ticks(const FILETIME& ft) { return std::uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime; }

FILETIME file_time(std::uint64_t value) {
  FILETIME ft;
  ft.dwLowDateTime = DWORD(value & 0xFFFFFFFFu);
  ft.dwHighDateTime = DWORD(value >> 32);
  return ft;
}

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

TEST_F(TimeTest, SystemTimesConvertBothWays) {
  struct time_case {
    SYSTEMTIME st;
    std::uint64_t ticks;
    WORD day_of_week;
  };
  // 2029-01-01 is 428 years, 104 of them leap years, after 1601-01-01.
  const std::uint64_t day = 86400ULL * 10000000ULL;
  // The last case is one millisecond, 10000 ticks, before 2000-03-01, so its count ends in
  // 9990000; it also needs 2000 to be a leap year although 1900 is not.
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
    // system_time leaves the weekday at 0, a Sunday, so a right answer here shows that it is
    // worked out from the date and that the way in ignored it.
    EXPECT_EQ(back.wDayOfWeek, c.day_of_week) << c.st.wYear;
  }
}

TEST_F(TimeTest, InvalidSystemTimesAreRefused) {
  // Each entry breaks one field by the smallest step, such as hour 24 or 1000 ms; the last is a
  // real date, but one day before the first that a FILETIME can hold.
  const SYSTEMTIME bad[] = {system_time(2023, 2, 29), system_time(2024, 13, 1), system_time(2024, 0, 1),
                            system_time(2024, 4, 31), system_time(2024, 1, 0),  system_time(2024, 1, 1, 24),
                            system_time(2024, 1, 1, 0, 60), system_time(2024, 1, 1, 0, 0, 60),
                            system_time(2024, 1, 1, 0, 0, 0, 1000), system_time(1600, 12, 31)};
  for (const SYSTEMTIME& st : bad) {
    if (st.wMonth == 2 && st.wDay == 29 && WINE_DIFFERS("Wine 8 takes February 29 of a common year")) continue;
    FILETIME ft;
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
  // The top bit is set: the first count that would be negative as a signed number.
  FILETIME huge = file_time(0x8000000000000000ULL);
  SYSTEMTIME st;
  SetLastError(0);
  EXPECT_FALSE(FileTimeToSystemTime(&huge, &st));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(TimeTest, SystemTimeIsTheWallClock) {
  FILETIME before, after, now;
  GetSystemTimeAsFileTime(&before);
  SYSTEMTIME st;
  GetSystemTime(&st);
  GetSystemTimeAsFileTime(&after);
  ASSERT_TRUE(SystemTimeToFileTime(&st, &now));
  // The SYSTEMTIME drops what is below a millisecond.
  EXPECT_GE(ticks(now) + 10000, ticks(before));
  EXPECT_LE(ticks(now), ticks(after));
  EXPECT_GE(st.wYear, 2024);
}

TEST_F(TimeTest, LocalTimeIsSystemTimePlusTheZoneOffset) {
  FILETIME utc, local;
  GetSystemTimeAsFileTime(&utc);
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  const std::int64_t offset = std::int64_t(ticks(local)) - std::int64_t(ticks(utc));
  SYSTEMTIME st;
  GetLocalTime(&st);
  FILETIME local_now;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &local_now));
  // The second reading comes a little later and is cut to the millisecond, so a gap of less than 2
  // s (20000000 ticks) is allowed.
  EXPECT_LT(std::llabs(std::int64_t(ticks(local_now)) - std::int64_t(ticks(local))), 20000000LL);
  EXPECT_EQ(offset % (15LL * 60 * 10000000), 0);  // zones are whole quarters of an hour
}

#if !defined(_WIN32)
TEST_F(TimeTest, ConfiguredZoneOffsetApplies) {
  configure({{"timezone_offset_minutes", 90}});
  FILETIME utc = file_time(116444736000000000ULL), local;
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  EXPECT_EQ(ticks(local) - ticks(utc), 90ULL * 60 * 10000000);
  // Replaces the 90 minutes rather than adding to them: 00:00 less 300 minutes is 19:00 of the day
  // before, where a sum of -210 would give 20:30.
  configure({{"timezone_offset_minutes", -300}});
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  SYSTEMTIME st;
  ASSERT_TRUE(FileTimeToSystemTime(&local, &st));
  EXPECT_EQ(st.wYear, 1969);
  EXPECT_EQ(st.wHour, 19);
}

// A machine whose date is not the host's: every reading of the wall clock moves.
TEST_F(TimeTest, ConfiguredDateOffsetMovesTheWallClock) {
  configure({{"timezone_offset_minutes", 0}});
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda must return
  // one.
  auto readings = [] {
    FILETIME ft, system, local;
    GetSystemTimeAsFileTime(&ft);
    SYSTEMTIME st, lt;
    GetSystemTime(&st);
    GetLocalTime(&lt);
    EXPECT_TRUE(SystemTimeToFileTime(&st, &system));
    EXPECT_TRUE(SystemTimeToFileTime(&lt, &local));
    return std::vector<std::int64_t>{std::int64_t(ticks(ft)), std::int64_t(ticks(system)), std::int64_t(ticks(local))};
  };
  const std::vector<std::int64_t> host = readings();
  configure({{"clock", {{"date_offset_days", -3}}}});
  const std::vector<std::int64_t> moved = readings();
  const std::int64_t three_days = 3LL * 86400 * 10000000;
  for (std::size_t i = 0; i < host.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(moved[i] - (host[i] - three_days), 20000000LL);  // at most the 2 s the test may take
    EXPECT_GE(moved[i] - (host[i] - three_days), -10000LL);
  }
}
#endif

}  // namespace
