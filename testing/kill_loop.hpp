#pragma once
// Crash tests for writers: runs this test binary again as a child that runs one writer test
// over and over, kills it with SIGKILL at a random moment, and lets the test look at what the
// kill left behind. The child side reads its target from the environment.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrery_testing {

// How many kills and how late after the child reported that it writes.
struct KillLoopOptions {
  int rounds = 100;
  std::chrono::microseconds max_delay{20000};
  // When set, called with the round after the child reported and before it is killed, to look
  // at the system while the writer lives.
  std::function<void(int round)> while_alive;
};

// Runs `child_test` (a gtest name "Suite.Test") of this binary as a child with the target path
// `target` in its environment, waits until it reports it is writing (kill_loop_ready), kills it
// with SIGKILL after a random delay up to `max_delay` and reaps it; then calls `check(round)`.
// Repeats `rounds` times. Fails the test (gtest) when the child cannot start or never reports.
void kill_loop(std::string_view child_test,
               const std::filesystem::path& target,
               const KillLoopOptions& options,
               const std::function<void(int round)>& check);

// Where the child's standard output and error go for `target`: read it in `check` to see what
// the child printed before it was killed (emptied at the start of each round).
[[nodiscard]] std::filesystem::path kill_loop_output(const std::filesystem::path& target);

// In the child: the target path; nothing when this process is not a kill-loop child (the child
// test then returns at once).
[[nodiscard]] std::optional<std::filesystem::path> kill_loop_target();

// In the child: tells the parent that writing has begun. Call once, before the write loop.
void kill_loop_ready();

// In the child: starts `program` with `args` as a process that outlives the child (output to
// the null device) and gives its pid, or 0 when it cannot start. The test that reads the pid
// from the child's output ends it.
[[nodiscard]] std::uint32_t start_lingering(const std::filesystem::path& program,
                                            const std::vector<std::string>& args);

}  // namespace orrery_testing
