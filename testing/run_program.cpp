#include "testing/run_program.hpp"

#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "process_exec/command_session.hpp"
#include "testing/program_path.hpp"

namespace orrery_testing {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> supervise(process_exec::CommandSession session,
                                std::chrono::milliseconds timeout,
                                ProgramResult& result) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  boost::system::error_code ec;
  auto first =
      co_await (session.wait() || timer.async_wait(asio::redirect_error(asio::use_awaitable, ec)));
  process_exec::CommandSnapshot snapshot;
  if (first.index() == 0) {
    snapshot = std::get<0>(std::move(first));
  } else {
    result.timed_out = true;
    snapshot = co_await session.cancel();
  }
  result.out = std::move(snapshot.stdout_data);
  result.err = std::move(snapshot.stderr_data);
  if (snapshot.status.kind == process_exec::CommandStatusKind::Exited) {
    result.exit_code = snapshot.status.code;
  }
}

}  // namespace

ProgramResult run_program(const std::string& program, const ProgramOptions& options) {
  ProgramResult result;
  process_exec::CommandSpec spec;
  spec.argv.push_back(program);
  spec.argv.insert(spec.argv.end(), options.args.begin(), options.args.end());
  if (options.env) {
    std::map<std::string, std::string> env;
    for (const auto& entry : *options.env) {
      auto eq = entry.find('=');
      env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    spec.env = std::move(env);
  }
  if (!options.stdin_data.empty()) {
    spec.stdin_data = options.stdin_data;
  }
  spec.cwd = options.cwd;

  asio::io_context io;
  {
    auto session = process_exec::CommandSession::spawn(io.get_executor(), std::move(spec));
    if (!session) {
      result.start_error = session.error().message;
      return result;
    }
    result.started = true;
    asio::co_spawn(io, supervise(std::move(*session), options.timeout, result), asio::detached);
  }
  // Runs until the program, its output and the session's own tasks are done; whatever of its
  // group is left then is killed and reaped when the last handle goes.
  io.run();
  return result;
}

ProgramResult run_client(const ProgramOptions& options) {
  return run_program(orrery_client_path(), options);
}

}  // namespace orrery_testing
