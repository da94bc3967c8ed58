#pragma once
// Timing of a reference program (ripgrep, GNU patch, git) for the benchmarks. The shared program
// runner notices a child's end on a polling tick of several milliseconds, far coarser than the
// work measured, so a small python3 driver times the runs instead: it starts the program N times
// (an untimed file copy before each run restores the input) and prints the median wall time.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/run_program.hpp"

namespace bench {

// One reference measurement: `argv` run `runs` times in `cwd`, output read and dropped; with
// `restore` (from, to) the file `from` is copied over `to` before every run, untimed.
struct ReferenceRun {
  std::vector<std::string> argv;
  std::filesystem::path cwd;
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> restore;
  int runs = 10;
};

inline constexpr const char* kTimerScript = R"(import shutil, statistics, subprocess, sys, time
runs = int(sys.argv[1]); src = sys.argv[2]; dst = sys.argv[3]; argv = sys.argv[4:]
times = []
for _ in range(runs):
    if src:
        shutil.copyfile(src, dst)
    t = time.perf_counter()
    # Output goes to a pipe that is read whole: ripgrep stops at its first match when it
    # writes to /dev/null.
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    times.append(time.perf_counter() - t)
    if done.returncode not in (0, 1):
        sys.exit(3)
print(statistics.median(times) * 1000.0)
)";

// Median wall time of the runs in milliseconds, or a negative value when python3 or the
// program failed (exit codes 0 and 1, "no match", both count as success).
inline double median_ms(const ReferenceRun& run) {
  orrery_testing::ProgramOptions options;
  options.args = {"-c", kTimerScript, std::to_string(run.runs),
                  run.restore ? run.restore->first.native() : std::string(),
                  run.restore ? run.restore->second.native() : std::string()};
  options.args.insert(options.args.end(), run.argv.begin(), run.argv.end());
  options.cwd = run.cwd;
  options.timeout = std::chrono::minutes(10);
  const auto result = orrery_testing::run_program("python3", options);
  if (result.exit_code != 0) {
    return -1;
  }
  return std::strtod(result.out.c_str(), nullptr);
}

}  // namespace bench
