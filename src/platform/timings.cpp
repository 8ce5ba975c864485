#include "platform/timings.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace dv::timings {
namespace {

// The process's start on CLOCK_BOOTTIME, in milliseconds: field 22 of /proc/self/stat,
// in clock ticks since boot (10 ms steps on most systems). 0 when it cannot be read.
double processStartMs() {
  FILE* f = std::fopen("/proc/self/stat", "re");
  if (!f) return 0;
  char buf[1024];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The command name (field 2) may hold spaces and parentheses: count from the last ")".
  const char* p = std::strrchr(buf, ')');
  if (!p) return 0;
  int field = 2;
  for (; *p && field < 22; ++p)
    if (*p == ' ') ++field;
  unsigned long long ticks = std::strtoull(p, nullptr, 10);
  long hz = ::sysconf(_SC_CLK_TCK);
  return hz > 0 ? ticks * 1000.0 / hz : 0;
}

double clockMs(clockid_t clock) {
  struct timespec ts;
  ::clock_gettime(clock, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

struct State {
  bool on = std::getenv("DOVAREN_TIMINGS") != nullptr;
  double start = on ? processStartMs() : 0;
};

const State& state() {
  static const State s;
  return s;
}

}  // namespace

bool enabled() { return state().on; }

void mark(const char* what) {
  const State& s = state();
  if (!s.on) return;
  std::fprintf(stderr, "dovaren: %7.1f ms %s (processor time %.1f ms, this thread %.1f ms)\n",
               clockMs(CLOCK_BOOTTIME) - s.start, what, clockMs(CLOCK_PROCESS_CPUTIME_ID),
               clockMs(CLOCK_THREAD_CPUTIME_ID));
}

}  // namespace dv::timings
