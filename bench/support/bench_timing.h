// Clocks the benchmarks time their work with. Thread CPU time leaves out
// other processes sharing the machine; wall time suits runs that wait on
// nothing but themselves.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace bench {

// CPU time the calling thread has used, in seconds.
inline double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The shortest thread CPU time of runs calls of f, in seconds.
inline double best_seconds(int runs, const std::function<void()>& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const double t0 = thread_seconds();
    f();
    best = std::min(best, thread_seconds() - t0);
  }
  return best;
}

// The best of `runs` timed runs of each of fs, taken in turns after one
// untimed run of each, so that warm caches and a busy spell of the machine
// fall on every contender alike.
inline std::vector<double> best_in_turns(int runs, const std::vector<std::function<void()>>& fs) {
  for (const auto& f : fs) f();
  std::vector<double> best(fs.size(), 1e30);
  for (int turn = 0; turn < runs; ++turn)
    for (std::size_t i = 0; i < fs.size(); ++i) best[i] = std::min(best[i], best_seconds(1, fs[i]));
  return best;
}

// Wall time since start, in seconds.
inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
