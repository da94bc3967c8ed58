// The Claude lane run: one Claude program in its own process group, its stream read to the end
// under the lane's tick, cancellation and idle limit, and its output turned into the answer.

#include <signal.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/safe_file.hpp"
#include "base/text.hpp"
#include "diagnostic_redact/redact.hpp"
#include "orrery_client/worker/claude_lane.hpp"
#include "orrery_client/worker/lane_reader.hpp"
#include "orrery_client/worker/provider.hpp"
#include "process_exec/piped_child.hpp"

// g++ 12 mistakes the allocator of inlined Asio coroutine frames for a mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orrery_client::worker::claude_lane {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kStderrHigh = 16384;
constexpr std::size_t kStderrKeep = 8192;
constexpr std::size_t kTailLimit = 300;

std::string allowed_list() {
  std::string out;
  for (auto id : kAllowedModels) {
    out += out.empty() ? std::string(id) : ", " + std::string(id);
  }
  return out;
}

// What the read loop saw.
struct LoopState {
  bool stdout_seen = false;
  bool idle = false;
  std::optional<Clock::time_point> terminated_at;
  std::optional<Clock::time_point> exited_at;
  std::string stdout_text;
};

}  // namespace

asio::awaitable<std::expected<ClaudeAnswer, std::string>> run(
    const LaneOptions& options,
    const provider::BoundProvider& bound,
    const std::string& model,
    const std::filesystem::path& run_dir,
    const std::string& prompt,
    std::shared_ptr<LockedObservation> observation,
    std::function<void(std::uint32_t pid)> pid_sink,
    std::shared_ptr<std::atomic<bool>> cancel,
    const HandSource& hand,
    const LaneSettings& settings) {
  using Result = std::expected<ClaudeAnswer, std::string>;
  if (!model_allowed(model, options.model_override)) {
    co_return Result(std::unexpect,
                     fmt::format(fmt::runtime(kModelNotAllowedFormat), allowed_list()));
  }
  std::error_code made;
  std::filesystem::create_directories(run_dir, made);
  if (made) {
    co_return Result(std::unexpect, fmt::format(fmt::runtime(provider::kCreateRunDirFormat),
                                                run_dir.string(), made.message()));
  }
  auto config = hand_config(hand);
  if (!config) {
    co_return Result(std::unexpect, std::move(config.error()));
  }
  const std::filesystem::path config_path = run_dir / kMcpConfigFile;
  if (auto written = base::safe_file::replace(config_path, config->text); !written) {
    co_return Result(std::unexpect, fmt::format(fmt::runtime(kWriteMcpConfigFormat),
                                                std::strerror(written.error().os_error)));
  }
  ArgvPlan plan =
      plan_argv(bound.executable, model, bound.effort, config_path, config->allowed_tools, prompt);
  auto argv = provider::grouped_argv(plan.argv, settings.self);
  if (!argv) {
    co_return Result(std::unexpect, std::move(argv.error()));
  }
  process_exec::PipedSpec spec{*argv, run_dir, {}};
  for (auto& [name, value] : minimal_env(bound.executable)) {
    spec.env.insert_or_assign(name, value);
  }
  for (const auto& [name, value] : options.extra_env) {
    spec.env.insert_or_assign(name, value);
  }
  const auto executor = co_await asio::this_coro::executor;
  auto spawned = process_exec::spawn_piped(executor, spec);
  if (!spawned) {
    const std::string reason =
        spawned.error().source ? spawned.error().source->message() : spawned.error().message;
    co_return Result(std::unexpect,
                     fmt::format(fmt::runtime(kCouldNotStartFormat), kExecutorLabel, reason));
  }
  process_exec::PipedChild child = std::move(*spawned);
  const std::uint32_t pid = child.pid().value_or(0);
  if (pid != 0 && pid_sink) {
    pid_sink(pid);
  }
  auto activity = std::make_shared<ActivityClock>();
  std::shared_ptr<asio::posix::stream_descriptor> in(child.take_stdin().release());
  if (plan.stdin_text) {
    asio::co_spawn(executor, write_stdin(in, std::move(*plan.stdin_text)), asio::detached);
  } else if (in) {
    boost::system::error_code ignored;
    in->close(ignored);
  }
  auto tail = std::make_shared<StderrTail>(kStderrHigh, kStderrKeep);
  std::shared_ptr<asio::posix::stream_descriptor> err(child.take_stderr().release());
  asio::co_spawn(executor, read_stderr(err, tail, activity), asio::detached);
  std::shared_ptr<asio::posix::stream_descriptor> out(child.take_stdout().release());
  if (!out) {
    co_return Result(std::unexpect, std::string(kStdoutNotCaptured));
  }

  LaneReader reader(out);
  LoopState state;
  const auto tick = settings.waits.lane_tick;
  auto next_tick = Clock::now() + tick;
  for (;;) {
    const LaneReader::Event event = co_await reader.next(next_tick);
    if (event.kind == LaneReader::Kind::Line) {
      activity->touch();
      state.stdout_seen = true;
      const auto trimmed = base::trim_ascii(event.line);
      if (auto frame = nlohmann::json::parse(trimmed, nullptr, false);
          !frame.is_discarded() && observation) {
        std::lock_guard lock(observation->mutex);
        observe_frame(observation->value, frame);
      }
      state.stdout_text += event.line + "\n";
      continue;
    }
    if (event.kind == LaneReader::Kind::End) {
      break;
    }
    next_tick = Clock::now() + tick;
    if (pid == 0) {
      continue;
    }
    const auto now = Clock::now();
    if (cancel && cancel->load()) {
      if (!state.terminated_at) {
        state.terminated_at = now;
        stop_group(child, pid, SIGTERM);
      } else if (now - *state.terminated_at >= settings.waits.escalation) {
        stop_group(child, pid, SIGKILL);
        break;
      }
    } else if (!state.terminated_at && now - activity->last() >= options.idle_limit) {
      state.idle = true;
      stop_group(child, pid, SIGKILL);
      break;
    }
    if (!state.exited_at && child.exited()) {
      state.exited_at = now;
    }
    if (state.exited_at && now - *state.exited_at >= settings.after_exit) {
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
  const std::string stderr_tail =
      diagnostic_redact::sanitize_diagnostic_text(base::trim_ascii(tail->take()), kTailLimit);

  if (state.idle) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(options.idle_limit).count();
    co_return Result(std::unexpect, fmt::format(fmt::runtime(kIdleFormat), kExecutorLabel, seconds,
                                                state.stdout_seen ? "" : kNeverWrote));
  }
  if (state.terminated_at) {
    const bool late = Clock::now() - *state.terminated_at >= settings.waits.escalation;
    co_return Result(std::unexpect, std::string(late ? kNotStopped : kGroupStopped));
  }
  if (cancel && cancel->load()) {
    co_return Result(std::unexpect, std::string(kGroupStopped));
  }
  const std::optional<int> status = child.wait_status();
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    const std::string code =
        status && WIFEXITED(*status) ? std::to_string(WEXITSTATUS(*status)) : std::string("signal");
    std::string text = fmt::format(fmt::runtime(kFailedFormat), kExecutorLabel, code);
    if (!stderr_tail.empty()) {
      text += ": " + stderr_tail;
    }
    co_return Result(std::unexpect, std::move(text));
  }
  if (base::trim_ascii(state.stdout_text).empty()) {
    co_return Result(std::unexpect,
                     fmt::format(fmt::runtime(kNoStdoutFormat), kExecutorLabel, stderr_tail));
  }
  co_return parse_stream(state.stdout_text);
}

}  // namespace orrery_client::worker::claude_lane
