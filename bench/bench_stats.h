// The figures the benchmarks print: milliseconds, medians of timed runs, percentiles.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace dvbench {

inline double ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Median of n runs of fn, in milliseconds, each timed around the call.
inline double median(int n, const std::function<void()>& fn) {
  std::vector<double> t;
  for (int i = 0; i < n; ++i) {
    auto a = std::chrono::steady_clock::now();
    fn();
    t.push_back(ms(std::chrono::steady_clock::now() - a));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// The value at fraction p (0..1) of the sorted values, by nearest rank; 0 when there are none.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

}  // namespace dvbench
