// Capture throughput of a command session: a child cats 100 MB and the session keeps all of it.
// The reference, in the same run, is the bare loop doing the same work: posix_spawn of the same
// child with its standard output on a pipe, read into memory in 64 KiB reads, then a wait.
// The session's figure runs from the start to the end of the command and both streams, read
// without copying the capture out. Times are wall-clock (best of five each, alternating);
// prints both, their ratio, and apart from them what one snapshot() copy of the capture costs.

#include <algorithm>
#include <cstdio>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "exec_bench_support.hpp"
#include "process_exec/command_session.hpp"

namespace {

namespace asio = boost::asio;
using exec_bench::Clock;
using exec_bench::seconds_since;

double snapshot_best = 1e9;  // the copy of the whole capture that snapshot() hands out

// Runs argv through a command session; returns the bytes of standard output kept and sets the
// wall time from the start to the end of the command and both streams.
std::size_t run_session(std::vector<std::string> argv, double& seconds) {
  const auto start = Clock::now();
  asio::io_context io;
  process_exec::CommandSpec spec;
  spec.argv = std::move(argv);
  auto session = process_exec::CommandSession::spawn(io.get_executor(), std::move(spec));
  if (!session) {
    std::fprintf(stderr, "spawn failed: %s\n", session.error().message.c_str());
    std::exit(1);
  }
  // The end of the command and of both streams, read without copying the capture out; the
  // position of a cursor past the end is the size kept.
  auto done = asio::co_spawn(
      io, session->wait_increment(std::chrono::hours(1), 0, 0, 0, 0), asio::use_future);
  io.run();
  (void)done.get();
  seconds = seconds_since(start);
  const auto copy_start = Clock::now();
  const std::size_t copied = session->snapshot().stdout_data.size();
  snapshot_best = std::min(snapshot_best, seconds_since(copy_start));
  (void)copied;
  return session->increment(process_exec::kNoLimit, process_exec::kNoLimit, 0, 0).stdout_pos;
}

}  // namespace

int main() {
  constexpr std::size_t kBytes = 100u << 20;
  constexpr int kRounds = 5;
  const exec_bench::LinesFile file(kBytes);
  const std::vector<std::string> argv = {"cat", file.path()};
  double session_best = 1e9;
  double bare_best = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    double seconds = 0;
    if (run_session(argv, seconds) != kBytes) {
      std::fprintf(stderr, "short capture\n");
      return 1;
    }
    session_best = std::min(session_best, seconds);
    const auto start = Clock::now();
    if (exec_bench::bare_pipe_read(argv, kBytes) != kBytes) {
      std::fprintf(stderr, "short bare read\n");
      return 1;
    }
    bare_best = std::min(bare_best, seconds_since(start));
  }
  std::printf("capture of 100 MiB: session %.1f ms, bare fork+pipe+read %.1f ms (wall, best of %d)\n",
              session_best * 1000, bare_best * 1000, kRounds);
  std::printf("ratio session/bare: %.2fx (target <= 1.15x)\n", session_best / bare_best);
  std::printf("a snapshot() copy of the whole capture afterwards: %.1f ms (not in the figure)\n",
              snapshot_best * 1000);
  return 0;
}
