// Wall-clock time and its conversions (kernel32).
//
// The wall clock is the host's, moved by "/clock/date_offset_days" of the
// machine (a machine whose date is not today's); the local time zone is the host's current
// offset from UTC, or "/timezone_offset_minutes" of the machine. As on
// Windows, FileTimeToLocalFileTime applies the offset in force now, whatever
// the date converted.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <ctime>

#include "core/machine/machine.h"

namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t unix_epoch_ticks = 116444736000000000LL;
constexpr std::int64_t ticks_per_ms = 10000;
// One day is 864,000,000,000 ticks, past 32 bits, so the LL keeps the product 64-bit from its
// first factor.
constexpr std::int64_t ticks_per_day = 86400LL * 1000 * ticks_per_ms;

// Takes the host clock in microseconds, 10 ticks each, and rebases it from 1970 to 1601. The
// configured shift is in whole days, so the UTC time of day stays the host's; a negative shift
// moves the date back.
std::int64_t now_ticks() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
  return unix_epoch_ticks + static_cast<std::int64_t>(us) * 10 +
         emu::machine().get<std::int64_t>("/clock/date_offset_days", 0) * ticks_per_day;
}

// The result is added to UTC to get local time, so it is positive east of Greenwich: 120 minutes
// gives 72,000,000,000 ticks. A configured offset wins over the host's, whose tm_gmtoff is in
// seconds and includes daylight saving.
std::int64_t local_offset_ticks() {
  const emu::Machine& m = emu::machine();
  if (m.has("/timezone_offset_minutes")) {
    return static_cast<std::int64_t>(m.get<int>("/timezone_offset_minutes", 0)) * 60 * 1000 * ticks_per_ms;
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return static_cast<std::int64_t>(local.tm_gmtoff) * 1000 * ticks_per_ms;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February therefore
  // belong to the year before.
  y -= m <= 2;
  // Rounds down for negative years too, so that yoe stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0. For 1 April the month index is 1, and (153 + 2) / 5 gives
  // the 31 days of March.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days; 719468 is the distance from 0000-03-01 to 1970-01-01.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of days_from_civil, working from the same March-based years.
void civil_from_days(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365, so the era's last day, 146096, gives year 399
  // and not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool leap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table; SystemTimeToFileTime tests the month first and
// relies on short-circuiting.
unsigned days_in_month(unsigned y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Expects ticks that are not negative, since division truncates toward zero. Anything below a
// millisecond is dropped.
void ticks_to_system_time(std::int64_t ticks, SYSTEMTIME* st) {
  std::int64_t days = ticks / ticks_per_day;
  std::int64_t rest_ms = (ticks % ticks_per_day) / ticks_per_ms;
  std::int64_t y;
  unsigned m, d;
  // The quotient is 134774, the days from 1601 to 1970, which turns a 1601-based count into the
  // 1970-based one civil_from_days takes.
  civil_from_days(days - unix_epoch_ticks / ticks_per_day, &y, &m, &d);
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  // Sunday is 0. For 1970-01-01, 134775 % 7 is 4, a Thursday.
  st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  st->wHour = static_cast<WORD>(rest_ms / 3600000);
  st->wMinute = static_cast<WORD>(rest_ms / 60000 % 60);
  st->wSecond = static_cast<WORD>(rest_ms / 1000 % 60);
  st->wMilliseconds = static_cast<WORD>(rest_ms % 1000);
}

std::int64_t file_time_ticks(const FILETIME* ft) {
  // The high half is widened before the shift, which would otherwise exceed its 32 bits.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime);
}

void set_file_time(std::int64_t ticks, FILETIME* ft) {
  const auto v = static_cast<std::uint64_t>(ticks);
  ft->dwLowDateTime = static_cast<DWORD>(v & 0xFFFFFFFFu);
  ft->dwHighDateTime = static_cast<DWORD>(v >> 32);
}

}  // namespace

extern "C" void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  set_file_time(now_ticks(), lpSystemTimeAsFileTime);
}

extern "C" void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) { ticks_to_system_time(now_ticks(), lpSystemTime); }

extern "C" void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  // The offset goes in before the split, so the date rolls over with the hour.
  ticks_to_system_time(now_ticks() + local_offset_ticks(), lpSystemTime);
}

// On failure lpFileTime is left untouched. Year 30827 is the last that fits whole in 63 bits of
// ticks.
extern "C" BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  const SYSTEMTIME& st = *lpSystemTime;
  // Windows ignores wDayOfWeek and refuses any other field out of range.
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > days_in_month(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
      st.wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::int64_t days = days_from_civil(st.wYear, st.wMonth, st.wDay) + unix_epoch_ticks / ticks_per_day;
  std::int64_t ms = ((st.wHour * 60LL + st.wMinute) * 60 + st.wSecond) * 1000 + st.wMilliseconds;
  set_file_time(days * ticks_per_day + ms * ticks_per_ms, lpFileTime);
  return TRUE;
}

extern "C" BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  // The top bit would make the signed tick count negative, which ticks_to_system_time cannot
  // split.
  if (lpFileTime->dwHighDateTime & 0x80000000u) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ticks_to_system_time(file_time_ticks(lpFileTime), lpSystemTime);
  return TRUE;
}

extern "C" BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  // The sum is complete before anything is written, so both pointers may name the same FILETIME.
  set_file_time(file_time_ticks(lpFileTime) + local_offset_ticks(), lpLocalFileTime);
  return TRUE;
}
