// Reserving a call's sequence number in the lease store (the Dezi does it once per admitted
// call) beside a bare loop of the same file steps: an exclusive lock file with its line and
// identity check, reading the record, writing a flushed sibling renamed over it (folder flushed
// too), removing the lock. The ratio is printed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>

#include "base/clock.hpp"
#include "base/js/value.hpp"
#include "base/random.hpp"
#include "bench/ratio_reporter.hpp"
#include "local_gateway/satellite/brain_hand/serve/store.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"

namespace {

namespace fs = std::filesystem;
namespace lease_store = local_gateway::satellite::brain_hand::store;
namespace serve_store = local_gateway::satellite::brain_hand::serve::store;
using base::js::JsObject;
using base::js::JsValue;

constexpr std::string_view kLease = "bhl_bench_reserve";

const fs::path& state_dir() {
  static const fs::path dir = [] {
    std::string templ = (fs::temp_directory_path() / "dezi-reserve-bench-XXXXXX").string();
    const fs::path state = fs::path(::mkdtemp(templ.data())) / "state";
    JsObject o;
    o.set("leaseId", JsValue(kLease));
    o.set("secret", JsValue("0123456789abcdef0123456789abcdef"));
    o.set("cloud", JsValue("https://cloud.example"));
    o.set("brainWorkerNodeId", JsValue("wn_bench"));
    o.set("handDeviceId", JsValue("dev_bench"));
    o.set("workspaceRoot", JsValue("/work/space"));
    o.set("capabilities", JsValue(base::js::JsArray{JsValue("read"), JsValue("write")}));
    o.set("epoch", JsValue(1));
    auto saved = lease_store::save_brain_side_lease(state, lease_store::reader(JsValue(o)),
                                                    "2026-01-01T00:00:00.000Z");
    if (!saved) {
      std::abort();
    }
    JsObject record = *saved->get_if<JsObject>();
    record.set("role", JsValue("hand"));
    if (!lease_store::write_file_0600(state, lease_store::lease_path(state, kLease),
                                      JsValue(record))) {
      std::abort();
    }
    return state;
  }();
  return dir;
}

void BM_ReserveHandSeq(benchmark::State& state) {
  local_gateway::satellite::brain_hand::serve::config::ServeEnv env;
  env.state_dir = state_dir();
  env.clock = &base::system_clock();
  env.random = &base::system_random();
  env.pid = ::getpid();
  static double seq = 1;  // grows across the runs of this benchmark
  for (auto _ : state) {
    auto r = serve_store::reserve_hand_seq(env, kLease, JsValue(seq++));
    if (!r || !r->reserved) {
      state.SkipWithError(r ? "already reserved" : r.error().message.c_str());
      break;
    }
  }
}
BENCHMARK(BM_ReserveHandSeq)->Unit(benchmark::kMicrosecond);

void BM_BareFileSteps(benchmark::State& state) {
  const fs::path dir = lease_store::store_dir(state_dir());
  const std::string lock = (dir / "bare.seq.lock").string();
  const std::string record = lease_store::lease_path(state_dir(), kLease).string();
  const std::string copy = (dir / "bare.json").string();
  const std::string temp = copy + ".tmp";
  for (auto _ : state) {
    const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const std::string line = "12345 0123456789abcdef0123456789abcdef\n";
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    struct stat a {};
    struct stat b {};
    ::fstat(fd, &a);
    ::stat(lock.c_str(), &b);
    std::ifstream in(record, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    benchmark::DoNotOptimize(::write(out, bytes.data(), bytes.size()));
    ::fsync(out);
    ::close(out);
    ::rename(temp.c_str(), copy.c_str());
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dfd);
    ::close(dfd);
    ::fstat(fd, &a);
    ::stat(lock.c_str(), &b);
    ::close(fd);
    ::unlink(lock.c_str());
  }
}
BENCHMARK(BM_BareFileSteps)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("reserve_hand_seq vs bare file steps", "BM_ReserveHandSeq",
                       "BM_BareFileSteps", 2);
  std::error_code ec;
  fs::remove_all(state_dir().parent_path(), ec);
  benchmark::Shutdown();
  return 0;
}
