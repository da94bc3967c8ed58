// JSON reading and writing of JsValue (on every gateway request), beside nlohmann's parser on
// the same text as the reference.

#include <cstdint>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/json.hpp"

namespace {

namespace js = base::js;

// About 1 MB of request-like JSON: records with ids, texts (some escaped or non-ASCII), numbers,
// booleans, nested arrays and objects, some index-like keys.
const std::string& document() {
  static const std::string text = [] {
    std::mt19937_64 rng(42);
    std::string out = "{\"items\":[";
    for (int i = 0; out.size() < 1'000'000; ++i) {
      if (i > 0) {
        out += ',';
      }
      out += fmt::format(
          R"({{"id":"req_{:016x}","index":{},"score":{},"ok":{},"name":"item {} \u00e9t\u00e9 \"quoted\"",)"
          R"("path":"/home/user/projects/p{}/src/main.rs","tags":["alpha","beta","gamma{}"],)"
          R"("meta":{{"1":{},"0":null,"created":"2024-01-01T10:00:00.000Z","ratio":{}}},)"
          R"("body":"line one\nline two\twith tab and caf\u00e9 \u2603 ok"}})",
          rng(), i, static_cast<double>(rng() % 100000) / 1000.0, (i % 3) ? "true" : "false", i,
          i % 17, i % 5, rng() % 1000, static_cast<double>(rng() % 1000000) * 1e-9);
    }
    out += "],\"count\":1}";
    return out;
  }();
  return text;
}

void BM_JsParse(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto value = js::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsParse)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_JsStringify(benchmark::State& state) {
  const std::string& text = document();
  auto value = js::parse(text);
  for (auto _ : state) {
    std::string out = js::stringify(*value);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsStringify)->Unit(benchmark::kMillisecond);

void BM_JsStringifyPretty(benchmark::State& state) {
  const std::string& text = document();
  auto value = js::parse(text);
  for (auto _ : state) {
    std::string out = js::stringify_pretty(*value, 2);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsStringifyPretty)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state) {
  const std::string& text = document();
  auto value = nlohmann::json::parse(text);
  for (auto _ : state) {
    std::string out = value.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
