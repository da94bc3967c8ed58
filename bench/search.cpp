// Workspace search over a large real tree (/usr/include, or ORRERY_BENCH_SEARCH_ROOT): a literal
// and a regular-expression content search through the full search entry, each top-level folder
// searched as one call so the per-search file cap does not cut the tree short. When ripgrep is
// on PATH the same searches run through it and the ratio is printed.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "testing/run_program.hpp"
#include "workspace_fs/path.hpp"
#include "workspace_fs/search/run.hpp"

namespace {

namespace fs = std::filesystem;
namespace ws = workspace_fs;

// Patterns; ORRERY_BENCH_SEARCH_LITERAL and ORRERY_BENCH_SEARCH_REGEX replace them.
const char* pattern_from_env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : fallback;
}
const char* const kLiteral =
    pattern_from_env("ORRERY_BENCH_SEARCH_LITERAL", "PTHREAD_MUTEX_INITIALIZER");
const char* const kRegex = pattern_from_env("ORRERY_BENCH_SEARCH_REGEX", "[A-Z]+_MUTEX_\\w+");

fs::path bench_root() {
  const char* env = std::getenv("ORRERY_BENCH_SEARCH_ROOT");
  return env != nullptr ? fs::path(env) : fs::path("/usr/include");
}

struct Totals {
  std::uint64_t matches = 0;
  std::uint64_t scanned = 0;
};

// One search per top-level entry of the root (folders walked, root files listed by "." at
// depth 1), as a caller would page through a large tree.
Totals search_tree(const ws::WorkspaceFs& wfs,
                   const std::vector<std::string>& roots,
                   const char* pattern,
                   bool literal) {
  Totals t;
  const ws::search::AuthorityCheck allow =
      [](ws::search::AccessKind, std::string_view) -> std::expected<bool, ws::search::SearchError> {
    return true;
  };
  for (const auto& r : roots) {
    nlohmann::json args = {{"pattern", pattern}, {"path", r},        {"limit", 500},
                           {"maxDepth", 20},     {"maxFiles", 5000}, {"maxFileBytes", 2097152}};
    if (literal) {
      args["mode"] = "literal";
    }
    if (r == ".") {
      args["maxDepth"] = 1;
    }
    auto o = ws::search::SearchOptions::from_json(args);
    if (!o) {
      std::fprintf(stderr, "options: %s\n", o.error().message.c_str());
      std::exit(1);
    }
    auto doc = ws::search::search(wfs, *o, allow, {});
    if (!doc) {
      continue;
    }
    t.matches += (*doc)["matches"].size();
    t.scanned += (*doc)["scannedFiles"].get<std::uint64_t>();
  }
  return t;
}

struct Tree {
  Tree() : wfs(*ws::canonicalize_existing_dir(bench_root())) {
    roots.emplace_back(".");
    for (const auto& e : fs::directory_iterator(wfs.root())) {
      if (e.is_directory() && !e.is_symlink()) {
        roots.push_back(e.path().filename().string());
      }
    }
  }
  ws::WorkspaceFs wfs;
  std::vector<std::string> roots;
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_SearchLiteral(benchmark::State& state) {
  Totals t;
  for (auto _ : state) {
    t = search_tree(tree().wfs, tree().roots, kLiteral, true);
  }
  state.counters["matches"] = static_cast<double>(t.matches);
  state.counters["files"] = static_cast<double>(t.scanned);
}
BENCHMARK(BM_SearchLiteral)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SearchRegex(benchmark::State& state) {
  Totals t;
  for (auto _ : state) {
    t = search_tree(tree().wfs, tree().roots, kRegex, false);
  }
  state.counters["matches"] = static_cast<double>(t.matches);
  state.counters["files"] = static_cast<double>(t.scanned);
}
BENCHMARK(BM_SearchRegex)->Unit(benchmark::kMillisecond)->Iterations(3);

// The ripgrep executable on PATH, or empty.
std::string find_rg() {
  const char* path = std::getenv("PATH");
  std::string p = path != nullptr ? path : "";
  std::size_t start = 0;
  while (start <= p.size()) {
    const auto end = p.find(':', start);
    const auto dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const auto candidate = fs::path(dir.empty() ? "." : dir) / "rg";
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return {};
}

// Wall time of one ripgrep run over the root in milliseconds, or a negative value.
double time_rg(const std::string& rg, const char* pattern, bool literal) {
  std::vector<std::string> args = {rg, "--no-ignore", "--hidden", "--count-matches", "-j1"};
  if (literal) {
    args.emplace_back("-F");
  }
  args.emplace_back("-e");
  args.emplace_back(pattern);
  args.push_back(bench_root().string());
  orrery_testing::ProgramOptions options;
  options.args.assign(args.begin() + 1, args.end());
  options.timeout = std::chrono::minutes(5);
  const auto t0 = std::chrono::steady_clock::now();
  const auto result = orrery_testing::run_program(rg, options);
  if (!result.started) {
    return -1;
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Console output, then our time beside ripgrep's when ripgrep is installed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      const auto ms = r.GetAdjustedRealTime();
      if (r.benchmark_name().find("Literal") != std::string::npos) {
        literal_ms_ = ms;
      } else {
        regex_ms_ = ms;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_comparison() const {
    const auto rg = find_rg();
    if (rg.empty()) {
      std::printf("ours: literal %.1f ms, regex %.1f ms (ripgrep not installed)\n", literal_ms_,
                  regex_ms_);
      return;
    }
    const double rl = time_rg(rg, kLiteral, true);
    const double rr = time_rg(rg, kRegex, false);
    std::printf("literal: ours %.1f ms, rg -j1 %.1f ms, ratio %.2f\n", literal_ms_, rl,
                literal_ms_ / rl);
    std::printf("regex:   ours %.1f ms, rg -j1 %.1f ms, ratio %.2f\n", regex_ms_, rr,
                regex_ms_ / rr);
  }

private:
  double literal_ms_ = 0;
  double regex_ms_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_comparison();
  benchmark::Shutdown();
  return 0;
}
