// Calendar days as counts of days, so that "14 days ago" means fourteen dates back and not
// 14 × 86,400 seconds, which is off by an hour across a change of summer time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace dv {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int y, unsigned m, unsigned d);
struct CivilDate {
  int y;
  unsigned m, d;
};
CivilDate civilFromDays(int64_t z);

// "YYYY-MM-DD" of a day count.
std::string dayText(int64_t days);
// The day count of text that is exactly four, two and two digits joined by hyphens and is
// a real date (no 30th of February, no 29th outside leap years); nothing otherwise.
std::optional<int64_t> parseDay(std::string_view text);

// A moment together with the offset from UTC it was written in, as a turn's time is.
struct ZonedTime {
  SysTime at{};
  int64_t offsetSeconds = 0;
  // The calendar day of the moment in its own offset.
  int64_t day() const;
};

// The local time zone's offset at t (seconds east of UTC).
int64_t localOffset(SysTime t);
// t in the local time zone.
ZonedTime localTime(SysTime t);
// Today's date in the local time zone.
int64_t localToday();
// Reads an RFC 3339 time keeping its offset ("Z" or none counts as UTC).
std::optional<ZonedTime> parseZoned(const std::string& text);

// "Tuesday 15 December 2026".
std::string longDate(int64_t days);

}  // namespace dv
