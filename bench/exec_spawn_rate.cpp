// Attached starts per second: 64 clients each start `true` through a command session and wait
// for it (the command and both streams done, the wait loop's look at the process group
// included) again and again, on an io_context of 4 threads as a serving mode runs. The
// reference, in the same run, is the bare loop: 64 threads each doing posix_spawn of `true` and
// waitpid. Prints both rates and their ratio.

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "exec_bench_support.hpp"
#include "process_exec/command_session.hpp"

namespace {

namespace asio = boost::asio;
using exec_bench::Clock;
using exec_bench::seconds_since;

constexpr int kClients = 64;
constexpr int kThreads = 4;
constexpr auto kDuration = std::chrono::seconds(3);

asio::awaitable<void> client(Clock::time_point until,
                             std::atomic<long>& done,
                             std::atomic<long>& failed) {
  auto executor = co_await asio::this_coro::executor;
  while (Clock::now() < until) {
    process_exec::CommandSpec spec;
    spec.argv = {"true"};
    auto session = process_exec::CommandSession::spawn(executor, std::move(spec));
    if (!session) {
      ++failed;
      continue;
    }
    const process_exec::CommandSnapshot end = co_await session->wait();
    if (end.status == process_exec::CommandStatus::exited(0)) {
      ++done;
    } else {
      ++failed;
    }
  }
}

double session_rate(long& failures) {
  asio::io_context io(kThreads);
  std::atomic<long> done{0};
  std::atomic<long> failed{0};
  const auto start = Clock::now();
  const auto until = start + kDuration;
  for (int i = 0; i < kClients; ++i) {
    asio::co_spawn(io, client(until, done, failed), asio::detached);
  }
  std::vector<std::jthread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&io] { io.run(); });
  }
  threads.clear();  // joins: every client ended and every session's tasks finished
  failures = failed.load();
  return static_cast<double>(done.load()) / seconds_since(start);
}

double bare_rate() {
  std::atomic<long> done{0};
  const auto start = Clock::now();
  const auto until = start + kDuration;
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kClients; ++i) {
      threads.emplace_back([&] {
        char program[] = "true";
        char* argv[] = {program, nullptr};
        while (Clock::now() < until) {
          pid_t pid = -1;
          if (::posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ) == 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            ++done;
          }
        }
      });
    }
  }
  return static_cast<double>(done.load()) / seconds_since(start);
}

}  // namespace

int main() {
  long failures = 0;
  const double bare = bare_rate();
  const double session = session_rate(failures);
  std::printf("attached `true` at %d clients: sessions %.0f/s (%ld failed), bare posix_spawn+wait "
              "%.0f/s\n",
              kClients, session, failures, bare);
  std::printf("ratio sessions/bare: %.2fx (target: sessions >= 1000/s)\n", session / bare);
  return 0;
}
