// Strict unified-diff patching of one large file at 100, 1 000 and 10 000 hunks (one changed line
// every 50): parsing alone, and parsing plus applying through the workspace (read, exact hunk
// application, flushed atomic replacement), beside GNU `patch` and `git apply` on the same patch
// and file, timed in the same run. A reference's time is the median of its runs minus the median
// of an empty run of the same program (process start), so both sides are in-process-equivalent.
// `git apply` runs at 100 and 1 000 hunks only: it grows quadratically (about 21 s at 10 000).

#include "workspace_fs/patch.hpp"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/reference_timer.hpp"
#include "workspace_fs/path.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kEvery = 50;  // one changed line every kEvery lines
const std::vector<int> kHunks = {100, 1000, 10000};

std::string line_of(int i, bool changed) {
  return "    let value_" + std::to_string(i) + " = compute(" + std::to_string(i) +
         (changed ? ") + 1;\n" : ");\n");
}

std::string original_text(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) {
    s += line_of(i, false);
  }
  return s;
}

std::string patch_text(int lines) {
  std::string p =
      "diff --git a/big.rs b/big.rs\nindex 1111111..2222222 100644\n--- a/big.rs\n"
      "+++ b/big.rs\n";
  for (int k = 10; k + 3 < lines; k += kEvery) {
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

void write(const fs::path& p, const std::string& data) {
  FILE* f = std::fopen(p.c_str(), "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

// One folder per run: the original file, its patch and the expected result.
struct Fixture {
  explicit Fixture(int hunks) {
    char tmpl[] = "/tmp/orrery-bench-patch-XXXXXX";
    dir = ::mkdtemp(tmpl);
    const int lines = hunks * kEvery;
    original = original_text(lines);
    patch = patch_text(lines);
    write(dir / "change.diff", patch);
    auto parsed = workspace_fs::UnifiedPatch::parse(patch);
    if (!parsed || parsed->files[0].hunks.size() != static_cast<std::size_t>(hunks)) {
      std::fprintf(stderr, "patch fixture: wrong hunk count\n");
      std::exit(1);
    }
  }
  ~Fixture() { fs::remove_all(dir); }
  fs::path dir;
  std::string original;
  std::string patch;
};

Fixture& fixture(int hunks) {
  static std::map<int, std::unique_ptr<Fixture>> all;
  auto& f = all[hunks];
  if (!f) {
    f = std::make_unique<Fixture>(hunks);
  }
  return *f;
}

void BM_ParsePatch(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto p = workspace_fs::UnifiedPatch::parse(f.patch);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.patch.size()));
}
BENCHMARK(BM_ParsePatch)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Parse plus apply: what a caller holding the patch text does.
void BM_Patch(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  fs::create_directories(f.dir / "ws");
  const auto root = *workspace_fs::canonicalize_existing_dir(f.dir / "ws");
  const workspace_fs::WorkspaceFs ws(root);
  for (auto _ : state) {
    state.PauseTiming();
    write(root / "big.rs", f.original);
    state.ResumeTiming();
    auto p = workspace_fs::UnifiedPatch::parse(f.patch);
    auto n = workspace_fs::apply_file_patch(ws, p->files[0], {});
    if (!n) {
      state.SkipWithError(n.error().display().c_str());
      return;
    }
  }
}
BENCHMARK(BM_Patch)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Console output, then per hunk count our time beside each reference's and the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (!r.error_occurred) {
        ms_[r.benchmark_name()] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    const double gnu_start = reference_ms({"patch", "--version"}, 0, 20);
    const double git_start = reference_ms({"git", "--version"}, 0, 20);
    for (const int h : kHunks) {
      const double ours = get("BM_Patch/" + std::to_string(h));
      const auto diff = (fixture(h).dir / "change.diff").native();
      const int runs = h >= 10000 ? 5 : 20;
      const double gnu = reference_ms({"patch", "-s", "-p1", "-i", diff}, h, runs) - gnu_start;
      std::printf("%5d hunks: ours %.2f ms, GNU patch %.2f ms, ratio %.2f\n", h, ours, gnu,
                  ours / gnu);
      if (h <= 1000) {
        const double git = reference_ms({"git", "apply", diff}, h, 5) - git_start;
        std::printf("%5d hunks: ours %.2f ms, git apply %.2f ms, ratio %.2f\n", h, ours, git,
                    ours / git);
      }
    }
  }

private:
  // Median time of `argv` on a fresh copy of the `hunks` fixture's file (none for 0).
  static double reference_ms(std::vector<std::string> argv, int hunks, int runs) {
    bench::ReferenceRun run;
    run.argv = std::move(argv);
    run.runs = runs;
    run.cwd = fs::temp_directory_path();
    if (hunks > 0) {
      auto& f = fixture(hunks);
      run.cwd = f.dir / "reference";
      fs::create_directories(run.cwd);
      write(f.dir / "original.rs", f.original);
      run.restore = std::make_pair(f.dir / "original.rs", run.cwd / "big.rs");
    }
    return bench::median_ms(run);
  }
  double get(const std::string& name) const {
    const auto it = ms_.find(name);
    return it == ms_.end() ? 0 : it->second;
  }
  std::map<std::string, double> ms_;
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
