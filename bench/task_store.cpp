// The task store's hot paths beside bare LMDB work through the same thin wrapper, in one run:
// add_tool_event with a 1 KB event against one 1 KB put per durable commit, and
// list_executions over 10,000 rows against a cursor walk that parses each row. The ratios are
// printed at the end.

#include "task_store/task_store.hpp"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "task_store/keys.hpp"
#include "task_store/lmdb_database.hpp"
#include "testing/temp_dir.hpp"

namespace {

using task_store::Database;
using task_store::Row;
using task_store::StoreError;
using task_store::Table;
using task_store::TaskStore;
using task_store::WriteTxn;

constexpr int kRows = 10'000;

task_store::NewExecution execution_for(std::string id) {
  task_store::NewExecution e;
  e.execution_id = std::move(id);
  e.prompt = "summarise the repository and list the open questions";
  e.connection_id = "conn-1";
  e.wire = "api";
  e.model = "model-large";
  e.endpoint = "https://api.example.test/v1";
  e.workspace_root = "/home/user/project";
  e.device_id = "device-1";
  e.tool_target = "local";
  return e;
}

void BM_AddToolEvent(benchmark::State& state) {
  orrery_testing::TempDir dir;
  auto opened = TaskStore::open(dir.path(), base::system_clock());
  TaskStore& store = opened->store;
  task_store::NewTask task;
  task.task_id = "t";
  (void)store.create_task(task, execution_for("e"));
  task_store::NewToolEvent event;
  event.action = "read_file";
  event.ok = true;
  event.summary = std::string(1000, 's');
  for (auto _ : state) {
    auto added = store.add_tool_event("e", event);
    benchmark::DoNotOptimize(added);
  }
}
BENCHMARK(BM_AddToolEvent)->Unit(benchmark::kMicrosecond);

void BM_BareLmdbPut(benchmark::State& state) {
  orrery_testing::TempDir dir;
  auto db = Database::open(dir.path() / "bare.mdb");
  const std::string value(1100, 'v');
  std::int64_t id = 0;
  for (auto _ : state) {
    auto put = (*db)->write<void>([&](WriteTxn& txn) {
      return txn.put(Table::ToolEvents, task_store::keys::text_number("e", ++id), value);
    });
    benchmark::DoNotOptimize(put);
  }
}
BENCHMARK(BM_BareLmdbPut)->Unit(benchmark::kMicrosecond);

// One store with kRows executions, filled once for both listing benchmarks.
TaskStore& listing_store() {
  static orrery_testing::TempDir dir;
  static TaskStore store = [] {
    auto opened = TaskStore::open(dir.path(), base::system_clock());
    task_store::NewTask task;
    task.task_id = "t";
    (void)opened->store.create_task(task, execution_for("e0"));
    for (int i = 1; i < kRows; ++i) {
      (void)opened->store.insert_execution("t", execution_for(fmt::format("e{}", i)));
    }
    return std::move(opened->store);
  }();
  return store;
}

void BM_ListExecutions(benchmark::State& state) {
  TaskStore& store = listing_store();
  for (auto _ : state) {
    auto list = store.list_executions();
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ListExecutions)->Unit(benchmark::kMillisecond);

void BM_CursorWalkParse(benchmark::State& state) {
  (void)listing_store();
  // The store holds its file exclusively, so the bare walk reads the same rows, written the
  // same way, from a database of its own.
  static orrery_testing::TempDir dir;
  static auto db = [] {
    auto copy = Database::open(dir.path() / "copy.mdb");
    auto rows = listing_store().list_executions();
    (void)(*copy)->write<void>([&](WriteTxn& txn) -> std::expected<void, StoreError> {
      for (const auto& r : *rows) {
        auto put = txn.put(Table::Executions, task_store::keys::text(r.execution_id),
                           *task_store::encode(r));
        if (!put) {
          return put;
        }
      }
      return {};
    });
    return std::move(*copy);
  }();
  for (auto _ : state) {
    std::size_t parsed = 0;
    auto txn = db->begin_read();
    auto walked =
        txn->walk_all(Table::Executions, [&](const Row& row) -> std::expected<void, StoreError> {
          auto doc = nlohmann::json::parse(row.value);
          parsed += doc.size();
          return {};
        });
    benchmark::DoNotOptimize(walked);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_CursorWalkParse)->Unit(benchmark::kMillisecond);

// Console output, then each operation's time beside its bare reference and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() {
    print("add_tool_event (1 KB)", "BM_AddToolEvent", "BM_BareLmdbPut");
    print("list_executions (10,000 rows)", "BM_ListExecutions", "BM_CursorWalkParse");
  }

private:
  void print(const char* what, const std::string& ours, const std::string& bare) {
    if (times_[ours] > 0 && times_[bare] > 0) {
      std::printf("%s: ours %.3f, bare LMDB %.3f, ratio %.2f\n", what, times_[ours], times_[bare],
                  times_[ours] / times_[bare]);
    }
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
