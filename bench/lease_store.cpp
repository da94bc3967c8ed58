// Loading a lease record whose file is unchanged (the Dezi serve loop and the relay load one per
// call) beside a bare lstat of the same file, and listing 1 000 records beside 1 000 lstats of
// their files. Both ratios are printed.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/js/value.hpp"
#include "bench/ratio_reporter.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"

namespace {

namespace fs = std::filesystem;
namespace store = local_gateway::satellite::brain_hand::store;
using base::js::JsObject;
using base::js::JsValue;

constexpr int kRecords = 1000;

std::string lease_id(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "bhl_bench%04d", i);
  return buf;
}

// A state folder with kRecords Derod records, made once.
const fs::path& state_dir() {
  static const fs::path dir = [] {
    std::string templ = (fs::temp_directory_path() / "lease-store-bench-XXXXXX").string();
    const fs::path made = ::mkdtemp(templ.data());
    const fs::path state = made / "state";
    for (int i = 0; i < kRecords; ++i) {
      JsObject o;
      o.set("leaseId", JsValue(lease_id(i)));
      o.set("secret", JsValue("0123456789abcdef0123456789abcdef"));
      o.set("cloud", JsValue("https://cloud.example"));
      o.set("brainWorkerNodeId", JsValue("wn_bench"));
      o.set("handDeviceId", JsValue("dev_bench"));
      o.set("workspaceRoot", JsValue("/work/space"));
      o.set("capabilities", JsValue(base::js::JsArray{JsValue("read"), JsValue("write")}));
      o.set("epoch", JsValue(1));
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "2026-01-01T00:%02d:%02d.000Z", (i / 60) % 60, i % 60);
      if (!store::save_brain_side_lease(state, store::reader(JsValue(std::move(o))), stamp)) {
        std::abort();
      }
    }
    return state;
  }();
  return dir;
}

void BM_LoadCachedLease(benchmark::State& state) {
  const fs::path& dir = state_dir();
  const std::optional<JsValue> id = JsValue(lease_id(7));
  (void)store::load_local_lease(dir, id);
  for (auto _ : state) {
    auto record = store::load_local_lease(dir, id);
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_LoadCachedLease);

void BM_LstatLeaseFile(benchmark::State& state) {
  const std::string path = store::lease_path(state_dir(), lease_id(7)).string();
  for (auto _ : state) {
    struct stat st {};
    benchmark::DoNotOptimize(::lstat(path.c_str(), &st));
  }
}
BENCHMARK(BM_LstatLeaseFile);

void BM_List1000Leases(benchmark::State& state) {
  const fs::path& dir = state_dir();
  (void)store::list_local_leases(dir, std::nullopt);
  for (auto _ : state) {
    auto records = store::list_local_leases(dir, std::nullopt);
    if (!records || records->size() != kRecords) {
      state.SkipWithError("listing failed");
    }
    benchmark::DoNotOptimize(records);
  }
}
BENCHMARK(BM_List1000Leases)->Unit(benchmark::kMicrosecond);

void BM_Lstat1000Files(benchmark::State& state) {
  std::vector<std::string> paths;
  for (int i = 0; i < kRecords; ++i) {
    paths.push_back(store::lease_path(state_dir(), lease_id(i)).string());
  }
  for (auto _ : state) {
    for (const auto& p : paths) {
      struct stat st {};
      benchmark::DoNotOptimize(::lstat(p.c_str(), &st));
    }
  }
}
BENCHMARK(BM_Lstat1000Files)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("cached load_local_lease vs lstat", "BM_LoadCachedLease",
                       "BM_LstatLeaseFile", 2);
  reporter.print_ratio("list_local_leases of 1000 vs 1000 lstats", "BM_List1000Leases",
                       "BM_Lstat1000Files", 3);
  std::error_code ec;
  fs::remove_all(state_dir().parent_path(), ec);
  benchmark::Shutdown();
  return 0;
}
