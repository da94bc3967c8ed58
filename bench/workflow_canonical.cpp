// The workflow digest (RFC 8785 canonical text of a value, then SHA-256) of a 1 MB effect-like
// value, beside the reference: the wire protocol's canonical text of the same value plus SHA-256
// of it. The ratio of the two is printed; the target is at most 1.3.

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "bench/best_of.hpp"
#include "orrery_protocol/wire/canonical.hpp"
#include "workflow_protocol/canonical.hpp"

namespace {

using Json = nlohmann::json;

// About 1 MB shaped like effects: ids, digests, nested inputs with texts, integers and floats.
const Json& document() {
  static const Json value = [] {
    std::mt19937_64 rng(33);
    Json effects = Json::array();
    std::size_t approx = 0;
    for (int i = 0; approx < 1'000'000; ++i) {
      Json effect = {{"effectId", "eff_sha256_" + std::string(64, static_cast<char>('a' + i % 6))},
                     {"targetKind", "tool"},
                     {"operation", "search_files"},
                     {"generation", static_cast<std::int64_t>(rng() % 100)},
                     {"input",
                      {{"pattern", "caf\xC3\xA9 \"x\"\t" + std::to_string(i)},
                       {"limit", static_cast<std::int64_t>(rng() % 1000)},
                       {"score", static_cast<double>(rng() % 100000) / 997.0},
                       {"paths", {"/src/a.rs", "/src/b.rs"}}}},
                     {"intentDigest", "sha256:" + std::string(64, '0')},
                     {"deliveryPolicy", nullptr}};
      approx += 330;
      effects.push_back(std::move(effect));
    }
    return Json{{"pendingEffects", std::move(effects)}, {"runId", "run-1"}};
  }();
  return value;
}

std::string sha256_hex(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), md, &length, EVP_sha256(), nullptr);
  std::string out;
  workflow_protocol::canonical::append_lower_hex(out, std::span<const std::uint8_t>(md, length));
  return out;
}

void BM_CanonicalSha256(benchmark::State& state) {
  for (auto _ : state) {
    auto digest = workflow_protocol::canonical::canonical_sha256(document());
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_CanonicalSha256)->Unit(benchmark::kMillisecond);

void BM_WireCanonicalPlusSha256(benchmark::State& state) {
  for (auto _ : state) {
    std::string digest = sha256_hex(orrery_protocol::wire::canonical_json(document()));
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_WireCanonicalPlusSha256)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const double ours = bench::best_of(15, [] {
    auto d = workflow_protocol::canonical::canonical_sha256(document());
    benchmark::DoNotOptimize(d);
  });
  const double reference = bench::best_of(15, [] {
    std::string d = sha256_hex(orrery_protocol::wire::canonical_json(document()));
    benchmark::DoNotOptimize(d);
  });
  std::printf("canonical_sha256 / (wire::canonical_json + SHA-256) = %.2f (target <= 1.3)\n",
              ours / reference);
  return 0;
}
