// Input, bounded output waits, cancels, confirmed stops, resizes and forgetting of the commands
// of the live table.

#include <utility>

#include <fmt/format.h>

#include "local_runtime/runtime.hpp"

namespace local_runtime::runtime {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kCaptureMiB = kHandCaptureLimit / (1024 * 1024);

bool increment_ready(const process_exec::CommandIncrement& inc, std::chrono::milliseconds wait) {
  return wait.count() == 0 || inc.stdout_start < inc.stdout_pos ||
         inc.stderr_start < inc.stderr_pos ||
         (!inc.status.is_running() && inc.stdout_ended && inc.stderr_ended);
}

}  // namespace

std::expected<void, RuntimeError> confirm_hand_stopped(
    const process_exec::CommandSession& session, const process_exec::CommandSnapshot& snapshot) {
  if (!session.process_group_alive() && !snapshot.status.is_running()) {
    return {};
  }
  return std::unexpected(
      make_runtime_error(RuntimeErrorCode::StopUnconfirmed,
                         fmt::format(fmt::runtime(kStopUnconfirmedFormat), snapshot.pgid)));
}

asio::awaitable<std::expected<CommandOutputView, RuntimeError>> LocalRuntime::write_command_stdin(
    std::string id, std::string owner, std::string bytes, bool close) {
  auto record = live_hand(id, owner);
  if (!record) {
    co_return std::unexpected(std::move(record.error()));
  }
  if (!bytes.empty()) {
    auto written = co_await record->session.write_stdin(std::move(bytes));
    if (!written) {
      co_return std::unexpected(RuntimeError::from_exec(written.error()));
    }
  }
  if (close) {
    auto closed = co_await record->session.close_stdin();
    if (!closed) {
      co_return std::unexpected(RuntimeError::from_exec(closed.error()));
    }
  }
  const auto inc = record->session.increment(0, 0, 0, 0);
  co_return CommandOutputView::from_live(std::move(id), *record, inc);
}

asio::awaitable<std::expected<CommandOutputView, RuntimeError>> LocalRuntime::wait_command_output(
    std::string id,
    std::string owner,
    std::size_t stdout_offset,
    std::size_t stderr_offset,
    std::size_t budget,
    std::chrono::milliseconds wait) {
  co_return co_await wait_command_output_budgeted(std::move(id), std::move(owner), stdout_offset,
                                                  stderr_offset, budget, budget, wait);
}

asio::awaitable<std::expected<CommandOutputView, RuntimeError>>
LocalRuntime::wait_command_output_budgeted(std::string id,
                                           std::string owner,
                                           std::size_t stdout_offset,
                                           std::size_t stderr_offset,
                                           std::size_t stdout_budget,
                                           std::size_t stderr_budget,
                                           std::chrono::milliseconds wait) {
  auto record = live_hand(id, owner);
  if (!record) {
    co_return std::unexpected(std::move(record.error()));
  }
  const process_exec::CommandSession& session = record->session;
  auto inc =
      session.increment_encoded(stdout_offset, stderr_offset, stdout_budget, stderr_budget, false);
  if (!increment_ready(inc, wait)) {
    (void)co_await session.wait_increment(wait, stdout_offset, stderr_offset, stdout_budget,
                                          stderr_budget);
    inc = session.increment_encoded(stdout_offset, stderr_offset, stdout_budget, stderr_budget,
                                    false);
  }
  if (session.capture_overflowed()) {
    const auto snapshot = co_await session.cancel();
    if (auto confirmed = confirm_hand_stopped(session, snapshot); !confirmed) {
      co_return std::unexpected(std::move(confirmed.error()));
    }
    co_return std::unexpected(
        make_runtime_error(RuntimeErrorCode::TooLarge,
                           fmt::format(fmt::runtime(kCaptureExceededFormat), kCaptureMiB)));
  }
  co_return CommandOutputView::from_live(std::move(id), *record, inc);
}

asio::awaitable<std::expected<CommandView, RuntimeError>> LocalRuntime::cancel_command(
    std::string id) {
  auto record = live_clone(id);
  if (!record) {
    co_return std::unexpected(std::move(record.error()));
  }
  const auto snapshot = co_await record->session.cancel();
  co_return CommandView::from_live(std::move(id), *record, snapshot);
}

asio::awaitable<std::expected<CommandView, RuntimeError>> LocalRuntime::stop_hand_command(
    std::string id, std::string owner) {
  auto record = live_hand(id, owner);
  if (!record) {
    co_return std::unexpected(std::move(record.error()));
  }
  const auto snapshot = co_await record->session.cancel();
  if (auto confirmed = confirm_hand_stopped(record->session, snapshot); !confirmed) {
    co_return std::unexpected(std::move(confirmed.error()));
  }
  auto again = live_clone(id);
  if (!again) {
    co_return std::unexpected(std::move(again.error()));
  }
  co_return CommandView::from_live(std::move(id), *again, snapshot);
}

std::expected<void, RuntimeError> LocalRuntime::resize_hand_command(const std::string& id,
                                                                    std::string_view owner,
                                                                    std::uint16_t cols,
                                                                    std::uint16_t rows) {
  std::lock_guard lock(inner_mu_);
  const auto it = inner_.commands.find(id);
  if (it == inner_.commands.end() || !it->second.hand || !it->second.owner ||
      *it->second.owner != owner) {
    return std::unexpected(
        make_runtime_error(RuntimeErrorCode::OperationNotFound,
                           fmt::format(fmt::runtime(kNotOwnedByClientFormat), id)));
  }
  if (auto resized = it->second.session.resize(cols, rows); !resized) {
    return std::unexpected(RuntimeError::from_exec(resized.error()));
  }
  it->second.terminal = process_exec::TerminalSize{cols, rows};
  return {};
}

bool LocalRuntime::forget_finished_hand_command(const std::string& id) {
  std::lock_guard lock(inner_mu_);
  const auto it = inner_.commands.find(id);
  if (it == inner_.commands.end() || !it->second.hand || !it->second.session.fully_finished()) {
    return false;
  }
  inner_.commands.erase(it);
  return true;
}

std::expected<bool, RuntimeError> LocalRuntime::owned_process_group_alive(const std::string& id) {
  auto record = live_clone(id);
  if (!record) {
    return std::unexpected(std::move(record.error()));
  }
  return record->session.process_group_alive();
}

}  // namespace local_runtime::runtime
