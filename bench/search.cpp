// Workspace search over a large real tree (/usr/include, or ORRERY_BENCH_SEARCH_ROOT): a literal
// and a regular-expression content search through the full search entry, as one search of the
// whole tree with the file, folder, match and output caps raised so nothing is cut short.
// ripgrep (-j1, then its default threads) searches the same tree in the same run, warmed, its
// time taken as the median of its runs minus an empty run's (process start and pattern
// compile), so both sides are in-process-equivalent. Both must report the same matching lines;
// the figures, the ratio and any difference in matches are printed.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/reference_timer.hpp"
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

// Matching lines as "path:line".
using Hits = std::set<std::string>;

struct Outcome {
  Hits hits;
  std::uint64_t scanned = 0;
  std::string skipped;  // what was not searched: counts by code, then the kept records
};

// What the search left out, as counts by code and then the kept records ("path (code)"). The
// report holds "skippedByCode" only when more was skipped than it keeps records of; otherwise
// the kept "skipped" records are all there is, and they are counted here.
std::string skipped_text(const nlohmann::json& doc) {
  const auto records = doc.value("skipped", nlohmann::json::array());
  nlohmann::json by_code = doc.value("skippedByCode", nlohmann::json::object());
  if (!doc.contains("skippedByCode")) {
    for (const auto& r : records) {
      const auto code = r["code"].get<std::string>();
      by_code[code] = by_code.value(code, 0) + 1;
    }
  }
  std::string out = by_code.dump();
  for (const auto& r : records) {
    out += "\n  " + r["path"].get<std::string>() + " (" + r["code"].get<std::string>() + ")";
  }
  return out;
}

// One search of the whole tree with every cap raised past the tree's size.
Outcome search_tree(const ws::WorkspaceFs& wfs, const char* pattern, bool literal) {
  const ws::search::AuthorityCheck allow =
      [](ws::search::AccessKind, std::string_view) -> std::expected<bool, ws::search::SearchError> {
    return true;
  };
  nlohmann::json args = {{"pattern", pattern}, {"path", "."}};
  if (literal) {
    args["mode"] = "literal";
  }
  auto o = ws::search::SearchOptions::from_json(args);
  if (!o) {
    std::fprintf(stderr, "options: %s\n", o.error().message.c_str());
    std::exit(1);
  }
  constexpr auto kUnlimited = std::numeric_limits<std::uint32_t>::max();
  o->max_depth = kUnlimited;
  o->limit = kUnlimited;
  o->max_files = kUnlimited;
  o->max_file_bytes = kUnlimited;
  o->max_directory_entries = kUnlimited;
  o->max_output_bytes = kUnlimited;
  auto doc = ws::search::search(wfs, *o, allow, {});
  Outcome out;
  if (!doc) {
    return out;
  }
  for (const auto& m : (*doc)["matches"]) {
    out.hits.insert(m["path"].get<std::string>() + ":" + std::to_string(m["line"].get<int>()));
  }
  out.scanned = (*doc)["scannedFiles"].get<std::uint64_t>();
  out.skipped = skipped_text(*doc);
  return out;
}

ws::WorkspaceFs& tree() {
  static ws::WorkspaceFs wfs(*ws::canonicalize_existing_dir(bench_root()));
  return wfs;
}

void run_search(benchmark::State& state, const char* pattern, bool literal) {
  // One untimed search first, so the timed ones find the tree in the page cache as ripgrep's
  // timed runs do.
  Outcome o = search_tree(tree(), pattern, literal);
  for (auto _ : state) {
    o = search_tree(tree(), pattern, literal);
  }
  state.counters["matches"] = static_cast<double>(o.hits.size());
  state.counters["files"] = static_cast<double>(o.scanned);
}

void BM_SearchLiteral(benchmark::State& state) {
  run_search(state, kLiteral, true);
}
BENCHMARK(BM_SearchLiteral)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SearchRegex(benchmark::State& state) {
  run_search(state, kRegex, false);
}
BENCHMARK(BM_SearchRegex)->Unit(benchmark::kMillisecond)->Iterations(5);

// ripgrep's arguments for the same search: every file (no ignore files, hidden ones too), one
// line per match as "path NUL line:text", paths relative to the root as ours are.
std::vector<std::string> rg_argv(const char* pattern, bool literal, const char* threads) {
  std::vector<std::string> argv = {"rg", "--no-ignore", "--hidden", "--null", "-n",
                                   "--no-heading", "--with-filename", threads};
  if (literal) {
    argv.emplace_back("-F");
  }
  argv.emplace_back("-e");
  argv.emplace_back(pattern);
  argv.emplace_back(".");
  return argv;
}

// The lines ripgrep reports, or nullopt when it does not run.
std::optional<Hits> rg_hits(const char* pattern, bool literal) {
  auto argv = rg_argv(pattern, literal, "-j1");
  orrery_testing::ProgramOptions options;
  options.args.assign(argv.begin() + 1, argv.end());
  options.cwd = tree().root();
  options.timeout = std::chrono::minutes(5);
  const auto result = orrery_testing::run_program("rg", options);
  if (!result.started || (result.exit_code != 0 && result.exit_code != 1)) {
    return std::nullopt;
  }
  Hits hits;
  std::size_t pos = 0;
  const std::string& out = result.out;
  while (pos < out.size()) {
    const auto nul = out.find('\0', pos);
    const auto colon = out.find(':', nul);
    const auto nl = out.find('\n', colon);
    if (nul == std::string::npos || colon == std::string::npos) {
      break;
    }
    std::string path = out.substr(pos, nul - pos);
    if (path.starts_with("./")) {
      path.erase(0, 2);
    }
    hits.insert(path + ":" + out.substr(nul + 1, colon - nul - 1));
    pos = nl == std::string::npos ? out.size() : nl + 1;
  }
  return hits;
}

// Median time of ripgrep's search minus its empty run (same pattern, an empty folder).
double rg_ms(const char* pattern, bool literal, const char* threads) {
  bench::ReferenceRun run;
  run.argv = rg_argv(pattern, literal, threads);
  run.cwd = tree().root();
  run.runs = 7;
  const double full = bench::median_ms(run);
  const fs::path empty = fs::temp_directory_path() / "orrery-bench-search-empty";
  fs::create_directories(empty);
  run.cwd = empty;
  run.runs = 20;
  const double start = bench::median_ms(run);
  return full < 0 || start < 0 ? -1 : full - start;
}

// Prints what only one side reports (at most a few lines each).
void print_difference(const char* what, const Hits& ours, const Hits& theirs) {
  std::vector<std::string> only_ours;
  std::vector<std::string> only_theirs;
  for (const auto& h : ours) {
    if (!theirs.contains(h)) {
      only_ours.push_back(h);
    }
  }
  for (const auto& h : theirs) {
    if (!ours.contains(h)) {
      only_theirs.push_back(h);
    }
  }
  if (only_ours.empty() && only_theirs.empty()) {
    std::printf("%s: same %zu matching lines as rg\n", what, ours.size());
    return;
  }
  std::printf("%s: MATCHES DIFFER: ours %zu, rg %zu, only ours %zu, only rg %zu\n", what,
              ours.size(), theirs.size(), only_ours.size(), only_theirs.size());
  for (std::size_t i = 0; i < only_ours.size() && i < 5; ++i) {
    std::printf("  only ours: %s\n", only_ours[i].c_str());
  }
  for (std::size_t i = 0; i < only_theirs.size() && i < 5; ++i) {
    std::printf("  only rg:   %s\n", only_theirs[i].c_str());
  }
}

// Console output, then per pattern the match check, our time beside ripgrep's and the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      const auto ms = r.GetAdjustedRealTime();
      (r.benchmark_name().find("Literal") != std::string::npos ? literal_ms_ : regex_ms_) = ms;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_comparison() const {
    compare("literal", kLiteral, true, literal_ms_);
    compare("regex", kRegex, false, regex_ms_);
  }

private:
  static void compare(const char* what, const char* pattern, bool literal, double ours_ms) {
    const auto theirs = rg_hits(pattern, literal);
    if (!theirs) {
      std::printf("%s: ours %.1f ms (ripgrep not available)\n", what, ours_ms);
      return;
    }
    const auto ours = search_tree(tree(), pattern, literal);
    // Binary and non-UTF-8 files are skipped by design; ripgrep finds no line in them either
    // when the match check below agrees.
    std::printf("%s: skipped by our search: %s\n", what, ours.skipped.c_str());
    print_difference(what, ours.hits, *theirs);
    const double one = rg_ms(pattern, literal, "-j1");
    const double many = rg_ms(pattern, literal, "-j0");
    std::printf("%s: ours %.1f ms, rg -j1 %.1f ms, ratio %.2f\n", what, ours_ms, one,
                ours_ms / one);
    std::printf("%s: ours %.1f ms (one thread), rg default threads %.1f ms, ratio %.2f\n", what,
                ours_ms, many, ours_ms / many);
  }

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
