// Normalizing a flow document of 2 000 steps into its definition, beside the reference:
// nlohmann::json's parse of the same text plus its dump. Both figures and their ratio are
// printed; the target is at most 6.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/best_of.hpp"
#include "workflow_engine/definition.hpp"
#include "workflow_engine/normalize.hpp"

namespace {

namespace model = workflow_protocol::model;

// Set steps chained to a Stop, each with a literal value and a few inputs.
const std::string& document_text() {
  static const std::string text = [] {
    std::string steps;
    for (int i = 0; i < 2000; ++i) {
      char id[16];
      char next[16];
      std::snprintf(id, sizeof id, "Set_%05d", i);
      std::snprintf(next, sizeof next, "Set_%05d", i + 1);
      steps += std::string(R"({"id":")") + id + R"(","target":"$v","value":)" + std::to_string(i) +
               R"(,"print":"step )" + std::to_string(i) +
               R"(","in":[{"name":"a","weight":0.5},{"name":"b","weight":1.5}],"next":")" +
               (i + 1 < 2000 ? next : "Stop_end") + "\"},";
    }
    return R"~({"version":"4.1","name":"bench","registry":{"vars":["$v(NUMBER)"]},"steps":[)~" +
           steps + R"({"id":"Stop_end"}]})";
  }();
  return text;
}

const model::WorkflowSource& source() {
  static const model::WorkflowSource s{"4.1", "general",
                                       workflow_engine::definition::json_document(document_text())};
  return s;
}

void normalize() {
  auto d = workflow_engine::normalize::normalize_wave1(source(), nullptr);
  if (!d) {
    std::fprintf(stderr, "the document does not normalize: %s\n", d.error().display().c_str());
    std::abort();
  }
  benchmark::DoNotOptimize(d);
}

void parse_and_dump() {
  auto tree = nlohmann::json::parse(document_text());
  auto text = tree.dump();
  benchmark::DoNotOptimize(text);
}

void BM_NormalizeWave1(benchmark::State& state) {
  for (auto _ : state) {
    normalize();
  }
}
BENCHMARK(BM_NormalizeWave1)->Unit(benchmark::kMillisecond);

void BM_NlohmannParseAndDump(benchmark::State& state) {
  for (auto _ : state) {
    parse_and_dump();
  }
}
BENCHMARK(BM_NlohmannParseAndDump)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const double ours = bench::best_of(15, normalize);
  const double reference = bench::best_of(15, parse_and_dump);
  std::printf("flow document: %zu bytes, 2001 steps\n", document_text().size());
  std::printf("normalize_wave1: %.3f ms; nlohmann parse + dump: %.3f ms\n", ours * 1e3,
              reference * 1e3);
  std::printf("normalize_wave1 / reference = %.2f (target <= 6)\n", ours / reference);
  return 0;
}
