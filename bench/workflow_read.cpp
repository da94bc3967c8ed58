// Reading a stored run view: about 1 MB of `WorkflowRunView` JSON text (pending effects and state
// requests with their documents) read into the record, beside the reference: nlohmann::json's
// parse of the same text into a tree. Both figures and their ratio are printed; the target is at
// most 1.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/best_of.hpp"
#include "workflow_protocol/model/run.hpp"

namespace {

namespace model = workflow_protocol::model;
namespace codec = workflow_protocol::codec;

model::OpaqueDocument document(std::mt19937_64& rng, std::size_t bytes) {
  model::OpaqueDocument doc{"application/json", {}};
  for (std::size_t i = 0; i < bytes; ++i) {
    doc.content.push_back(static_cast<std::uint8_t>(rng() % 256));
  }
  return doc;
}

model::Effect effect(std::mt19937_64& rng, int i) {
  model::Effect e;
  e.effect_id = "eff_sha256_" + std::string(64, static_cast<char>('a' + i % 6));
  e.effect_attempt_id = "efa_sha256_" + std::string(64, static_cast<char>('0' + i % 10));
  e.attempt_number = 1 + i % 3;
  e.activation_id = "act_" + std::to_string(i);
  e.generation = static_cast<std::int64_t>(rng() % 100000);
  e.target = "tool.search_files";
  e.operation = "search_files";
  e.input = document(rng, 160);
  e.input_contract_digest = "sha256:" + std::string(64, 'c');
  e.output_contract_digest = "sha256:" + std::string(64, 'd');
  e.error_contract_digest = "sha256:" + std::string(64, 'e');
  e.intent_digest = "sha256:" + std::string(64, 'f');
  e.deadline_policy = document(rng, 8);
  e.cancellation_policy = document(rng, 8);
  e.delivery_policy = document(rng, 8);
  e.retry_policy = document(rng, 8);
  e.requested_permission = document(rng, 16);
  e.requested_permission_digest = "sha256:" + std::string(64, '1');
  return e;
}

// The stored text of a view of about 1 MB: effects and timer requests in a ratio of three to one.
const std::string& stored_view() {
  static const std::string text = [] {
    std::mt19937_64 rng(50202);
    model::WorkflowRunView view;
    view.run_id = "run_1";
    view.definition_id = "wfd_wave1_sha256_" + std::string(64, 'a');
    view.definition_digest = "sha256:" + std::string(64, 'a');
    view.engine_binding = {"native", "1.4.2", "state.v3", "expr.v2", "event.v5"};
    view.engine_status = model::EngineStatus::Waiting;
    view.generation = 41;
    view.revision = 41;
    view.event_sequence = 812;
    std::string out;
    for (int i = 0; out.size() < 1'000'000; ++i) {
      view.pending_effects.push_back(
          {effect(rng, i), model::ManagedEffectStatus::WaitingReceipt,
           model::OptionalField<std::string>::present("rcp_sha256_" + std::string(64, 'b'))});
      if (i % 3 == 0) {
        view.pending_state_requests.push_back(
            {model::StateRequest{model::TimerStateRequest{
                 "srq_sha256_" + std::string(64, '2'), "act_" + std::to_string(i), 41,
                 static_cast<std::int64_t>(rng() % 86'400'000), "timeout", document(rng, 24),
                 document(rng, 8), "sha256:" + std::string(64, '3')}},
             model::StateRequestMaterializationStatus::Materialized,
             {},
             model::OptionalField<std::string>::present("cursor-" + std::to_string(i))});
      }
      if (i % 64 == 0) {
        out = codec::write_text(view);
      }
    }
    view.output = model::OptionalField<model::OpaqueDocument>::null();
    return codec::write_text(view);
  }();
  return text;
}

void read_view() {
  auto view = codec::read_text<model::WorkflowRunView>(stored_view());
  if (!view) {
    std::fprintf(stderr, "the stored view does not read: %s\n", view.error().text().c_str());
    std::abort();
  }
  benchmark::DoNotOptimize(view);
}

void parse_tree() {
  auto tree = nlohmann::json::parse(stored_view());
  benchmark::DoNotOptimize(tree);
}

void BM_ReadWorkflowRunView(benchmark::State& state) {
  for (auto _ : state) {
    read_view();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stored_view().size()));
}
BENCHMARK(BM_ReadWorkflowRunView)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    parse_tree();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stored_view().size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const double ours = bench::best_of(15, read_view);
  const double reference = bench::best_of(15, parse_tree);
  std::printf("stored WorkflowRunView: %zu bytes\n", stored_view().size());
  std::printf("read_text<WorkflowRunView>: %.3f ms; nlohmann::json::parse: %.3f ms\n", ours * 1e3,
              reference * 1e3);
  std::printf("read_text<WorkflowRunView> / nlohmann::json::parse = %.2f (target <= 1)\n",
              ours / reference);
  return 0;
}
