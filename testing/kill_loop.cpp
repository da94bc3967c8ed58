#include "testing/kill_loop.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "process_exec/detached.hpp"

namespace orrery_testing {
namespace {

constexpr const char* kTargetVariable = "ORRERY_KILL_LOOP_TARGET";
constexpr std::string_view kReadyLine = "kill-loop-ready\n";

bool reported_ready(const std::filesystem::path& log) {
  std::ifstream in(log, std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  return text.find(kReadyLine) != std::string::npos;
}

}  // namespace

void kill_loop(std::string_view child_test,
               const std::filesystem::path& target,
               const KillLoopOptions& options,
               const std::function<void(int round)>& check) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::filesystem::path log = kill_loop_output(target);
  ASSERT_EQ(::setenv(kTargetVariable, target.c_str(), 1), 0);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> delay(0, options.max_delay.count());
  for (int round = 0; round < options.rounds; ++round) {
    SCOPED_TRACE(round);
    auto child = process_exec::spawn_detached(
        self, {"--gtest_filter=" + std::string(child_test)}, log, "kill-loop child");
    ASSERT_TRUE(child.has_value()) << child.error();
    // Polls the child's output for its report; the child needs a few milliseconds to start.
    for (int i = 0; i < 5000 && !reported_ready(log); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool ready = reported_ready(log);
    if (ready) {
      if (options.while_alive) {
        options.while_alive(round);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    }
    child->kill_and_reap();
    ASSERT_TRUE(ready) << "the child never began writing";
    check(round);
  }
  ::unsetenv(kTargetVariable);
  std::filesystem::remove(log);
}

std::filesystem::path kill_loop_output(const std::filesystem::path& target) {
  return target.parent_path() / ".kill-loop.log";
}

std::uint32_t start_lingering(const std::filesystem::path& program,
                              const std::vector<std::string>& args) {
  auto child = process_exec::spawn_detached(program, args, "/dev/null", "lingering child");
  if (!child) {
    return 0;
  }
  child->release();
  return child->pid();
}

std::optional<std::filesystem::path> kill_loop_target() {
  const char* target = std::getenv(kTargetVariable);
  if (target == nullptr || *target == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(target);
}

void kill_loop_ready() {
  (void)::write(STDOUT_FILENO, kReadyLine.data(), kReadyLine.size());
}

}  // namespace orrery_testing
