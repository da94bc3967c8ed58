// The evaluator's entry to a stored definition: `definition_ir` of a definition whose IR text is
// about 1 MB (2 000 steps with their documents), beside the reference: nlohmann::json's parse of
// the same text plus SHA-256 over it. Printed: decoding afresh (what a miss costs) and a reused
// decode (a hit), each as a ratio to the reference; targets at most 4 and at most 0.1.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "base/sha256.hpp"
#include "bench/best_of.hpp"
#include "workflow_engine/cache.hpp"
#include "workflow_engine/definition.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace {

namespace definition = workflow_engine::definition;
namespace model = workflow_protocol::model;
namespace codec = workflow_protocol::codec;
using nlohmann::json;

json read_json(std::string_view text) {
  auto value = codec::read_text<json>(text);
  if (!value) {
    std::fprintf(stderr, "fixture does not read: %s\n", value.error().text().c_str());
    std::abort();
  }
  return std::move(*value);
}

// A stored definition whose IR text is about 1 MB.
const model::WorkflowDefinition& stored() {
  static const model::WorkflowDefinition d = [] {
    definition::Wave1DefinitionIr ir;
    ir.schema = model::kDefinitionSchema;
    ir.source_version = "4.2";
    ir.name = "bench";
    ir.profile = "general";
    json registry = read_json(R"({"vars":[],"services":[]})");
    for (int i = 0; i < 200; ++i) {
      registry["vars"].push_back("v" + std::to_string(i));
      registry["services"].push_back("svc" + std::to_string(i) + "(STRING)");
    }
    ir.registry = {definition::JsonBox(registry)};
    ir.frozen_bindings = {definition::JsonBox(read_json(R"({"services":{},"adapters":{}})"))};
    ir.subflows = {definition::JsonBox(json::object())};
    ir.required_capabilities = {"core", "expressions.workflow-minimal"};
    for (int i = 0; ir.steps.size() < 2000; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "Set_%05d", i);
      json step = read_json(R"({"target":"$v1","value":"=a + b * 2","print":"step"})");
      step["id"] = id;
      step["next"] = "Set_" + std::to_string(i + 1);
      step["in"] = json::array();
      for (int k = 0; k < 6; ++k) {
        step["in"].push_back(
            {{"name", "input" + std::to_string(k)},
             {"value", "=$v" + std::to_string(k) + ".items[" + std::to_string(k) + "].text"},
             {"weight", 0.5 + k}});
      }
      ir.steps.push_back({id, workflow_engine::validation::Wave1StepFamily::Set,
                          definition::JsonObject{definition::JsonBox(step)}});
    }
    auto projected = definition::project_wave1_definition(
        ir,
        {"4.2", "canonical-4.2", std::string(model::kNormalizationVersion),
         std::string(model::kCanonicalization), std::string(model::kDigestAlgorithm), "sha256:00"});
    if (!projected) {
      std::abort();
    }
    return *projected;
  }();
  return d;
}

std::string_view stored_text() {
  const auto& content = stored().document.content;
  return {reinterpret_cast<const char*>(content.data()), content.size()};
}

void decode_fresh() {
  auto ir = definition::decode_wave1_definition(stored());
  if (!ir) {
    std::fprintf(stderr, "the stored definition does not decode: %s\n",
                 ir.error().display().c_str());
    std::abort();
  }
  benchmark::DoNotOptimize(ir);
}

void decode_reused() {
  auto ir = workflow_engine::cache::definition_ir(stored());
  if (!ir) {
    std::abort();
  }
  benchmark::DoNotOptimize(ir);
}

void parse_and_hash() {
  auto tree = json::parse(stored_text());
  auto digest = base::sha256_hex(stored_text());
  benchmark::DoNotOptimize(tree);
  benchmark::DoNotOptimize(digest);
}

void BM_DecodeWave1Definition(benchmark::State& state) {
  for (auto _ : state) {
    decode_fresh();
  }
}
BENCHMARK(BM_DecodeWave1Definition)->Unit(benchmark::kMillisecond);

void BM_DefinitionIrReused(benchmark::State& state) {
  for (auto _ : state) {
    decode_reused();
  }
}
BENCHMARK(BM_DefinitionIrReused)->Unit(benchmark::kMillisecond);

void BM_NlohmannParseAndSha256(benchmark::State& state) {
  for (auto _ : state) {
    parse_and_hash();
  }
}
BENCHMARK(BM_NlohmannParseAndSha256)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const double fresh = bench::best_of(15, decode_fresh);
  decode_reused();
  const double reused = bench::best_of(15, decode_reused);
  const double reference = bench::best_of(15, parse_and_hash);
  std::printf("stored definition IR: %zu bytes, %zu steps\n", stored_text().size(), 2000UL);
  std::printf("decode: %.3f ms; reused: %.4f ms; nlohmann parse + SHA-256: %.3f ms\n", fresh * 1e3,
              reused * 1e3, reference * 1e3);
  std::printf("decode / reference = %.2f (target <= 4)\n", fresh / reference);
  std::printf("reused / reference = %.3f (target <= 0.1)\n", reused / reference);
  return 0;
}
