// Redaction of a 64 KB diagnostic, as every gateway request does it.

#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "diagnostic_redact/redact.hpp"

namespace {

constexpr std::size_t kSize = 64 * 1024;

// Log-like lines with an occasional secret, home path or escape sequence.
std::string log_text(std::size_t size) {
  const char* lines[] = {
      "2026-01-01T00:00:00Z info worker lane started task 1234 in workspace\n",
      "\x1b[33mwarn\x1b[0m retrying request to upstream after 250ms (attempt 2 of 5)\n",
      "error opening /home/alice/project/src/main.rs: permission denied\n",
      "debug headers: Authorization: Bearer abcdefghijklmnopqrstuvwxyz012345\n",
      "info provider answered 200 with 512 bytes in 38ms, model gpt, tokens 211\n",
      "trace config token=abc123def456 api_key=sk-abcdefghijklmnop loaded\n",
      "info plain line with nothing to hide, just words and numbers 42 17 99\n",
  };
  std::mt19937 rng(7);
  std::string out;
  while (out.size() < size) {
    out += lines[rng() % std::size(lines)];
  }
  out.resize(size);
  return out;
}

// A short message followed by a pretty-printed JSON error body.
std::string json_text(std::size_t size) {
  std::string out = "provider request failed with status 400:\n{\n  \"items\": [\n";
  std::mt19937 rng(11);
  int i = 0;
  while (out.size() < size - 200) {
    out += "    {\"id\": " + std::to_string(i++) + ", \"message\": \"";
    out += rng() % 10 == 0 ? "see /Users/bob/logs/app.log" : "nothing remarkable happened here";
    out += "\", \"ok\": true},\n";
  }
  out += "    {\"id\": -1}\n  ]\n}\n";
  return out;
}

void BM_SanitizeLogText(benchmark::State& state) {
  const std::string text = log_text(kSize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(diagnostic_redact::sanitize_diagnostic_text(text, 8000));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SanitizeLogText);

void BM_SanitizeCleanText(benchmark::State& state) {
  const std::string text(kSize, 'a');
  for (auto _ : state) {
    benchmark::DoNotOptimize(diagnostic_redact::sanitize_diagnostic_text(text, 8000));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SanitizeCleanText);

void BM_SanitizeJsonBody(benchmark::State& state) {
  const std::string text = json_text(kSize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(diagnostic_redact::sanitize_diagnostic_text(text, 8000));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SanitizeJsonBody);

void BM_RedactPlainText(benchmark::State& state) {
  const std::string text = log_text(kSize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(diagnostic_redact::redact_plain_text(text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RedactPlainText);

}  // namespace

BENCHMARK_MAIN();
