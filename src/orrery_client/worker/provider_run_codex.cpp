// The Codex lanes of the provider run: one "codex exec" run streaming JSON events, or an
// app-server process driven over its pipes; both in their own process group.

#include <signal.h>

#include <algorithm>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "ai_provider_adapters/acp/session/plan.hpp"
#include "base/utf8_lossy.hpp"
#include "orrery_client/worker/codex_exec.hpp"
#include "orrery_client/worker/lane_reader.hpp"
#include "orrery_client/worker/provider_run.hpp"
#include "process_exec/piped_child.hpp"

// g++ 12 mistakes the allocator of inlined Asio coroutine frames for a mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orrery_client::worker::detail {

namespace asio = boost::asio;
using Result = std::expected<TurnOutcome, std::string>;

namespace {

bool falsy(const nlohmann::json& value) {
  if (value.is_null() || value.is_discarded()) {
    return true;
  }
  if (value.is_boolean()) {
    return !value.get<bool>();
  }
  if (value.is_number()) {
    const double number = value.get<double>();
    return number != number || number == 0;
  }
  if (value.is_string()) {
    return value.get_ref<const std::string&>().empty();
  }
  return false;
}

std::string cancelled_text(Clock::time_point first_seen, const LaneSettings& settings) {
  return std::string(Clock::now() - first_seen >= settings.waits.escalation ? kProviderNotStopped
                                                                            : kCodexGroupStopped);
}

std::string system_reason(const process_exec::ExecError& error) {
  return error.source ? error.source->message() : error.message;
}

// Watches the flag while the app-server conversation runs; ends (abandoning the drive) after
// the escalation, or at once when the process id is unknown.
asio::awaitable<void> watch_app_server(std::shared_ptr<std::atomic<bool>> cancel,
                                       process_exec::PipedChild& child,
                                       std::uint32_t pid,
                                       const LaneSettings& settings,
                                       std::optional<Clock::time_point>& first_seen) {
  for (;;) {
    asio::steady_timer timer(co_await asio::this_coro::executor, settings.waits.lane_tick);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!cancel || !cancel->load()) {
      continue;
    }
    const auto now = Clock::now();
    if (pid == 0) {
      first_seen = first_seen.value_or(now);
      co_return;
    }
    if (!first_seen) {
      first_seen = now;
      stop_group(child, pid, SIGTERM);
    } else if (now - *first_seen >= settings.waits.escalation) {
      stop_group(child, pid, SIGKILL);
      co_return;
    }
  }
}

}  // namespace

asio::awaitable<Result> run_codex_exec(const ProviderRunInputs& inputs,
                                       const std::filesystem::path& run_dir,
                                       const HandServer& hand,
                                       const provider::SpawnObserver& spawn_observer) {
  const LaneSettings& settings = inputs.settings;
  std::error_code made;
  std::filesystem::create_directories(run_dir, made);
  if (made) {
    co_return Result(std::unexpect, fmt::format(fmt::runtime(provider::kCreateRunDirFormat),
                                                run_dir.string(), made.message()));
  }
  codex_exec::ExecPlan plan =
      codex_exec::plan_args(inputs.provider, inputs.model, inputs.prompt, hand);
  std::vector<std::string> argv{
      ai_provider_adapters::acp::session::display_path(inputs.provider.executable)};
  argv.insert(argv.end(), plan.args.begin(), plan.args.end());
  auto wrapped = provider::grouped_argv(argv, settings.self);
  if (!wrapped) {
    co_return Result(std::unexpect, std::move(wrapped.error()));
  }
  process_exec::PipedSpec spec{*wrapped, run_dir,
                               codex_exec::child_env(inputs.provider.executable)};
  const auto executor = co_await asio::this_coro::executor;
  auto spawned = process_exec::spawn_piped(executor, spec);
  if (!spawned) {
    co_return Result(std::unexpect,
                     fmt::format("{} could not start: {}", codex_exec::kExecutorLabel,
                                 system_reason(spawned.error())));
  }
  process_exec::PipedChild child = std::move(*spawned);
  const auto spawned_at = Clock::now();
  const std::uint32_t pid = child.pid().value_or(0);
  spawn_observer(child.pid());
  std::shared_ptr<asio::posix::stream_descriptor> in(child.take_stdin().release());
  if (plan.stdin_text && in) {
    asio::co_spawn(executor, write_stdin(in, std::move(*plan.stdin_text)), asio::detached);
  } else if (in) {
    boost::system::error_code ignored;
    in->close(ignored);
  }
  auto tail =
      std::make_shared<StderrTail>(codex_exec::kStderrTailBytes, codex_exec::kStderrTailBytes);
  std::shared_ptr<asio::posix::stream_descriptor> err(child.take_stderr().release());
  asio::co_spawn(executor, read_stderr(err, tail, nullptr), asio::detached);
  std::shared_ptr<asio::posix::stream_descriptor> out(child.take_stdout().release());
  if (!out) {
    co_return Result(std::unexpect, std::string(codex_exec::kStdoutNotCaptured));
  }

  codex_exec::Stream stream;
  codex_exec::CodexReceipt receipt;
  std::optional<std::string> stream_error;
  std::optional<Clock::time_point> cancel_seen;
  std::optional<Clock::time_point> exit_seen;
  LaneReader reader(out);
  auto next_tick = Clock::now() + settings.waits.lane_tick;
  for (;;) {
    LaneReader::Event event = co_await reader.next(next_tick);
    if (event.kind == LaneReader::Kind::Line) {
      const std::string line = base::utf8_lossy::decode(event.line);
      std::lock_guard lock(inputs.activity->mutex);
      inputs.activity->log.stamp_activity();
      auto rows = stream.line(line);
      if (!rows) {
        stream_error = stream_error.value_or(rows.error());
        continue;
      }
      for (const auto& row : *rows) {
        codex_exec::report(row, inputs.activity->log);
      }
      continue;
    }
    if (event.kind == LaneReader::Kind::End) {
      break;
    }
    next_tick = Clock::now() + settings.waits.lane_tick;
    const auto now = Clock::now();
    if (pid != 0 && inputs.cancel && inputs.cancel->load()) {
      if (!cancel_seen) {
        cancel_seen = now;
        stop_group(child, pid, SIGTERM);
      } else if (now - *cancel_seen >= settings.waits.escalation) {
        stop_group(child, pid, SIGKILL);
        break;
      }
    }
    if (!exit_seen && child.exited()) {
      exit_seen = now;
    }
    if (exit_seen && now - *exit_seen >= settings.after_exit) {
      break;
    }
  }
  if (!co_await wait_exit(child, settings.exit_wait)) {
    stop_group(child, pid, SIGKILL);
    (void)co_await wait_exit(child, settings.kill_wait);
  }
  // No helper of the agent outlives the lane, even one that kept its output open.
  reclaim_group(pid);
  boost::system::error_code ignored;
  out->close(ignored);
  co_await wait_done(*tail, settings.stderr_wait);
  if (err) {
    err->close(ignored);
  }
  if (inputs.codex_cells) {
    const auto end = exit_seen ? std::min(*exit_seen, Clock::now()) : Clock::now();
    std::lock_guard lock(inputs.codex_cells->mutex);
    if (!inputs.codex_cells->duration_ms) {
      inputs.codex_cells->duration_ms =
          std::chrono::duration<double, std::milli>(end - spawned_at).count();
    }
    if (stream.final_record() && !inputs.codex_cells->final_record) {
      inputs.codex_cells->final_record = stream.final_record();
    }
  }
  receipt.set_model(stream.model());
  if (std::string left = receipt.flush(); !left.empty()) {
    tail->push(left);
  }
  if (inputs.cancel && inputs.cancel->load()) {
    co_return Result(std::unexpect, cancelled_text(cancel_seen.value_or(Clock::now()), settings));
  }
  if (stream_error) {
    co_return Result(std::unexpect, std::move(*stream_error));
  }
  const std::string stderr_tail = tail->take();
  const auto label = codex_exec::exit_label(child.wait_status());
  if (!label) {
    co_return Result(std::unexpect, codex_exec::exit_error("null", stderr_tail));
  }
  if (*label != "0") {
    co_return Result(std::unexpect, codex_exec::exit_error(*label, stderr_tail));
  }
  if (!stream.answer()) {
    co_return Result(std::unexpect, codex_exec::empty_error(stderr_tail));
  }
  co_return TurnOutcome{*stream.answer(), receipt.reported_model()};
}

asio::awaitable<Result> run_codex_app_server(const ProviderRunInputs& inputs,
                                             const provider::SpawnObserver& spawn_observer) {
  const LaneSettings& settings = inputs.settings;
  const CodexLane& lane = *inputs.codex_lane;
  if (lane.request.control && falsy(lane.request.recorded_thread)) {
    co_return Result(std::unexpect,
                     fmt::format(fmt::runtime(kControlNeedsThreadFormat), *lane.request.control));
  }
  std::error_code made;
  std::filesystem::create_directories(lane.app_server_dir, made);
  std::filesystem::permissions(lane.app_server_dir, std::filesystem::perms::owner_all, made);
  auto wrapped = provider::grouped_argv(
      {ai_provider_adapters::acp::session::display_path(inputs.provider.executable), "app-server"},
      settings.self);
  if (!wrapped) {
    co_return Result(std::unexpect, std::move(wrapped.error()));
  }
  auto env = codex_exec::child_env(inputs.provider.executable);
  env.insert_or_assign(std::string(kNoBrowser), "1");
  process_exec::PipedSpec spec{*wrapped, lane.app_server_dir, std::move(env)};
  auto spawned = process_exec::spawn_piped(co_await asio::this_coro::executor, spec);
  if (!spawned) {
    co_return Result(std::unexpect,
                     fmt::format(fmt::runtime(kCodexSpawnFormat), inputs.provider.executable,
                                 system_reason(spawned.error())));
  }
  process_exec::PipedChild child = std::move(*spawned);
  const std::uint32_t pid = child.pid().value_or(0);
  spawn_observer(child.pid());
  auto pipes = codex_app_server::pipes(child);
  if (!pipes) {
    stop_group(child, pid, SIGKILL);
    co_return Result(std::unexpect, std::move(pipes.error()));
  }
  if (!inputs.app_server) {
    stop_group(child, pid, SIGKILL);
    (void)co_await wait_exit(child, settings.kill_wait);
    co_return Result(std::unexpect, std::string(provider::kCodexSessionUnavailable));
  }
  using namespace asio::experimental::awaitable_operators;
  std::optional<Clock::time_point> cancel_seen;
  auto raced = co_await (
      inputs.app_server->run(*pipes, inputs.provider, inputs.model, inputs.prompt, lane.request) ||
      watch_app_server(inputs.cancel, child, pid, settings, cancel_seen));
  if (pid != 0) {
    stop_group(child, pid, SIGKILL);
  }
  (void)co_await wait_exit(child, settings.kill_wait);
  reclaim_group(pid);
  if (cancel_seen) {
    co_return Result(std::unexpect, cancelled_text(*cancel_seen, settings));
  }
  auto drive = std::move(std::get<0>(raced));
  if (!drive) {
    co_return Result(std::unexpect, std::move(drive.error().text));
  }
  if (inputs.receipt) {
    std::lock_guard lock(inputs.receipt->mutex);
    inputs.receipt->value = drive->receipt;
    inputs.receipt->source = drive->source.value_or(std::string(kCodexCliSource));
  }
  co_return TurnOutcome{std::move(drive->answer), std::move(drive->model)};
}

}  // namespace orrery_client::worker::detail
