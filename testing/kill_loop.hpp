#pragma once
// Crash tests for writers: runs this test binary again as a child that runs one writer test
// over and over, kills it with SIGKILL at a random moment, and lets the test look at what the
// kill left behind. The child side reads its target from the environment.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace orrery_testing {

// How many kills and how late after the child reported that it writes.
struct KillLoopOptions {
  int rounds = 100;
  std::chrono::microseconds max_delay{20000};
};

// Runs `child_test` (a gtest name "Suite.Test") of this binary as a child with the target path
// `target` in its environment, waits until it reports it is writing (kill_loop_ready), kills it
// with SIGKILL after a random delay up to `max_delay` and reaps it; then calls `check(round)`.
// Repeats `rounds` times. Fails the test (gtest) when the child cannot start or never reports.
void kill_loop(std::string_view child_test,
               const std::filesystem::path& target,
               const KillLoopOptions& options,
               const std::function<void(int round)>& check);

// In the child: the target path; nothing when this process is not a kill-loop child (the child
// test then returns at once).
[[nodiscard]] std::optional<std::filesystem::path> kill_loop_target();

// In the child: tells the parent that writing has begun. Call once, before the write loop.
void kill_loop_ready();

}  // namespace orrery_testing
