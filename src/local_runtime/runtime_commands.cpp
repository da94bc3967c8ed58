// Starting commands and looking them up in the live command table.

#include <chrono>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "base/random.hpp"
#include "base/time.hpp"
#include "local_runtime/hand_env.hpp"
#include "local_runtime/hand_writes/hub.hpp"
#include "local_runtime/runtime.hpp"

namespace local_runtime::runtime {
namespace {

namespace asio = boost::asio;

RuntimeError not_owned_by_client(const std::string& id) {
  return make_runtime_error(RuntimeErrorCode::OperationNotFound,
                            fmt::format(fmt::runtime(kNotOwnedByClientFormat), id));
}

RuntimeError not_owned_by_run(const std::string& id) {
  return make_runtime_error(RuntimeErrorCode::OperationNotFound,
                            fmt::format(fmt::runtime(kNotOwnedByRunFormat), id));
}

// Ends the command window once the process ended and both streams are drained. Holds its own
// session handle.
asio::awaitable<void> end_window_when_done(process_exec::CommandSession session,
                                           std::shared_ptr<hand_writes::WriteGuard> guard) {
  co_await session.wait();
  guard->end(false);
}

}  // namespace

std::expected<CommandView, RuntimeError> LocalRuntime::spawn_command(
    std::vector<std::string> argv,
    std::optional<std::filesystem::path> cwd,
    std::optional<std::string> stdin_text,
    std::optional<std::map<std::string, std::string>> env,
    bool keep_stdin_open,
    std::optional<std::string> owner,
    bool hand,
    std::optional<process_exec::TerminalSize> terminal,
    bool service_capture) {
  std::filesystem::path root;
  {
    std::lock_guard lock(inner_mu_);
    root = inner_.root.root();
  }
  std::filesystem::path dir = cwd ? std::move(*cwd) : std::move(root);
  process_exec::CommandSpec spec;
  if (hand) {
    dir = hand_env::plain_cwd(dir);
    spec.env_remove = hand_env::withheld_names();
    spec.capture_limit = kHandCaptureLimit;
  } else if (service_capture) {
    spec.capture_limit = kServiceCaptureLimit;
    spec.capture_overflow = process_exec::CaptureOverflow::Drop;
  }
  spec.argv = argv;
  spec.cwd = dir;
  spec.env = std::move(env);
  spec.stdin_data = std::move(stdin_text);
  spec.keep_stdin_open = keep_stdin_open;
  spec.terminal = terminal;
  auto session = process_exec::CommandSession::spawn(executor_, std::move(spec));
  if (!session) {
    return std::unexpected(RuntimeError::from_exec(session.error()));
  }
  if (owner) {
    auto guard = std::make_shared<hand_writes::WriteGuard>(hand_writes::begin_command(dir, *owner));
    asio::co_spawn(executor_, end_window_when_done(*session, std::move(guard)), asio::detached);
  }
  std::string id = base::uuid_v4(random_);
  LiveCommand record{
      *session, std::move(argv), std::move(dir), std::move(owner), base::now_ms(clock_), terminal,
      hand};
  CommandView view = CommandView::from_live(id, record, record.session.state_snapshot());
  {
    std::lock_guard lock(inner_mu_);
    inner_.commands.emplace(std::move(id), std::move(record));
  }
  return view;
}

std::expected<CommandView, RuntimeError> LocalRuntime::start_command(
    std::vector<std::string> argv, std::optional<std::filesystem::path> cwd) {
  if (!is_accepting()) {
    return std::unexpected(
        make_runtime_error(RuntimeErrorCode::Paused, std::string(kPausedMessage)));
  }
  // As start_command_with_env with no variables, but under the service's capture bound: a
  // command that writes forever must not grow the service without limit.
  return spawn_command(std::move(argv), std::move(cwd), std::nullopt, std::nullopt, false,
                       std::nullopt, false, std::nullopt, /*service_capture=*/true);
}

std::expected<CommandView, RuntimeError> LocalRuntime::start_command_with_env(
    std::vector<std::string> argv,
    std::optional<std::filesystem::path> cwd,
    const std::map<std::string, std::string>& env) {
  if (!is_accepting()) {
    return std::unexpected(
        make_runtime_error(RuntimeErrorCode::Paused, std::string(kPausedMessage)));
  }
  std::optional<std::map<std::string, std::string>> merged;
  if (!env.empty()) {
    merged = hand_env::utf8_environment();
    for (const auto& [name, value] : env) {
      (*merged)[name] = value;
    }
  }
  return spawn_command(std::move(argv), std::move(cwd), std::nullopt, std::move(merged), false,
                       std::nullopt, false, std::nullopt);
}

std::expected<CommandView, RuntimeError> LocalRuntime::start_command_for_run_io(
    std::vector<std::string> argv,
    std::optional<std::filesystem::path> cwd,
    std::optional<std::string> stdin_text,
    std::optional<std::map<std::string, std::string>> env) {
  return spawn_command(std::move(argv), std::move(cwd), std::move(stdin_text), std::move(env),
                       false, std::nullopt, false, std::nullopt);
}

std::expected<CommandView, RuntimeError> LocalRuntime::start_hand_command(
    std::vector<std::string> argv, std::optional<std::filesystem::path> cwd, std::string owner) {
  return start_hand_command_with_terminal(std::move(argv), std::move(cwd), std::move(owner),
                                          std::nullopt);
}

std::expected<CommandView, RuntimeError> LocalRuntime::start_hand_command_with_terminal(
    std::vector<std::string> argv,
    std::optional<std::filesystem::path> cwd,
    std::string owner,
    std::optional<process_exec::TerminalSize> terminal) {
  return spawn_command(std::move(argv), std::move(cwd), std::nullopt, std::nullopt, true,
                       std::move(owner), true, terminal);
}

std::vector<CommandView> LocalRuntime::list_commands() {
  std::vector<CommandView> out;
  std::lock_guard lock(inner_mu_);
  for (const auto& [id, record] : inner_.commands) {
    out.push_back(CommandView::from_live(id, record, record.session.state_snapshot()));
  }
  std::stable_sort(out.begin(), out.end(), [](const CommandView& a, const CommandView& b) {
    return a.started_unix_ms < b.started_unix_ms;
  });
  return out;
}

std::expected<CommandView, RuntimeError> LocalRuntime::command(const std::string& id) {
  std::lock_guard lock(inner_mu_);
  const auto it = inner_.commands.find(id);
  if (it == inner_.commands.end()) {
    return std::unexpected(not_owned_by_client(id));
  }
  return CommandView::from_live(id, it->second, it->second.session.state_snapshot());
}

std::expected<LiveCommand, RuntimeError> LocalRuntime::live_clone(const std::string& id) {
  std::lock_guard lock(inner_mu_);
  const auto it = inner_.commands.find(id);
  if (it == inner_.commands.end()) {
    return std::unexpected(not_owned_by_client(id));
  }
  return clone_live(it->second);
}

std::expected<void, RuntimeError> LocalRuntime::command_owned_by(const std::string& id,
                                                                 std::string_view owner) {
  std::lock_guard lock(inner_mu_);
  const auto it = inner_.commands.find(id);
  if (it == inner_.commands.end()) {
    return std::unexpected(not_owned_by_client(id));
  }
  const LiveCommand& record = it->second;
  if (!record.hand || !record.owner || *record.owner != owner) {
    return std::unexpected(not_owned_by_run(id));
  }
  return {};
}

std::expected<LiveCommand, RuntimeError> LocalRuntime::live_hand(const std::string& id,
                                                                 std::string_view owner) {
  if (auto owned = command_owned_by(id, owner); !owned) {
    return std::unexpected(std::move(owned.error()));
  }
  return live_clone(id);
}

std::vector<HandCommandInventoryEntry> LocalRuntime::hand_command_inventory() {
  std::vector<HandCommandInventoryEntry> out;
  std::lock_guard lock(inner_mu_);
  for (const auto& [id, record] : inner_.commands) {
    if (record.hand) {
      out.push_back(
          HandCommandInventoryEntry{id, record.started_unix_ms, record.session.fully_finished()});
    }
  }
  return out;
}

}  // namespace local_runtime::runtime
