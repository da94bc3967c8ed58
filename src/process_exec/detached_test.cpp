#include "process_exec/detached.hpp"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace process_exec {
namespace {

using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A starter that blocks or ignores signals (a launcher waiting on signals synchronously, a shell
// started under nohup) must not hand that to the detached child: its stop signals would never
// arrive.
TEST(DetachedChild, StartsWithNoBlockedOrIgnoredSignals) {
  orrery_testing::TempDir temp;
  const auto log = temp.path() / "child.log";
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigset_t previous;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous_hup {};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previous_hup), 0);

  auto child =
      spawn_detached("/bin/grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"}, log, "start");

  ::sigaction(SIGHUP, &previous_hup, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(child.has_value()) << child.error();
  std::optional<std::string> status;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!status && std::chrono::steady_clock::now() < deadline) {
    auto exited = child->try_wait();
    ASSERT_TRUE(exited.has_value()) << exited.error();
    status = *exited;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(status, "exit status: 0") << read_file(log);
  // The masks of the standard signals 1 to 31 (the C library keeps its own above them).
  std::istringstream lines(read_file(log));
  std::string name;
  std::string mask;
  while (lines >> name >> mask) {
    SCOPED_TRACE(name);
    EXPECT_EQ(std::stoull(mask, nullptr, 16) & 0x7FFFFFFFull, 0u);
  }
}

// A report written after the child was killed and reaped (a start that timed out) names the
// child, and the reaped child is never waited for again: its pid may belong to another child.
TEST(DetachedChild, KeepsItsPidAfterReapingAndNeverWaitsAgain) {
  orrery_testing::TempDir temp;
  auto child = spawn_detached("/bin/sleep", {"30"}, temp.path() / "child.log", "start");
  ASSERT_TRUE(child.has_value()) << child.error();
  const std::uint32_t pid = child->pid();
  ASSERT_GT(pid, 0u);
  child->kill_and_reap();
  EXPECT_EQ(child->pid(), pid);
  EXPECT_FALSE(child->try_wait().has_value());
  child->kill_and_reap();
  EXPECT_EQ(child->pid(), pid);
}

}  // namespace
}  // namespace process_exec
