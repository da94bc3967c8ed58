#include "local_gateway/satellite/brain_hand/cli/serve.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include "base/clock.hpp"
#include "base/js/number.hpp"
#include "base/js/string.hpp"
#include "base/js/utf8.hpp"
#include "base/js/value.hpp"
#include "local_gateway/satellite/brain_hand/homes.hpp"
#include "local_gateway/satellite/brain_hand/presence.hpp"
#include "local_gateway/satellite/brain_hand/serve/config.hpp"
#include "local_gateway/satellite/brain_hand/serve/host.hpp"
#include "local_gateway/satellite/brain_hand/serve/pool.hpp"
#include "local_gateway/satellite/brain_hand/serve/presence.hpp"
#include "local_gateway/satellite/brain_hand/serve/timing.hpp"
#include "local_gateway/satellite/brain_hand/serve/transport_ports.hpp"
#include "local_gateway/satellite/brain_hand/serve/transport_run.hpp"

namespace local_gateway::satellite::brain_hand::cli::serve {
namespace {

namespace fs = std::filesystem;
namespace host = brain_hand::serve::host;
namespace transport = brain_hand::serve::transport;
namespace pool = brain_hand::serve::pool;
namespace timing = brain_hand::serve::timing;
namespace config = brain_hand::serve::config;
using base::js::JsValue;

std::string join(std::string_view a, std::string_view b) {
  std::string out(a);
  if (out.empty() || out.back() != '/') {
    out += '/';
  }
  out += b;
  return out;
}

// The session as an HTTP header value: a string of tab and visible ASCII (no lone surrogate).
bool printable_session(const JsValue* session) {
  const std::string* text = session == nullptr ? nullptr : session->get_if<std::string>();
  if (text == nullptr || base::js::reserved_for_lone_surrogate(*text)) {
    return false;
  }
  return std::all_of(text->begin(), text->end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

// A configuration member as the serve model takes it: only when truthy.
std::optional<JsValue> truthy_member(const JsValue& config, std::string_view name) {
  const JsValue* value = config.prop(name);
  if (value == nullptr || !value->truthy()) {
    return std::nullopt;
  }
  return *value;
}

// The serve a stop signal drains: a stop flag for the loop and what the drain waits for.
struct Running {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable stopped;
  std::function<void()> drain;  // guarded by mutex
};

std::mutex running_mutex;
std::shared_ptr<Running> running;  // guarded by running_mutex

// The services a serve handle of this verb runs on, stopped in reverse order on destruction.
struct Services {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
      boost::asio::make_work_guard(io)};
  std::thread io_thread{[this] { io.run(); }};
  std::shared_ptr<boost::asio::thread_pool> serves;
  std::shared_ptr<pool::Pool> calls;
  std::shared_ptr<host::BrainHandServe> handle;

  ~Services() {
    handle.reset();
    if (serves) {
      serves->join();
    }
    work.reset();
    io.stop();
    io_thread.join();
  }
};

HandCli serve_loop(const HandCliEnv& env,
                   Services& services,
                   const Args& args,
                   const std::string& home,
                   const std::string& state_dir,
                   const JsValue& config) {
  host::BrainHandServe& handle = *services.handle;
  const double interval = interval_ms(args);
  if (!(interval <= kMaxTimeoutMs)) {
    return HandCli::unsupported(
        fmt::format(fmt::runtime(kIntervalOverflow), base::js::number_to_string(interval)));
  }
  if (auto gated = handle.gate_active_leases(); !gated) {
    return HandCli::unsupported(gated.error());
  }
  const auto worker_home_var = env.var("ORRERY_WORKER_HOME");
  presence::PairingEnv pairing;
  pairing.default_state_dir = state_dir;
  pairing.presence_dir_override = env.var("ORRERY_HAND_SERVE_PRESENCE_DIR");
  pairing.pairing_state_dir = env.var("ORRERY_HAND_PAIRING_STATE_DIR");
  pairing.allow_unserved = env.var("ORRERY_HAND_PAIRING_ALLOW_UNSERVED_STATE_DIR");
  pairing.home = fs::path(home);
  pairing.own_pid = static_cast<std::uint32_t>(::getpid());
  env.out(fmt::format(fmt::runtime(kBanner), base::js::number_to_string(interval)));

  brain_hand::serve::PresenceFacts facts;
  facts.dir = pairing.presence_dir();
  facts.state_dir = state_dir;
  facts.pid = ::getpid();
  facts.device_id = truthy_member(config, "deviceId");
  facts.tenant_id = truthy_member(config, "tenantId");
  if (const JsValue* cloud = config.prop("cloud")) {
    facts.cloud = *cloud;
  }
  if (worker_home_var && !worker_home_var->empty()) {
    facts.worker_home = *worker_home_var;
  }
  const base::Clock& clock = base::system_clock();
  auto presence = brain_hand::serve::HandServePresence::publish(
      std::move(facts), clock, [&env](std::string_view line) { env.err(line); });
  double last_refresh = env.clock();

  auto state = std::make_shared<Running>();
  {
    std::lock_guard lock(running_mutex);
    running = state;
  }
  std::optional<std::string> refused;
  while (!state->stop.load()) {
    auto gated = handle.gate_active_leases();
    if (!gated) {
      refused = gated.error();
      break;
    }
    const brain_hand::serve::SchedulerTick tick = handle.tick();
    if (!tick.deferred.empty()) {
      env.out(fmt::format(fmt::runtime(kServesWaiting), tick.in_flight, tick.limit,
                          tick.deferred.size()));
    }
    const pool::PoolState calls = services.calls->state();
    if (calls.queued > 0) {
      env.out(fmt::format(fmt::runtime(kCallsWaiting), calls.running, services.calls->capacity(),
                          calls.queued));
    }
    if (env.clock() - last_refresh >= kPresenceRefreshMs) {
      presence->refresh();
      last_refresh = env.clock();
    }
    std::unique_lock lock(state->mutex);
    state->stopped.wait_for(lock, std::chrono::duration<double, std::milli>(interval),
                            [&state] { return state->stop.load(); });
  }
  // Hand-off: no new rounds; the serves already started and the executing calls finish first.
  handle.disarm();
  if (services.serves) {
    services.serves->wait();
  }
  services.calls->idle();
  presence->retire();
  {
    std::lock_guard lock(running_mutex);
    if (running == state) {
      running.reset();
    }
  }
  if (refused) {
    return HandCli::stopped(*refused);
  }
  return HandCli::exit(0);
}

HandCli serve_once(const HandCliEnv& env, host::BrainHandServe& handle) {
  host::OnceRound round;
  std::vector<JsValue> leases;
  if (auto gated = handle.gate_active_leases()) {
    leases = std::move(gated->owned);
  } else {
    return HandCli::unsupported(gated.error());
  }
  round.capacity = handle.scheduler().limit();
  std::set<std::string> seen;
  std::vector<std::pair<std::shared_ptr<host::TickShared>, std::thread>> started;
  for (const JsValue& lease : leases) {
    const JsValue* raw = lease.prop("leaseId");
    const std::string id = raw != nullptr && raw->truthy() ? raw->to_js_string() : std::string();
    if (id.empty()) {
      continue;
    }
    if (!seen.insert(id).second) {
      round.skipped.push_back(id);
      continue;
    }
    if (started.size() >= round.capacity) {
      round.deferred.push_back(id);
      continue;
    }
    auto shared = std::make_shared<host::TickShared>();
    std::thread task([&handle, lease, shared] { handle.serve_lease(lease, true, shared); });
    started.emplace_back(std::move(shared), std::move(task));
  }
  round.started = started.size();
  round.leases = started.size();
  for (auto& [shared, task] : started) {
    task.join();
    round.served += shared->answered.load();
  }
  round.in_flight = handle.scheduler().in_flight();
  if (round.served > 0) {
    env.out(fmt::format(fmt::runtime(kServedLine), round.served, round.leases));
  }
  env.out(round.to_json());
  return HandCli::exit(0);
}

}  // namespace

HandCli serve(const Args& args, const HandCliEnv& env) {
  auto home = env.home();
  if (!home) {
    return HandCli::unsupported(home.error());
  }
  auto context = ctx(env);
  if (!context) {
    return HandCli::unsupported(context.error());
  }
  if (!context->config) {
    return HandCli::unsupported(context->config.error());
  }
  const JsValue& config = *context->config;
  if (auto refused = require_conf(config, env)) {
    return *refused;
  }
  const auto once_flag = args.flag("once");
  const bool once = once_flag.has_value() && !once_flag->has_value();
  if (!printable_session(config.prop("session"))) {
    return HandCli::unsupported(std::string(kSessionNotAscii));
  }
  std::string worker_home;
  if (auto value = env.var("ORRERY_WORKER_HOME"); value && !value->empty()) {
    worker_home = *value;
  } else {
    worker_home = join(*home, ".orrery-worker");
  }
  std::optional<std::string> node_id;
  auto resolved = homes::resolve_orrery_client_node_id_for_brain_hand_reason(config);
  if (const std::string* id = std::get_if<std::string>(&resolved)) {
    node_id = *id;
  }
  config::ServeCfg cfg = config::ServeCfg::from_document(worker_home, config, node_id);
  cfg.device_id = truthy_member(config, "deviceId");
  cfg.tenant_id = truthy_member(config, "tenantId");

  auto services = std::make_unique<Services>();
  const config::ServeSettings settings = config::read_settings(config::process_env);
  const auto concurrency =
      static_cast<std::size_t>(std::max(1.0, settings.serve_concurrency));
  services->serves = std::make_shared<boost::asio::thread_pool>(concurrency);
  const config::LogSink err_sink = [&env](std::string_view line) { env.err(line); };
  services->calls = pool::Pool::make(static_cast<std::size_t>(settings.call_concurrency),
                                     pool::log_report(err_sink));
  host::HostDeps deps;
  deps.io = services->io.get_executor();
  deps.spawn = [serves = services->serves](std::function<void()> task) {
    boost::asio::post(*serves, std::move(task));
  };
  auto live = std::make_shared<transport::LivePorts>();
  live->io = deps.io;
  live->blocking = std::make_shared<boost::asio::thread_pool>(std::max<std::size_t>(2, concurrency));
  live->pool = services->calls;
  live->monotonic = std::make_shared<timing::SystemMonotonicClock>();
  live->run_tool = [](const transport::RoundCtx& round, const JsValue& call) {
    return transport::run_call(round, call, false);
  };
  deps.live_ports = live;
  deps.homes = [dir = fs::path(*home)] {
    std::vector<brain_hand::serve::HomeIdentity> out;
    for (homes::HomeIdentity& h : homes::list_hand_serve_home_identities(dir)) {
      out.push_back({std::move(h.home), std::move(h.credential), std::move(h.cloud),
                     std::move(h.device_id), std::move(h.worker_node_id), std::move(h.session),
                     std::move(h.worker_service_token), std::move(h.tenant_id),
                     std::move(h.device_signing_state_dir)});
    }
    return out;
  };
  services->handle = host::BrainHandServe::live(context->state_dir, std::move(cfg), std::move(deps));
  services->handle->set_info([&env](std::string_view line) { env.out(line); });

  if (once) {
    return serve_once(env, *services->handle);
  }
  return serve_loop(env, *services, args, *home, context->state_dir, config);
}

void drain_running() {
  std::shared_ptr<Running> state;
  {
    std::lock_guard lock(running_mutex);
    state = running;
  }
  if (!state) {
    return;
  }
  {
    std::lock_guard lock(state->mutex);
    state->stop.store(true);
  }
  state->stopped.notify_all();
  // The loop clears the registration once its hand-off is done.
  for (;;) {
    {
      std::lock_guard lock(running_mutex);
      if (running != state) {
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace local_gateway::satellite::brain_hand::cli::serve
