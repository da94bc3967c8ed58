#pragma once
// The fastest of several timed runs of one piece of work, for the benchmarks that print a ratio
// against a reference: the minimum is the figure least disturbed by other load on the machine.

#include <algorithm>
#include <chrono>

namespace bench {

// Seconds taken by the fastest of `rounds` calls of `run`.
inline double best_of(int rounds, void (*run)()) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace bench
