// The shared millisecond-time text form: `iso_from_ms` and `parse_iso_ms` over a set of times,
// beside the C library's gmtime_r formatted with fmt and timegm reading the fields back, which
// do the same work in the reference. Prints both figures and their ratio (target <= 1).

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "region_gate/time.hpp"

namespace {

namespace rt = region_gate::time;

// 4096 times spread over the years 1970-2100, as stamps in verdicts and events are.
const std::vector<std::int64_t>& times() {
  static const std::vector<std::int64_t> values = [] {
    std::mt19937_64 rng(1);
    std::vector<std::int64_t> out;
    for (int i = 0; i < 4096; ++i) {
      out.push_back(static_cast<std::int64_t>(rng() % 4'102'444'800'000ULL));
    }
    return out;
  }();
  return values;
}

// Formats and reads back every time with the module under test.
void BM_IsoTime(benchmark::State& state) {
  std::int64_t sum = 0;
  for (auto _ : state) {
    for (std::int64_t ms : times()) {
      const std::string text = rt::iso_from_ms(ms);
      sum += rt::parse_iso_ms(text).value_or(0);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(times().size()));
}
BENCHMARK(BM_IsoTime);

// The same round trip through gmtime_r + fmt and sscanf-free field reading + timegm.
void BM_LibcTime(benchmark::State& state) {
  std::int64_t sum = 0;
  for (auto _ : state) {
    for (std::int64_t ms : times()) {
      const time_t seconds = static_cast<time_t>(ms / 1000);
      struct tm parts {};
      gmtime_r(&seconds, &parts);
      const std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z",
                                           parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                                           parts.tm_hour, parts.tm_min, parts.tm_sec, ms % 1000);
      struct tm back {};
      auto field = [&](std::size_t at, std::size_t len) {
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i) {
          v = v * 10 + (text[i] - '0');
        }
        return v;
      };
      back.tm_year = field(0, 4) - 1900;
      back.tm_mon = field(5, 2) - 1;
      back.tm_mday = field(8, 2);
      back.tm_hour = field(11, 2);
      back.tm_min = field(14, 2);
      back.tm_sec = field(17, 2);
      sum += static_cast<std::int64_t>(timegm(&back)) * 1000 + field(20, 3);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(times().size()));
}
BENCHMARK(BM_LibcTime);

// Console output, then the two figures per time and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      const double ns = r.GetAdjustedRealTime() / static_cast<double>(times().size());
      (r.benchmark_name().find("Iso") != std::string::npos ? ours_ns_ : reference_ns_) = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_comparison() const {
    std::printf(
        "iso_from_ms + parse_iso_ms: %.1f ns per time; gmtime_r/fmt + timegm: %.1f ns; "
        "ratio %.2f\n",
        ours_ns_, reference_ns_, ours_ns_ / reference_ns_);
  }

private:
  double ours_ns_ = 0;
  double reference_ns_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_comparison();
  benchmark::Shutdown();
  return 0;
}
