// Reading a model catalog in JavaScript mode and computing its digest (the model-catalog store
// does both for every strict execution), beside nlohmann's reader and writer on the same text.

#include "orrery_protocol/receipt/ordered_json.hpp"

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "orrery_protocol/receipt/catalog.hpp"

namespace {

using orrery_protocol::receipt::ordered_json::OrderedJson;
using Json = nlohmann::json;

// About 1 MB of catalog-like JSON: model entries with ids, transport tables and prices.
const std::string& catalog_text() {
  static const std::string text = [] {
    Json models = Json::array();
    for (int i = 0; models.dump().size() < 1'000'000; ++i) {
      for (int k = 0; k < 100; ++k, ++i) {
        models.push_back({{"canonicalModelId", "vendor/model-" + std::to_string(i)},
                          {"providerId", "openai"},
                          {"transportIds",
                           {{"openai_api", "model-" + std::to_string(i)},
                            {"openai_cli", "model-" + std::to_string(i) + "-cli"}}},
                          {"pricing",
                           {{"status", "published_rate"},
                            {"inputRate", 1.25 + i},
                            {"outputRate", 10},
                            {"currency", "USD"},
                            {"officialSource", "https://example.invalid/pricing \xE2\x82\xAC"}}}});
      }
    }
    return Json{{"schemaVersion", "skerry.model-catalog.v1"},
                {"catalogRevision", {{"revisionId", "r1"}, {"digest", "sha256:0"}}},
                {"catalogModels", models}}
        .dump();
  }();
  return text;
}

void BM_OrderedJsonParseJs(benchmark::State& state) {
  const std::string& text = catalog_text();
  for (auto _ : state) {
    auto doc = OrderedJson::parse_js(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OrderedJsonParseJs)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = catalog_text();
  for (auto _ : state) {
    auto doc = Json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_CatalogDigest(benchmark::State& state) {
  const auto doc = OrderedJson::parse_js(catalog_text());
  for (auto _ : state) {
    auto digest = orrery_protocol::receipt::catalog::compute_catalog_digest(*doc);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * catalog_text().size()));
}
BENCHMARK(BM_CatalogDigest)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state) {
  const Json doc = Json::parse(catalog_text());
  for (auto _ : state) {
    auto text = doc.dump();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * catalog_text().size()));
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
