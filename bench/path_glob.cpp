// Compiling path globs, as the search's glob filter and every ignore-file line do: typical
// globs, case-sensitive and case-insensitive, and a small ignore file.

#include <string_view>

#include <benchmark/benchmark.h>

#include "workspace_fs/search/ignore.hpp"
#include "workspace_fs/search/path_glob.hpp"

namespace {

namespace search = workspace_fs::search;

constexpr std::string_view kGlobs[] = {"**/*.rs", "src/[a-z]*/{x,y}.cpp", "!build/"};

void BM_CompileGlob(benchmark::State& state) {
  const std::string_view glob = kGlobs[state.range(0)];
  const search::GlobSettings settings{state.range(1) != 0, false};
  for (auto _ : state) {
    auto compiled = search::PathGlob::compile(glob, settings);
    benchmark::DoNotOptimize(compiled);
  }
  state.SetLabel(std::string(glob) + (settings.case_insensitive ? " (folded)" : ""));
}
BENCHMARK(BM_CompileGlob)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

void BM_BuildIgnoreFile(benchmark::State& state) {
  constexpr std::string_view kLines[] = {"build/", "*.o", "!keep.o", "/target", "**/node_modules",
                                         "docs/**/*.md", "[Tt]emp*", "*.{log,tmp}"};
  for (auto _ : state) {
    search::IgnoreRuleSetBuilder builder{"/ws"};
    for (const auto line : kLines) {
      benchmark::DoNotOptimize(builder.add_line("/ws/.gitignore", line));
    }
    auto set = std::move(builder).build();
    benchmark::DoNotOptimize(set);
  }
}
BENCHMARK(BM_BuildIgnoreFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
