#include "orrery_client/worker/provider_run.hpp"

#include <signal.h>

#include <chrono>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ai_provider_adapters/acp/session/grok_acp_session.hpp"
#include "base/text.hpp"
#include "orrery_client/worker/dag_node.hpp"
#include "orrery_client/worker/lane_reader.hpp"
#include "orrery_client/worker/packet.hpp"
#include "orrery_client/worker/run_dir.hpp"

// g++ 12 mistakes the allocator of inlined Asio coroutine frames for a mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orrery_client::worker {

namespace asio = boost::asio;
using Result = std::expected<TurnOutcome, std::string>;

namespace {

asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

provider::SpawnObserver make_spawn_observer(std::shared_ptr<ProcessRecord> record,
                                            std::shared_ptr<std::atomic<std::uint32_t>> seen) {
  return [record = std::move(record), seen = std::move(seen)](std::optional<std::uint32_t> pid) {
    if (!pid) {
      return;
    }
    seen->store(*pid);
    if (!record) {
      return;
    }
    {
      std::lock_guard lock(record->mutex);
      if (record->pid) {
        return;
      }
    }
    auto tree = std::make_shared<tree::ProcessTree>(*pid);
    tree->observe();
    std::lock_guard lock(record->mutex);
    record->pid = *pid;
    record->first_snapshot = tree->instances();
    record->tree = std::move(tree);
  };
}

provider::UpdateObserver make_update_observer(std::shared_ptr<activity::SharedActivityLog> log) {
  return [log = std::move(log)](const nlohmann::json& update) {
    if (!log) {
      return;
    }
    std::lock_guard lock(log->mutex);
    if (auto event = dag_node::executor_event_acp(update)) {
      log->log.record_executor_event(std::move(*event));
    }
    if (auto activity = activity::acp_update_activity(update)) {
      log->log.flush_text();
      log->log.stamp_activity();
      log->log.enqueue(std::move(*activity));
    }
  };
}

std::function<void(const std::string&)> make_chunk_sink(
    std::shared_ptr<activity::SharedActivityLog> log) {
  return [log = std::move(log)](const std::string& chunk) {
    if (!log || chunk.empty()) {
      return;
    }
    std::lock_guard lock(log->mutex);
    log->log.push_text(chunk);
  };
}

// Ends when the flag is raised (true) while the launch runs. Kills the agent group it knows of,
// so that an abandoned launch cannot keep waiting on a live agent.
asio::awaitable<bool> watch_launch(std::shared_ptr<std::atomic<bool>> cancel,
                                   std::shared_ptr<std::atomic<std::uint32_t>> seen,
                                   std::chrono::milliseconds tick) {
  for (;;) {
    co_await pause(tick);
    if (cancel && cancel->load()) {
      if (const auto pid = seen->load(); pid != 0) {
        claude_lane::signal_group(pid, true);
      }
      co_return true;
    }
  }
}

// Ends once the flag has been seen raised for the escalation time; the agent is killed then so
// that the turn it abandons ends as well.
asio::awaitable<bool> watch_prompt(std::shared_ptr<std::atomic<bool>> cancel,
                                   provider::ProviderSession& session,
                                   const LaneSettings& settings) {
  std::optional<Clock::time_point> first_seen;
  for (;;) {
    co_await pause(settings.waits.lane_tick);
    if (!cancel || !cancel->load()) {
      continue;
    }
    const auto now = Clock::now();
    if (!first_seen) {
      first_seen = now;
    } else if (now - *first_seen >= settings.waits.escalation) {
      if (const auto pid = session.pid(); pid != 0) {
        claude_lane::signal_group(pid, true);
      }
      co_return true;
    }
  }
}

asio::awaitable<Result> run_session(ProviderRunInputs& inputs,
                                    const std::filesystem::path& run_dir,
                                    const HandServer& hand,
                                    const provider::SpawnObserver& spawn_observer,
                                    std::shared_ptr<std::atomic<std::uint32_t>> seen) {
  using namespace asio::experimental::awaitable_operators;
  provider::LaunchSettings launch_settings{inputs.settings.self, inputs.settings.waits,
                                           inputs.codex_launcher};
  const auto executor = co_await asio::this_coro::executor;
  // Named values only: g++ 12 mishandles temporaries in a co_await expression.
  provider::UpdateObserver update_observer = make_update_observer(inputs.activity);
  auto chunk_sink = make_chunk_sink(inputs.activity);
  auto raced =
      co_await (provider::launch(executor, inputs.provider, inputs.model, hand, run_dir,
                                 spawn_observer, std::move(update_observer), launch_settings) ||
                watch_launch(inputs.cancel, seen, inputs.settings.launch_watch_tick));
  if (raced.index() == 1) {
    co_return Result(std::unexpect, std::string(kCancelledDuringStartup));
  }
  auto launched = std::move(std::get<0>(raced));
  if (!launched) {
    co_return Result(std::unexpect, std::string(kLaunchFailedPrefix) + launched.error());
  }
  provider::ProviderSession session = std::move(*launched);
  if (inputs.cancel && inputs.cancel->load()) {
    co_await session.kill();
    co_return Result(std::unexpect, std::string(kCancelledDuringStartup));
  }
  auto turned =
      co_await (provider::prompt(session, inputs.prompt, inputs.cancel, std::move(chunk_sink)) ||
                watch_prompt(inputs.cancel, session, inputs.settings));
  Result result;
  if (turned.index() == 1) {
    result = Result(std::unexpect, std::string(kProviderNotStopped));
  } else {
    auto turn = std::move(std::get<0>(turned));
    const bool cancelled = inputs.cancel && inputs.cancel->load();
    if (cancelled) {
      result = Result(std::unexpect, turn ? std::string(kAnswerDiscarded)
                                          : std::string(kCancelledTurnPrefix) + turn.error());
    } else if (!turn) {
      result = Result(std::unexpect, std::move(turn.error()));
    } else {
      std::string answer{base::trim_ascii(turn->answer)};
      if (answer.empty()) {
        result = Result(std::unexpect, std::string(kEmptyResponse));
      } else {
        result = TurnOutcome{std::move(answer), turn->model};
      }
    }
  }
  co_await session.kill();
  co_return result;
}

}  // namespace

asio::awaitable<Result> run_provider(ProviderRunInputs inputs) {
  std::filesystem::path self;
  if (inputs.settings.self) {
    self = *inputs.settings.self;
  } else {
    std::error_code error;
    self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
      co_return Result(std::unexpect, error.message());
    }
    inputs.settings.self = self;
  }
  const std::filesystem::path dir = run_dir(inputs.worker_home, inputs.instruction_id);
  auto seen = std::make_shared<std::atomic<std::uint32_t>>(0);
  const provider::SpawnObserver spawn_observer = make_spawn_observer(inputs.process, seen);
  if (inputs.cancel && inputs.cancel->load()) {
    co_return Result(std::unexpect, std::string(kCancelledBeforeLaunch));
  }
  HandServer hand;
  const auto* relay = std::get_if<RelayRuntime>(&inputs.dezi);
  if (relay == nullptr) {
    hand = local_hand_server(self, std::get<HandAuthority>(inputs.dezi), dir, inputs.instruction_id,
                             inputs.hand_extra_args, inputs.fixed_action_offer_json);
  } else if (inputs.provider.family == provider::ProviderFamily::Claude && !inputs.codex_lane) {
    // The Claude lane builds its own relay configuration.
  } else if (!inputs.codex_lane) {
    co_return Result(std::unexpect, std::string(kRelayLanesOnly));
  } else {
    auto entry = relay_hand_server(relay->dir);
    if (!entry) {
      co_return Result(std::unexpect, std::string(kAuthorityRefusedPrefix) + entry.error());
    }
    hand = std::move(*entry);
  }
  if (inputs.codex_lane) {
    if (inputs.codex_lane->kind == CodexLane::Kind::Exec) {
      co_return co_await detail::run_codex_exec(inputs, dir, hand, spawn_observer);
    }
    co_return co_await detail::run_codex_app_server(inputs, spawn_observer);
  }
  if (inputs.provider.family == provider::ProviderFamily::Claude) {
    auto observation = inputs.observation ? inputs.observation
                                          : std::make_shared<claude_lane::LockedObservation>();
    claude_lane::HandSource source = hand;
    if (relay != nullptr) {
      source = relay->dir;
    }
    auto answer = co_await claude_lane::run(
        inputs.lane_options, inputs.provider, inputs.model, dir, inputs.prompt, observation,
        [&spawn_observer](std::uint32_t pid) { spawn_observer(pid); }, inputs.cancel, source,
        inputs.settings);
    if (!answer) {
      co_return Result(std::unexpect, std::move(answer.error()));
    }
    co_return TurnOutcome{std::move(answer->answer), std::move(answer->model)};
  }
  co_return co_await run_session(inputs, dir, hand, spawn_observer, seen);
}

std::expected<LaunchModel, std::string> launch_model(const nlohmann::json& packet,
                                                     const provider::BoundProvider& bound,
                                                     const std::filesystem::path& home,
                                                     const receipt::StrictLane& strict_lane) {
  if (strict_lane) {
    auto strict = strict_lane(packet, bound, home);
    if (!strict) {
      return std::unexpected(std::move(strict.error()));
    }
    if (*strict) {
      LaunchModel chosen{(*strict)->requested_transport_id, std::move(**strict)};
      return chosen;
    }
  }
  auto requested = packet::packet_model(packet, bound.family == provider::ProviderFamily::Api);
  if (!requested) {
    return std::unexpected(std::move(requested.error()));
  }
  return LaunchModel{requested->value_or(bound.model), std::nullopt};
}

}  // namespace orrery_client::worker
