#include "platform/clock.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace dv {
namespace {

class SystemClock : public Clock {
 public:
  SysTime now() const override { return std::chrono::system_clock::now(); }
};

SystemClock systemClock;
std::atomic<Clock*> current{&systemClock};

std::tm localTm(SysTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

}  // namespace

Clock& Clock::get() { return *current.load(); }

void setClock(Clock* clock) { current.store(clock ? clock : &systemClock); }

std::string localTimeFormat(SysTime t, const char* pattern) {
  std::tm tm = localTm(t);
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

std::string rfc3339(SysTime t) {
  using namespace std::chrono;
  auto since = t.time_since_epoch();
  auto secs = floor<seconds>(since);
  long long nanos = duration_cast<nanoseconds>(since - secs).count();
  std::tm tm = localTm(SysTime(secs));
  char date[40];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = date;
  if (nanos > 0) {
    char frac[32];
    std::snprintf(frac, sizeof frac, ".%09lld", nanos);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();  // RFC 3339 writers drop trailing zeros
    out += f;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char zone[24];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', labs(off) / 3600,
                (labs(off) % 3600) / 60);
  return out + zone;
}

bool parseRfc3339(const std::string& s, SysTime* out) {
  int y, mo, d, h, mi, sec;
  int n = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &n) != 6 ||
      n != 19)
    return false;
  size_t i = 19;
  long long nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int digits = 0;
    while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) {
      if (digits < 9) nanos = nanos * 10 + (s[i] - '0'), ++digits;
      ++i;
    }
    if (digits == 0) return false;
    while (digits++ < 9) nanos *= 10;
  }
  long offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
    int oh = std::atoi(s.substr(i + 1, 2).c_str()), om = std::atoi(s.substr(i + 4, 2).c_str());
    offset = (oh * 3600L + om * 60L) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return false;
  }
  if (i != s.size()) return false;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  std::time_t utc = timegm(&tm) - offset;
  *out = std::chrono::system_clock::from_time_t(utc) + std::chrono::nanoseconds(nanos);
  return true;
}

}  // namespace dv
