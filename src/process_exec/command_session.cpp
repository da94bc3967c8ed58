#include "process_exec/command_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/js/utf8.hpp"
#include "process_exec/session_state.hpp"
#include "process_exec/spawn_support.hpp"
#include "base/unique_fd.hpp"

extern char** environ;

namespace process_exec {

namespace asio = boost::asio;

namespace {

// Output is copied in chunks of this size; larger chunks keep capture fast for chatty commands.
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kOutputPipeBytes = 1 << 20;

bool blank_program(std::string_view program) {
  return base::js::trim_unicode(program).empty();
}

// The first argument, working folder or environment entry of `spec` that holds a NUL character,
// which would cut the text short where the operating system reads it; none when all are whole.
std::optional<std::string_view> part_with_nul(const CommandSpec& spec) {
  auto has_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  for (const auto& word : spec.argv) {
    if (has_nul(word)) {
      return kNulPartArgument;
    }
  }
  if (spec.cwd && has_nul(spec.cwd->native())) {
    return kNulPartCwd;
  }
  if (spec.env) {
    for (const auto& [name, value] : *spec.env) {
      if (has_nul(name) || has_nul(value)) {
        return kNulPartEnvironment;
      }
    }
  }
  for (const auto& name : spec.env_remove) {
    if (has_nul(name)) {
      return kNulPartEnvironment;
    }
  }
  return std::nullopt;
}

std::vector<std::string> child_environment(const CommandSpec& spec) {
  std::vector<std::string> entries;
  if (spec.env) {
    for (const auto& [name, value] : *spec.env) {  // std::map: ascending name order
      entries.push_back(name + "=" + value);
    }
  } else {
    for (char** e = environ; *e != nullptr; ++e) {
      entries.emplace_back(*e);
    }
  }
  std::erase_if(entries, [&](const std::string& entry) {
    std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    for (const auto& removed : spec.env_remove) {
      if (name == removed) {
        return true;
      }
    }
    return false;
  });
  return entries;
}

// An output pipe: a larger kernel buffer lets a fast writer hand over more per wake-up. The
// size is a hint; when the system refuses it the default stays.
std::expected<Pipe, int> make_output_pipe() {
  auto pipe = make_pipe();
  if (pipe) {
    (void)::fcntl(pipe->read.get(), F_SETPIPE_SZ, kOutputPipeBytes);
  }
  return pipe;
}

// Keeps the head of the chunk that still fits under the limit; returns the bytes kept.
std::size_t keep_capped(SessionState& state, StreamId stream, const char* data, std::size_t size) {
  std::mutex& mu = stream == StreamId::Stdout ? state.stdout_mu : state.stderr_mu;
  CaptureBuffer& capture =
      stream == StreamId::Stdout ? state.stdout_capture : state.stderr_capture;
  std::lock_guard lock(mu);
  return capture.append(std::string_view(data, size), state.capture_limit);
}

void stream_ended(SessionState& state, StreamId stream) {
  (stream == StreamId::Stdout ? state.stdout_ended : state.stderr_ended) = true;
  state.output_arrived.notify_waiters();
  state.state_changed.notify_waiters();
}

void chunk_arrived(SessionState& state, StreamId stream, const char* data, std::size_t size) {
  const std::size_t kept = keep_capped(state, stream, data, size);
  if (kept < size) {
    (stream == StreamId::Stdout ? state.stdout_cut : state.stderr_cut) = true;
    if (!state.capture_overflowed.exchange(true) &&
        state.capture_overflow == CaptureOverflow::Cancel) {
      // Output past the cap cancels the command.
      state.cancel_requested = true;
      state.cancel_notify.notify_or_keep();
    }
  }
  if (kept > 0) {
    state.output_arrived.notify_waiters();
  }
}

asio::awaitable<void> copy_pipe(std::shared_ptr<SessionState> state,
                                std::unique_ptr<asio::posix::stream_descriptor> reader,
                                StreamId stream) {
  char buffer[kReadChunk];
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await reader->async_read_some(asio::buffer(buffer),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec || n == 0) {
      break;
    }
    chunk_arrived(*state, stream, buffer, n);
  }
  reader.reset();
  stream_ended(*state, stream);
}

asio::awaitable<void> copy_terminal(std::shared_ptr<SessionState> state,
                                    std::shared_ptr<Terminal> terminal) {
  char buffer[kReadChunk];
  for (;;) {
    auto n = co_await terminal->read(buffer, sizeof buffer);
    if (!n || *n == 0) {
      break;
    }
    chunk_arrived(*state, StreamId::Stdout, buffer, *n);
  }
  terminal.reset();
  stream_ended(*state, StreamId::Stdout);
}

asio::awaitable<void> feed_input(std::shared_ptr<SessionState> state,
                                 std::optional<std::string> bytes,
                                 bool keep_open) {
  if (bytes) {
    (void)co_await write_command_stdin(state, std::move(*bytes));
  }
  if (!keep_open) {
    (void)co_await close_command_stdin(state);
  }
}

// What spawn hands from the start step to the task step.
struct Started {
  pid_t pid = -1;
  std::optional<Pipe> stdin_pipe;
  Pipe stdout_pipe;
  Pipe stderr_pipe;
  std::shared_ptr<Terminal> terminal;
};

std::expected<Started, ExecError> start_child(const asio::any_io_executor& executor,
                                              const CommandSpec& spec) {
  const std::string& program = spec.argv.front();
  Started started;
  std::optional<TerminalChildSide> child_side;
  if (spec.terminal) {
    auto opened = Terminal::open(executor, spec.terminal->cols, spec.terminal->rows);
    if (!opened) {
      return std::unexpected(std::move(opened.error()));
    }
    started.terminal = std::move(opened->first);
    child_side = std::move(opened->second);
  } else {
    bool wants_stdin = spec.stdin_data.has_value() || spec.keep_stdin_open;
    auto out = make_output_pipe();
    auto err = out ? make_output_pipe() : std::unexpected(out.error());
    std::expected<Pipe, int> in = Pipe{};
    if (wants_stdin && err) {
      in = make_pipe();
    }
    if (!out || !err || !in) {
      int e = !out ? out.error() : !err ? err.error() : in.error();
      return std::unexpected(
          ExecError::from_spawn(std::error_code(e, std::generic_category()), program));
    }
    started.stdout_pipe = std::move(*out);
    started.stderr_pipe = std::move(*err);
    if (wants_stdin) {
      started.stdin_pipe = std::move(*in);
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (child_side) {
    // A new session, then opening the terminal makes it the controlling terminal.
    flags |= POSIX_SPAWN_SETSID;
    posix_spawn_file_actions_addopen(&actions, 0, child_side->path.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
  } else {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
    if (started.stdin_pipe) {
      posix_spawn_file_actions_adddup2(&actions, started.stdin_pipe->read.get(), 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, started.stdout_pipe.write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, started.stderr_pipe.write.get(), 2);
  }
  if (spec.cwd) {
    posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());
  }
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<std::string> argv_texts = spec.argv;
  std::vector<char*> argv = c_strings(argv_texts);
  std::vector<std::string> env_texts = child_environment(spec);
  std::vector<char*> envp = c_strings(env_texts);
  int rc = ::posix_spawnp(&started.pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    struct stat st {};
    if (rc == ENOENT && spec.cwd && ::stat(spec.cwd->c_str(), &st) != 0) {
      // A missing working folder is not a missing program.
      return std::unexpected(
          make_exec_error(ExecErrorCode::Io,
                          fmt::format(fmt::runtime(kSpawnFailedFormat), program,
                                      std::error_code(rc, std::generic_category()).message()))
              .with_program(program));
    }
    return std::unexpected(
        ExecError::from_spawn(std::error_code(rc, std::generic_category()), program));
  }
  if (started.pid <= 0) {
    return std::unexpected(
        make_exec_error(ExecErrorCode::Io, std::string(kNoPidMessage)).with_program(program));
  }
  // The parent keeps no copy of the child's ends.
  if (started.stdin_pipe) {
    started.stdin_pipe->read.reset();
  }
  started.stdout_pipe.write.reset();
  started.stderr_pipe.write.reset();
  return started;
}

}  // namespace

std::expected<CommandSession, ExecError> CommandSession::spawn(
    const asio::any_io_executor& executor,
    CommandSpec spec,
    std::shared_ptr<const ProcessTable> process_table) {
  if (spec.argv.empty() || blank_program(spec.argv.front())) {
    return std::unexpected(make_exec_error(ExecErrorCode::CommandInvalid));
  }
  if (auto part = part_with_nul(spec)) {
    ExecError error = ExecError::from_spawn(std::make_error_code(std::errc::invalid_argument),
                                            spec.argv.front());
    error.detail = fmt::format(fmt::runtime(kNulDetailFormat), *part);
    return std::unexpected(std::move(error));
  }
  ignore_sigpipe_once();
  auto started = start_child(executor, spec);
  if (!started) {
    return std::unexpected(std::move(started.error()));
  }
  // From here the state owns the child: a failure below drops it, which kills and reaps it.
  auto state = std::make_shared<SessionState>(executor, std::move(process_table), started->pid);
  state->capture_limit = spec.capture_limit;
  state->capture_overflow = spec.capture_overflow;
  using Descriptor = asio::posix::stream_descriptor;
  std::unique_ptr<Descriptor> stdin_writer;
  std::unique_ptr<Descriptor> stdout_reader;
  std::unique_ptr<Descriptor> stderr_reader;
  boost::system::error_code ec;
  auto attach = [&](base::UniqueFd& fd, std::unique_ptr<Descriptor>& out) {
    out = std::make_unique<Descriptor>(executor);
    if (!ec) {
      out->assign(fd.get(), ec);
      if (!ec) {
        (void)fd.release();
      }
    }
  };
  if (!started->terminal) {
    attach(started->stdout_pipe.read, stdout_reader);
    attach(started->stderr_pipe.read, stderr_reader);
    if (started->stdin_pipe) {
      attach(started->stdin_pipe->write, stdin_writer);
    }
  }
  if (ec) {
    return std::unexpected(
        make_exec_error(ExecErrorCode::Io, fmt::format(fmt::runtime(kSpawnFailedFormat),
                                                       spec.argv.front(), ec.message()))
            .with_program(spec.argv.front()));
  }
  if (started->terminal) {
    state->terminal = started->terminal;
    state->input = CommandInput(started->terminal);
    state->stdin_open = true;
  } else if (stdin_writer) {
    state->input = CommandInput(std::move(stdin_writer));
    state->stdin_open = true;
  }

  if (!(spec.keep_stdin_open && !spec.stdin_data)) {
    asio::co_spawn(executor, feed_input(state, std::move(spec.stdin_data), spec.keep_stdin_open),
                   asio::detached);
  }
  if (started->terminal) {
    state->stderr_ended = true;  // a terminal has one stream
    asio::co_spawn(executor, copy_terminal(state, started->terminal), asio::detached);
  } else {
    asio::co_spawn(executor, copy_pipe(state, std::move(stdout_reader), StreamId::Stdout),
                   asio::detached);
    asio::co_spawn(executor, copy_pipe(state, std::move(stderr_reader), StreamId::Stderr),
                   asio::detached);
  }
  asio::co_spawn(executor, wait_loop(state), asio::detached);
  return CommandSession(std::move(state));
}

CommandSession::CommandSession(std::shared_ptr<SessionState> state) : state_(std::move(state)) {}

std::uint32_t CommandSession::pid() const {
  return state_->pid;
}

std::int32_t CommandSession::pgid() const {
  return state_->pgid;
}

CommandStatus current_status(const SessionState& state) {
  std::lock_guard lock(state.outcome_mu);
  return state.outcome.value_or(CommandStatus::running());
}

CommandSnapshot take_state_snapshot(const SessionState& state) {
  CommandSnapshot snapshot;
  snapshot.status = current_status(state);
  snapshot.pid = state.pid;
  snapshot.pgid = state.pgid;
  snapshot.stdin_open = state.stdin_open.load();
  snapshot.stdout_truncated = state.stdout_cut.load();
  snapshot.stderr_truncated = state.stderr_cut.load();
  return snapshot;
}

CommandSnapshot take_snapshot(const SessionState& state) {
  CommandSnapshot snapshot;
  snapshot.status = current_status(state);
  snapshot.pid = state.pid;
  snapshot.pgid = state.pgid;
  std::lock_guard out(state.stdout_mu);
  std::lock_guard err(state.stderr_mu);
  snapshot.stdout_data = state.stdout_capture.str();
  snapshot.stderr_data = state.stderr_capture.str();
  snapshot.stdin_open = state.stdin_open.load();
  snapshot.stdout_truncated = state.stdout_cut.load();
  snapshot.stderr_truncated = state.stderr_cut.load();
  return snapshot;
}

CommandSnapshot CommandSession::snapshot() const {
  return take_snapshot(*state_);
}

CommandSnapshot CommandSession::state_snapshot() const {
  return take_state_snapshot(*state_);
}

bool CommandSession::capture_overflowed() const {
  return state_->capture_overflowed.load();
}

bool CommandSession::fully_finished() const {
  {
    std::lock_guard lock(state_->outcome_mu);
    if (!state_->outcome) {
      return false;
    }
  }
  if (!state_->stdout_ended.load() || !state_->stderr_ended.load()) {
    return false;
  }
  if (!process_exec::ensure_signal_capability(*state_)) {
    return true;
  }
  auto observed = observe_group_live(*state_);
  return observed.has_value() && observed->empty();
}

void request_cancel(SessionState& state) {
  state.cancel_requested = true;
  state.cancel_notify.notify_or_keep();
}

void CommandSession::request_cancel() const {
  process_exec::request_cancel(*state_);
}

asio::awaitable<std::optional<CommandSnapshot>> wait_for_terminal_until(
    std::shared_ptr<SessionState> state,
    bool require_streams,
    std::chrono::steady_clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto waiter = std::make_shared<Waiter>(executor);
    state->state_changed.add(waiter);
    bool ended = state->stdout_ended.load() && state->stderr_ended.load();
    // Look at the outcome alone first: copying the buffers on every wake-up would cost a full
    // copy of the output each time.
    const bool running = current_status(*state).is_running();
    if (!running && (!require_streams || ended)) {
      co_return take_snapshot(*state);
    }
    if (!co_await waiter->wait_until(deadline)) {
      co_return std::nullopt;
    }
  }
}

namespace {

asio::awaitable<CommandSnapshot> wait_for_terminal_impl(std::shared_ptr<SessionState> state,
                                                        bool require_streams) {
  auto snapshot = co_await wait_for_terminal_until(state, require_streams,
                                                   std::chrono::steady_clock::time_point::max());
  co_return snapshot ? std::move(*snapshot) : take_snapshot(*state);
}

}  // namespace

asio::awaitable<CommandSnapshot> CommandSession::wait() const {
  return wait_for_terminal_impl(state_, true);
}

asio::awaitable<CommandSnapshot> CommandSession::wait_for_terminal(bool require_streams) const {
  return wait_for_terminal_impl(state_, require_streams);
}

asio::awaitable<std::expected<void, ExecError>> CommandSession::write_stdin(
    std::string bytes) const {
  return write_command_stdin(state_, std::move(bytes));
}

asio::awaitable<std::expected<void, ExecError>> CommandSession::close_stdin() const {
  return close_command_stdin(state_);
}

std::expected<void, ExecError> CommandSession::resize(std::uint16_t cols,
                                                      std::uint16_t rows) const {
  if (!state_->terminal) {
    return std::unexpected(make_exec_error(ExecErrorCode::ResizeUnsupported));
  }
  return state_->terminal->resize(cols, rows);
}

bool CommandSession::signal_owned_group(int signal_number) const {
  return try_signal_inner(*state_, signal_number);
}

bool CommandSession::process_group_alive() const {
  return process_exec::process_group_alive(*state_);
}

bool CommandSession::process_group_released() const {
  return state_->released.load();
}

bool CommandSession::ensure_signal_capability() const {
  return process_exec::ensure_signal_capability(*state_);
}

void CommandSession::revoke_signal_capability() const {
  state_->released = true;
}

}  // namespace process_exec
