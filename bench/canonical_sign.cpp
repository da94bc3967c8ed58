// Canonical JSON and envelope signing (every remote tool call and result, both ends), beside
// nlohmann's compact writer on the same value and a bare HMAC of the finished text as references.
// Signing a result is compared with its reference, the canonical text plus the HMAC of the same
// content, and the ratio is printed. The signed result is handed over by move, as a tool's
// answer is; making it (the copy of the document) and freeing the envelope are not timed.

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "base/random.hpp"
#include "orrery_protocol/wire/canonical.hpp"
#include "orrery_protocol/wire/envelope.hpp"

namespace {

using Json = nlohmann::json;
namespace wire = orrery_protocol::wire;

const std::string kSecret = "0123456789abcdef0123456789abcdef-lease-secret";

// About 1 MB of tool-result-like JSON: texts (some escaped or non-ASCII), integers, floats.
// Mutable so that signing can take it over and give it back: every benchmark then reads the
// same nodes at the same addresses (a copy laid out elsewhere in the heap reads up to 1.5x
// slower, which would measure the allocator instead of the writer).
Json& document() {
  static Json value = [] {
    std::mt19937_64 rng(7);
    Json items = Json::array();
    std::size_t approx = 0;
    for (int i = 0; approx < 1'000'000; ++i) {
      Json item = {{"path", "/home/user/project/src/file_" + std::to_string(i) + ".rs"},
                   {"line", static_cast<std::int64_t>(rng() % 10000)},
                   {"score", static_cast<double>(rng() % 100000) / 997.0},
                   {"text", "let x = \"caf\xC3\xA9\";\tfoo(bar) // \xE2\x98\x83 note"},
                   {"ok", i % 2 == 0}};
      approx += 150;
      items.push_back(std::move(item));
    }
    return Json{{"matches", std::move(items)}, {"complete", true}};
  }();
  return value;
}

void BM_CanonicalJson(benchmark::State& state) {
  const Json& value = document();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = wire::canonical_json(value);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CanonicalJson)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state) {
  const Json& value = document();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = value.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

void BM_SignResultEnvelope(benchmark::State& state) {
  const auto call = wire::create_authorized_tool_call_envelope(
      "lease-1", 1, 1, "search_files", Json{{"pattern", "x"}}, kSecret, "call_1", nullptr,
      base::system_random());
  for (auto _ : state) {
    auto result = wire::create_tool_result_envelope(*call, true, std::move(document()),
                                                    std::nullopt, kSecret);
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    document() = std::move((*result)["result"]);
    result = std::unexpected(wire::WireError{});
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SignResultEnvelope)->Unit(benchmark::kMillisecond);

// The reference of signing: canonical text of the same result, then its HMAC.
void BM_CanonicalPlusHmac(benchmark::State& state) {
  const Json& value = document();
  for (auto _ : state) {
    auto tag = wire::hmac_hex(kSecret, wire::canonical_json(value));
    benchmark::DoNotOptimize(tag);
  }
}
BENCHMARK(BM_CanonicalPlusHmac)->Unit(benchmark::kMillisecond);

void BM_HmacOfFinishedText(benchmark::State& state) {
  const std::string text = wire::canonical_json(document());
  for (auto _ : state) {
    auto tag = wire::hmac_hex(kSecret, text);
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HmacOfFinishedText)->Unit(benchmark::kMillisecond);

void BM_VerifyCallEnvelope(benchmark::State& state) {
  const auto call = wire::create_authorized_tool_call_envelope(
      "lease-1", 1, 9, "write_file", Json{{"path", "a"}, {"content", std::string(4096, 'x')}},
      kSecret, "call_1", nullptr, base::system_random());
  const std::vector<std::string> caps = {"write"};
  for (auto _ : state) {
    auto ok =
        wire::verify_authorized_tool_call_envelope(*call, "lease-1", 1, 8, kSecret, caps, false);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_VerifyCallEnvelope)->Unit(benchmark::kMicrosecond);

// Console output, then signing's time beside its reference's and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      const auto name = r.benchmark_name();
      if (name == "BM_SignResultEnvelope") {
        sign_ms_ = r.GetAdjustedRealTime();
      } else if (name == "BM_CanonicalPlusHmac") {
        reference_ms_ = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratio() const {
    if (sign_ms_ > 0 && reference_ms_ > 0) {
      std::printf("sign result: ours %.3f ms, canonical JSON + HMAC %.3f ms, ratio %.2f\n",
                  sign_ms_, reference_ms_, sign_ms_ / reference_ms_);
    }
  }

private:
  double sign_ms_ = 0;
  double reference_ms_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio();
  benchmark::Shutdown();
  return 0;
}
