#pragma once
// Console output of a benchmark run that also keeps each benchmark's time, so that a measured
// operation can be printed beside its reference with their ratio.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints "<what>: ours T, reference T, ratio R (limit L)" when both benchmarks ran.
  void print_ratio(const char* what,
                   const std::string& ours,
                   const std::string& reference,
                   double limit) {
    const double a = times_[ours];
    const double b = times_[reference];
    if (a > 0 && b > 0) {
      std::printf("%s: ours %.3f, reference %.3f, ratio %.2f (limit %.1f)\n", what, a, b, a / b,
                  limit);
    }
  }

private:
  std::map<std::string, double> times_;
};

}  // namespace bench
