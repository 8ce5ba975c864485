/*
 * Converts between calendar dates, day counts from 1970-01-01 and their text forms. Text enters
 * through parseDay, which checks it before daysFromCivil does the arithmetic; dayText and longDate
 * go back through civilFromDays. Moments take another path: localTime or parseZoned pairs one with
 * an offset, and ZonedTime::day turns the pair into the same kind of count.
 */
#include "app/days.h"

#include <time.h>

#include <chrono>
#include <cstdio>

namespace dv {

// The civil-calendar conversions of Howard Hinnant's date algorithms.
int64_t daysFromCivil(int y, unsigned m, unsigned d) {
  // January and February count as months of the year before, so the leap day falls at the year's
  // end. For 1970-01-01, era is 4, yoe 369, doy 306 and doe 135080, giving 584388 + 135080 -
  // 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

CivilDate civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out leap days; without the last one, day 146096 of an era would give year
  // 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp + (mp < 10 ? 3 : -9);
  return {static_cast<int>(y + (m <= 2)), m, d};
}

std::string dayText(int64_t days) {
  CivilDate c = civilFromDays(days);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", c.y, c.m, c.d);
  return buf;
}

std::optional<int64_t> parseDay(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  int y = num(0, 4);
  unsigned m = num(5, 2), d = num(8, 2);
  // The month must be checked before it indexes kDays.
  if (m < 1 || m > 12 || d < 1) return std::nullopt;
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  unsigned most = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
  if (d > most) return std::nullopt;
  return daysFromCivil(y, m, d);
}

namespace {
// Rounds down where plain division rounds towards zero: one second before 1970 is day -1, not day
// 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

int64_t ZonedTime::day() const {
  int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  return floorDiv(secs + offsetSeconds, 86400);
}

int64_t localOffset(SysTime t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  localtime_r(&secs, &tm);
  return tm.tm_gmtoff;
}

ZonedTime localTime(SysTime t) { return ZonedTime{t, localOffset(t)}; }

int64_t localToday() { return localTime(Clock::get().now()).day(); }

std::optional<ZonedTime> parseZoned(const std::string& text) {
  SysTime at;
  if (!parseRfc3339(text, &at)) return std::nullopt;
  ZonedTime z{at, 0};
  // The offset is the text's tail: "Z", or a sign, two digits, a colon and two digits.
  if (text.size() >= 6) {
    std::string_view tail(text.data() + text.size() - 6, 6);
    if ((tail[0] == '+' || tail[0] == '-') && tail[3] == ':') {
      int h = (tail[1] - '0') * 10 + (tail[2] - '0');
      int m = (tail[4] - '0') * 10 + (tail[5] - '0');
      // The sign covers hours and minutes alike: "-05:30" gives -19800.
      z.offsetSeconds = (tail[0] == '-' ? -1 : 1) * (h * 3600 + m * 60);
    }
  }
  return z;
}

std::string longDate(int64_t days) {
  static const char* kWeekdays[] = {"Thursday", "Friday", "Saturday", "Sunday",
                                    "Monday",   "Tuesday", "Wednesday"};  // 1970-01-01 was a Thursday
  static const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};
  CivilDate c = civilFromDays(days);
  // Keeps the index in 0 to 6 for days before 1970: -1 gives 6, a Wednesday.
  int64_t wd = ((days % 7) + 7) % 7;
  return std::string(kWeekdays[wd]) + " " + std::to_string(c.d) + " " + kMonths[c.m - 1] + " " +
         std::to_string(c.y);
}

}  // namespace dv
