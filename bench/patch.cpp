// Strict unified-diff patching of a large multi-hunk patch: parsing alone, applying through the
// workspace (read, exact hunk application, atomic replacement), and `git apply` on the same
// patch as the reference.

#include "workspace_fs/patch.hpp"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "testing/run_program.hpp"
#include "workspace_fs/path.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kLines = 50000;
constexpr int kEvery = 50;  // one changed line every kEvery lines -> 1000 hunks

std::string original_text() {
  std::string s;
  for (int i = 0; i < kLines; ++i) {
    s += "    let value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
  }
  return s;
}

std::string line_of(int i, bool changed) {
  return "    let value_" + std::to_string(i) + " = compute(" + std::to_string(i) +
         (changed ? ") + 1;\n" : ");\n");
}

std::string patch_text() {
  std::string p =
      "diff --git a/big.rs b/big.rs\nindex 1111111..2222222 100644\n--- a/big.rs\n"
      "+++ b/big.rs\n";
  for (int k = 10; k + 3 < kLines; k += kEvery) {
    const int first = k - 3;
    p += "@@ -" + std::to_string(first + 1) + ",7 +" + std::to_string(first + 1) + ",7 @@\n";
    for (int i = first; i < k; ++i) {
      p += " " + line_of(i, false);
    }
    p += "-" + line_of(k, false);
    p += "+" + line_of(k, true);
    for (int i = k + 1; i <= k + 3; ++i) {
      p += " " + line_of(i, false);
    }
  }
  return p;
}

struct Fixture {
  Fixture() {
    char tmpl[] = "/tmp/orrery-bench-patch-XXXXXX";
    dir = ::mkdtemp(tmpl);
    fs::create_directories(dir / "ws");
    original = original_text();
    patch = patch_text();
    write(dir / "change.diff", patch);
  }
  ~Fixture() { fs::remove_all(dir); }
  static void write(const fs::path& p, const std::string& data) {
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  fs::path dir;
  std::string original;
  std::string patch;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ParsePatch(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto p = workspace_fs::UnifiedPatch::parse(f.patch);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.patch.size()));
}
BENCHMARK(BM_ParsePatch)->Unit(benchmark::kMillisecond);

void BM_ApplyFilePatch(benchmark::State& state) {
  auto& f = fixture();
  const auto root = *workspace_fs::canonicalize_existing_dir(f.dir / "ws");
  const workspace_fs::WorkspaceFs ws(root);
  for (auto _ : state) {
    state.PauseTiming();
    Fixture::write(root / "big.rs", f.original);
    state.ResumeTiming();
    auto p = workspace_fs::UnifiedPatch::parse(f.patch);
    auto n = workspace_fs::apply_file_patch(ws, p->files[0], {});
    if (!n) {
      state.SkipWithError(n.error().display().c_str());
      return;
    }
  }
}
BENCHMARK(BM_ApplyFilePatch)->Unit(benchmark::kMillisecond);

void BM_GitApplyReference(benchmark::State& state) {
  auto& f = fixture();
  const fs::path ws = f.dir / "git";
  fs::create_directories(ws);
  const std::string patch_path = (f.dir / "change.diff").native();
  for (auto _ : state) {
    state.PauseTiming();
    Fixture::write(ws / "big.rs", f.original);
    state.ResumeTiming();
    orrery_testing::ProgramOptions options;
    options.args = {"apply", patch_path};
    options.env = std::vector<std::string>{"HOME=" + f.dir.native(), "GIT_CONFIG_NOSYSTEM=1",
                                           "PATH=/usr/bin:/bin"};
    options.cwd = ws;
    const auto result = orrery_testing::run_program("git", options);
    if (result.exit_code != 0) {
      state.SkipWithError("git apply failed");
      return;
    }
  }
}
BENCHMARK(BM_GitApplyReference)->Unit(benchmark::kMillisecond);

// Console output plus the ratio of the reference tool's time to ours.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      const auto name = r.benchmark_name();
      if (name == "BM_ApplyFilePatch") {
        ours_ = r.GetAdjustedRealTime();
      } else if (name == "BM_GitApplyReference") {
        reference_ = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratio() const {
    if (ours_ > 0 && reference_ > 0) {
      std::printf("git apply / apply_file_patch wall-time ratio: %.2f\n", reference_ / ours_);
    }
  }

private:
  double ours_ = 0;
  double reference_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio();
  benchmark::Shutdown();
  return 0;
}
