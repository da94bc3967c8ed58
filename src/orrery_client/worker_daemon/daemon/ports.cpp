#include "orrery_client/worker_daemon/daemon/ports.hpp"

#include <fmt/format.h>

#include "base/js/value.hpp"
#include "orrery_cli/http/http.hpp"
#include "orrery_client/worker_daemon/daemon/auth.hpp"
#include "orrery_client/worker_daemon/daemon/daemon.hpp"
#include "orrery_client/worker_daemon/daemon/disabled_provider.hpp"
#include "orrery_client/worker_daemon/daemon/heartbeat_body.hpp"
#include "orrery_client/worker_daemon/daemon/lane.hpp"
#include "orrery_client/worker_daemon/daemon/startup_plan.hpp"
#include "orrery_client/worker_daemon/daemon/ticker.hpp"
#include "orrery_client/worker_daemon/lifecycle/home.hpp"
#include "orrery_client/worker_daemon/lifecycle/lifecycle_error.hpp"
#include "orrery_client/worker_daemon/native_startup.hpp"
#include "orrery_client/worker_daemon/region/region_gate.hpp"
#include "orrery_client/worker_daemon/states.hpp"

namespace orrery_client::worker_daemon::daemon {

std::unique_ptr<StartupPlan> Ports::plan(const orrery_cli::Env& /*env*/,
                                         const orrery_cli::args::Args& /*args*/,
                                         std::string_view /*home*/) {
  return nullptr;
}

Ports::FactsResult Ports::read_facts(const orrery_cli::Env& env) {
  auto read = native_startup::read(env);
  FactsResult out;
  if (read.snapshot) {
    out.snapshot = std::move(read.snapshot);
  } else if (read.message) {
    out.message = std::move(read.message);
  } else {
    out.exit_status = read.exit_status.value_or(1);
  }
  return out;
}

GateOutcome Ports::ensure_provider_ready(Daemon& /*daemon*/) {
  return GateOutcome{GateOutcome::Kind::HandBack, std::string(kReadinessUnavailable)};
}

void Ports::lane_body(Lane& lane) {
  const SettleResult result = lane.settle(UnitOutcome{});
  (void)result;
  lane.daemon->hand_back(std::string(kReadinessUnavailable));
}

std::expected<std::optional<base::js::JsValue>, std::string> Ports::reload_home_lifecycle(
    Daemon& daemon, const std::optional<base::js::JsValue>& current) {
  auto reloaded = lifecycle::reload_home_lifecycle_from_home(daemon.home, daemon.home_env(),
                                                             current ? &*current : nullptr);
  if (!reloaded) {
    return std::unexpected(
        fmt::format("{}{}", lifecycle::kLifecycleLinePrefix, reloaded.error().display()));
  }
  return std::move(*reloaded);
}

std::expected<std::optional<base::js::JsValue>, std::string> Ports::heartbeat_lifecycle(
    Daemon& daemon, std::string_view /*observed_at*/) {
  return daemon.lifecycle();
}

std::optional<base::js::JsValue> Ports::hb_model(Daemon& daemon) {
  return daemon::hb_model(&daemon.snapshot);
}

std::expected<base::js::JsValue, std::string> Ports::usd_readiness(Daemon& /*daemon*/,
                                                                   const Auth& /*auth*/,
                                                                   std::string_view /*at*/) {
  return base::js::JsValue(nullptr);
}

FailureAnswer Ports::handle_provider_failure(Daemon& /*daemon*/, const states::Failure& failure) {
  FailureAnswer answer;
  answer.print = failure.message.value_or(failure.text);
  return answer;
}

void Ports::post_disabled_lifecycle(Daemon& daemon,
                                    const Auth& auth,
                                    std::string_view message,
                                    std::string_view status) {
  const std::optional<base::js::JsValue> prior = daemon.lifecycle();
  daemon::post_disabled_lifecycle(report_facts(daemon), prior ? &*prior : nullptr, message,
                                  auth.bearer(), status);
}

ReportFacts report_facts(Daemon& daemon) {
  ReportFacts facts;
  facts.worker_home = daemon.home;
  facts.home_env = daemon.home_env();
  facts.cloud_base = daemon.cloud;
  facts.node_id = daemon.node_id;
  facts.connection = daemon.provider_connection ? &*daemon.provider_connection : nullptr;
  facts.stored_lifecycle = [&daemon] { return daemon.lifecycle(); };
  facts.clock = &daemon.clock;
  facts.post_heartbeat = [](std::string_view url, const std::optional<std::string>& bearer,
                            const base::js::JsValue& body) {
    (void)orrery_cli::http::post_json(url, body, bearer);
  };
  return facts;
}

void Ports::start_background_unverified_recovery(Daemon& /*daemon*/, std::string_view /*reason*/) {}

RegionStart Ports::start_region_gate(std::string_view cloud,
                                     std::string_view state_dir,
                                     const std::optional<region::RegionHint>& hint) {
  auto started = region::RegionGate::start(cloud, state_dir, hint);
  return RegionStart{std::move(started.gate), std::move(started.error)};
}

}  // namespace orrery_client::worker_daemon::daemon
