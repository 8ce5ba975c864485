// Time, made injectable where the program counts seconds, so tests of a 90-second rule
// run in milliseconds.
#pragma once

#include <chrono>
#include <string>

namespace dv {

using SysTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SysTime now() const = 0;
  // The process-wide clock; tests may replace it with setClock.
  static Clock& get();
};

// Replaces the process clock (nullptr restores the system clock). Not thread-safe against
// concurrent readers: tests set it before starting work.
void setClock(Clock* clock);

// RFC 3339 with nanoseconds and the local offset, as "2026-12-15T04:24:14.123456789+01:00".
std::string rfc3339(SysTime t);
// Parses what rfc3339 writes (and RFC 3339 in general); false when the text is not a time.
bool parseRfc3339(const std::string& text, SysTime* out);
// Local time by a strftime pattern, as "%Y%m%d-%H%M%S".
std::string localTimeFormat(SysTime t, const char* pattern);

}  // namespace dv
