#include "testing/run_program.hpp"

#include <signal.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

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

process_exec::CommandSpec program_spec(const std::string& program, const ProgramOptions& options) {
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
  return spec;
}

}  // namespace

ProgramResult run_program(const std::string& program, const ProgramOptions& options) {
  ProgramResult result;
  auto spec = program_spec(program, options);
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

struct StartedProgram::State {
  asio::io_context io;
  std::optional<process_exec::CommandSession> session;
  std::jthread runner;
  std::mutex mutex;  // guards result and done
  std::condition_variable finished;
  ProgramResult result;
  bool done = false;
};

StartedProgram::StartedProgram(std::shared_ptr<State> state) : state_(std::move(state)) {}

StartedProgram::~StartedProgram() {
  if (state_->session && !state_->done) {
    ::kill(-static_cast<pid_t>(state_->session->pid()), SIGKILL);
  }
  if (state_->runner.joinable()) {
    state_->runner.join();
  }
}

bool StartedProgram::started() const {
  return state_->result.started;
}

int StartedProgram::pid() const {
  return state_->session ? static_cast<int>(state_->session->pid()) : 0;
}

bool StartedProgram::signal(int signal) const {
  return state_->session && ::kill(static_cast<pid_t>(state_->session->pid()), signal) == 0;
}

std::string StartedProgram::err_so_far() const {
  return state_->session ? state_->session->snapshot().stderr_data : std::string();
}

ProgramResult StartedProgram::wait() {
  std::unique_lock lock(state_->mutex);
  state_->finished.wait(lock, [&] { return state_->done; });
  return state_->result;
}

std::optional<ProgramResult> StartedProgram::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  if (!state_->finished.wait_for(lock, limit, [&] { return state_->done; })) {
    return std::nullopt;
  }
  return state_->result;
}

std::unique_ptr<StartedProgram> start_program(const std::string& program,
                                              const ProgramOptions& options) {
  auto state = std::make_shared<StartedProgram::State>();
  auto session =
      process_exec::CommandSession::spawn(state->io.get_executor(), program_spec(program, options));
  if (!session) {
    state->result.start_error = session.error().message;
    state->done = true;
    return std::make_unique<StartedProgram>(std::move(state));
  }
  state->result.started = true;
  state->session = *session;
  const auto timeout = options.timeout;
  StartedProgram::State* raw = state.get();
  state->runner = std::jthread([raw, timeout, session = std::move(*session)]() mutable {
    ProgramResult result;
    result.started = true;
    asio::co_spawn(raw->io, supervise(std::move(session), timeout, result), asio::detached);
    raw->io.run();
    {
      std::lock_guard lock(raw->mutex);
      raw->result = std::move(result);
      raw->done = true;
    }
    raw->finished.notify_all();
  });
  return std::make_unique<StartedProgram>(std::move(state));
}

std::unique_ptr<StartedProgram> start_client(const ProgramOptions& options) {
  return start_program(orrery_client_path(), options);
}

}  // namespace orrery_testing
