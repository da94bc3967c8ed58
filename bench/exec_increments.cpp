// Following a command's output piece by piece. A child cats a file of 100-byte lines; a
// coroutine follows it with wait_increment(25 ms, 64 KiB of standard output, 4 KiB of standard
// error) until the command and both streams are done. The reference, in the same run, is the
// bare loop: posix_spawn, one pipe, read everything into memory. Prints both times and their
// ratio for 64 MB, the time ratio of 256 MB to 64 MB (linear growth is 4), the peak resident
// memory beyond the capture the session keeps, and the same growth check for the runtime's
// byte windows over a Dezi command (whose capture stops at 8 MiB, so 2 MB against 8 MB).

#include <sys/resource.h>

#include <cstdio>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "exec_bench_support.hpp"
#include "local_runtime/runtime.hpp"
#include "process_exec/command_session.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using exec_bench::Clock;
using exec_bench::mib;
using exec_bench::seconds_since;

struct Followed {
  double seconds = 0;
  std::size_t bytes = 0;
  std::size_t peak_growth = 0;  // peak resident memory during the run, over the start
};

asio::awaitable<std::size_t> follow(process_exec::CommandSession session) {
  std::size_t out = 0;
  std::size_t err = 0;
  std::size_t text = 0;
  for (;;) {
    process_exec::CommandIncrement inc =
        co_await session.wait_increment(25ms, out, err, 64 * 1024, 4 * 1024);
    text += inc.stdout_text.size() + inc.stderr_text.size();
    out = inc.stdout_pos;
    err = inc.stderr_pos;
    if (!inc.status.is_running() && inc.stdout_ended && inc.stderr_ended &&
        !inc.stdout_truncated && !inc.stderr_truncated) {
      co_return text;
    }
  }
}

Followed follow_session(const exec_bench::LinesFile& file) {
  exec_bench::reset_peak_resident();
  const std::size_t before = exec_bench::resident_bytes();
  const auto start = Clock::now();
  asio::io_context io;
  process_exec::CommandSpec spec;
  spec.argv = {"cat", file.path()};
  auto session = process_exec::CommandSession::spawn(io.get_executor(), std::move(spec));
  if (!session) {
    std::fprintf(stderr, "spawn failed: %s\n", session.error().message.c_str());
    std::exit(1);
  }
  auto done = asio::co_spawn(io, follow(*session), asio::use_future);
  io.run();
  Followed result;
  result.bytes = done.get();
  result.seconds = seconds_since(start);
  const std::size_t peak = exec_bench::peak_resident_bytes();
  result.peak_growth = peak > before ? peak - before : 0;
  return result;
}

double bare(const exec_bench::LinesFile& file) {
  const auto start = Clock::now();
  if (exec_bench::bare_pipe_read({"cat", file.path()}, file.bytes()) != file.bytes()) {
    std::fprintf(stderr, "short bare read\n");
    std::exit(1);
  }
  return seconds_since(start);
}

// The runtime's windows: a Dezi command cats the file and the reader takes budgeted windows of
// 64 KiB with a 25 ms wait until the command and both streams are done.
double follow_windows(const exec_bench::LinesFile& file) {
  asio::io_context io;
  const auto root = std::filesystem::temp_directory_path();
  auto runtime = local_runtime::runtime::LocalRuntime::from_config(
      local_runtime::config::ClientConfig::example(root), io.get_executor());
  if (!runtime) {
    std::fprintf(stderr, "runtime: %s\n", runtime.error().message.c_str());
    std::exit(1);
  }
  const auto start = Clock::now();
  auto started = (*runtime)->start_hand_command({"cat", file.path()}, root, "bench");
  if (!started) {
    std::fprintf(stderr, "start: %s\n", started.error().message.c_str());
    std::exit(1);
  }
  auto reader = [](std::shared_ptr<local_runtime::runtime::LocalRuntime> rt,
                   std::string id) -> asio::awaitable<std::size_t> {
    std::size_t out = 0;
    std::size_t err = 0;
    std::size_t text = 0;
    for (;;) {
      auto view = co_await rt->wait_command_output_budgeted(id, "bench", out, err, 64 * 1024,
                                                            4 * 1024, 25ms);
      if (!view) {
        co_return text;
      }
      text += view->stdout_text.size();
      out = view->stdout_next;
      err = view->stderr_next;
      if (view->state != "running" && view->stdout_done && view->stderr_done &&
          !view->stdout_more && !view->stderr_more) {
        co_return text;
      }
    }
  };
  auto done = asio::co_spawn(io, reader(*runtime, started->id), asio::use_future);
  // The runtime keeps tasks of its own on the context, so it runs until the reader is done.
  while (done.wait_for(0s) != std::future_status::ready) {
    io.run_for(10ms);
  }
  const std::size_t got = done.get();
  const double seconds = seconds_since(start);
  if (got != file.bytes()) {
    std::fprintf(stderr, "windows read %zu of %zu bytes\n", got, file.bytes());
  }
  return seconds;
}

double self_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// The local service following a command the way its command-line client does: start it through
// the service's route (start_command, capture bound 8 MiB per stream) and read the whole record
// every 20 ms until it is no longer running. The command prints 1.6 MB of lines every 100 ms,
// `pieces` times. Returns this process's CPU seconds over the run (the child's excluded).
double follow_record(const exec_bench::LinesFile& piece, int pieces) {
  asio::io_context io;
  const auto root = std::filesystem::temp_directory_path();
  auto runtime = local_runtime::runtime::LocalRuntime::from_config(
      local_runtime::config::ClientConfig::example(root), io.get_executor());
  if (!runtime) {
    std::exit(1);
  }
  const std::string script = "i=0; while [ $i -lt " + std::to_string(pieces) +
                             " ]; do cat \"$0\"; sleep 0.1; i=$((i+1)); done";
  const double cpu_start = self_cpu_seconds();
  auto started = (*runtime)->start_command({"/bin/sh", "-c", script, piece.path()}, root);
  if (!started) {
    std::exit(1);
  }
  std::size_t answered = 0;
  for (;;) {
    io.run_for(20ms);
    auto view = (*runtime)->command(started->id);
    if (!view) {
      std::exit(1);
    }
    auto json = view->to_json();
    answered += json ? json->dump().size() : 0;
    if (view->state != "running") {
      break;
    }
  }
  return self_cpu_seconds() - cpu_start;
}

}  // namespace

int main() {
  constexpr std::size_t kMB = 1000 * 1000;
  const exec_bench::LinesFile small(64 * kMB);
  const exec_bench::LinesFile large(256 * kMB);

  const double bare_small = bare(small);
  const Followed session_small = follow_session(small);
  const double bare_large = bare(large);
  const Followed session_large = follow_session(large);
  std::printf("increments, 64 MB:   session %.3f s, bare pipe read %.3f s\n",
              session_small.seconds, bare_small);
  std::printf("ratio session/bare (64 MB): %.2fx (target <= 2x)\n",
              session_small.seconds / bare_small);
  std::printf("increments, 256 MB:  session %.3f s, bare pipe read %.3f s\n",
              session_large.seconds, bare_large);
  std::printf("ratio 256 MB/64 MB through the session: %.2fx (target <= 4.5x; bare %.2fx)\n",
              session_large.seconds / session_small.seconds, bare_large / bare_small);
  // The session keeps its whole capture (no limit was asked), so that much growth is owed.
  for (const auto* run : {&session_small, &session_large}) {
    const std::size_t kept = run == &session_small ? small.bytes() : large.bytes();
    std::printf("peak resident growth %.1f MiB for a capture of %.1f MiB: %.1f MiB beyond it "
                "(target <= 32)\n",
                mib(run->peak_growth), mib(kept),
                run->peak_growth > kept ? mib(run->peak_growth - kept) : 0.0);
  }

  const exec_bench::LinesFile window_small(2 * kMB);
  const exec_bench::LinesFile window_large(8 * kMB);
  const double windows_small = follow_windows(window_small);
  const double windows_large = follow_windows(window_large);
  std::printf("runtime windows: 2 MB %.3f s, 8 MB %.3f s\n", windows_small, windows_large);
  std::printf("ratio 8 MB/2 MB through the runtime windows: %.2fx (target <= 4.5x)\n",
              windows_large / windows_small);

  const exec_bench::LinesFile piece(1600 * 1000);
  const double record_small = follow_record(piece, 10);
  const double record_large = follow_record(piece, 40);
  std::printf("service record every 20 ms: 16 MB over ~1 s %.3f CPU s, 64 MB over ~4 s %.3f CPU s\n",
              record_small, record_large);
  std::printf("ratio 64 MB/16 MB of the service's CPU: %.2fx (linear is 4x)\n",
              record_large / record_small);
  return 0;
}
