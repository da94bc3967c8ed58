#include "orrery_client/worker_daemon/daemon/run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <variant>

#include <fmt/format.h>

#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "base/js/uri.hpp"
#include "base/text.hpp"
#include "orrery_cli/args/args.hpp"
#include "orrery_cli/http/http.hpp"
#include "orrery_client/engine.hpp"
#include "orrery_client/worker_daemon/daemon/daemon.hpp"
#include "orrery_client/worker_daemon/daemon/ports.hpp"
#include "orrery_client/worker_daemon/daemon/startup_plan.hpp"
#include "orrery_client/worker_daemon/daemon/ticker.hpp"
#include "orrery_client/worker_daemon/lifecycle/values.hpp"
#include "orrery_client/worker_daemon/owner/owner.hpp"
#include "orrery_client/worker_daemon/region/region_gate.hpp"
#include "orrery_client/worker_daemon/steps/steps.hpp"

namespace orrery_client::worker_daemon::daemon {

namespace {

using base::js::JsValue;

constexpr int kSignalledDuringPlan = 143;
constexpr int kFactsMessageStatus = 2;

void print_err(const std::string& line) {
  fmt::print(stderr, "{}\n", line);
  std::fflush(stderr);
}

void print_out(const std::string& line) {
  fmt::print("{}\n", line);
  std::fflush(stdout);
}

bool signalled() {
  return shutdown_flag().load(std::memory_order_acquire);
}

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

// The outcome of the plan path: a snapshot (with the plan's region gate), an exit status, or a
// fall-back to the facts path.
struct PlanResult {
  std::optional<JsValue> snapshot;
  std::optional<int> exit_status;
  std::shared_ptr<region::RegionGate> gate;
};

PlanResult run_plan(StartupPlan& plan) {
  auto settled = plan.settle();
  if (auto* exit = std::get_if<PlanExit>(&settled)) {
    return {std::nullopt, exit->status, nullptr};
  }
  if (std::holds_alternative<PlanFallBack>(settled)) {
    return {};
  }
  const auto& done = std::get<PlanSettled>(settled);
  for (const auto& line : done.status_lines) {
    print_out(line);
  }
  print_err(fmt::format(
      fmt::runtime(kShimUnavailable),
      lifecycle::slice_units(plan.control_reason(), 300).value_or(plan.control_reason())));
  print_out(fmt::format(fmt::runtime(kServingLine), done.serving_node, done.serving_home,
                        done.serving_provider));
  if (signalled()) {
    return {std::nullopt, kSignalledDuringPlan, nullptr};
  }
  std::string cloud = plan.cloud();
  while (cloud.ends_with('/')) {
    cloud.pop_back();
  }
  std::optional<JsValue> quota;
  auto answer =
      orrery_cli::http::get_json(fmt::format("{}/api/worker-nodes/{}/resource-quota", cloud,
                                             base::js::encode_uri_component(plan.node_id())),
                                 plan.credential());
  if (!answer) {
    print_err(fmt::format(fmt::runtime(kQuotaUnavailable), answer.error().display()));
  } else if (auto accepted = plan.validate_quota(*answer); !accepted) {
    print_err(fmt::format(fmt::runtime(kQuotaUnavailable), accepted.error()));
  } else {
    quota = std::move(*accepted);
  }
  auto runtime = plan.lane_runtime(quota);
  if (!runtime) {
    print_err(fmt::format(fmt::runtime(kStartupRefused), runtime.error()));
    return {std::nullopt, 1, nullptr};
  }
  if (signalled()) {
    return {std::nullopt, kSignalledDuringPlan, nullptr};
  }
  print_out(*runtime);
  if (quota) {
    if (auto failure = plan.commit_quota(*quota)) {
      print_err(fmt::format(fmt::runtime(kQuotaReceiptFailed), *failure));
    }
  }
  auto snapshot = plan.snapshot();
  if (auto* exit = std::get_if<PlanExit>(&snapshot)) {
    return {std::nullopt, exit->status, nullptr};
  }
  if (std::holds_alternative<PlanFallBack>(snapshot)) {
    return {};
  }
  return {std::get<JsValue>(std::move(snapshot)), std::nullopt, nullptr};
}

std::optional<std::string> chown_steps(const std::string& path, const owner::Owner& adopted) {
  if (::chown(path.c_str(), adopted.uid, adopted.gid) != 0) {
    return fmt::format("{}: {}", path, std::strerror(errno));
  }
  return std::nullopt;
}

}  // namespace

std::string hand_back_line(std::string_view reason) {
  return fmt::format(
      "[worker] the native Worker daemon does not carry this state ({}); {}={} refuses to hand "
      "it to the {}",
      reason, kWorkerEngineVariable, kNativeWorkerEngine, kUpstreamDaemonName);
}

std::chrono::milliseconds tick_period(const std::optional<std::string>& interval) {
  if (!interval) {
    return kDefaultTick;
  }
  const double value = base::js::js_string_to_number(*interval);
  if (!std::isfinite(value) || value < 1 || value > 2147483647.0) {
    return std::chrono::milliseconds(1);
  }
  return std::chrono::milliseconds(static_cast<std::int64_t>(value));
}

std::string bin_name(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  std::string name =
      base::ascii_lower(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name.ends_with(".exe")) {
    name.resize(name.size() - 4);
  }
  return name;
}

void on_signal(int /*signal*/) {
  shutdown_flag().store(true, std::memory_order_release);
}

int run(const orrery_cli::Env& env,
        int launch_code,
        Ports& ports,
        const base::Clock& clock,
        const StopWaits& waits) {
  const orrery_cli::args::Args args = orrery_cli::args::parse_args(env.args);
  std::optional<std::string> mode;
  if (const auto* provider = args.get("provider")) {
    mode = provider->js_string();
  } else {
    mode = env.var_non_empty(kWorkerModeVariable);
  }
  if (mode && !provider_mode(*mode)) {
    print_err(hand_back_line(fmt::format("provider mode {}", *mode)));
    return 1;
  }
  const std::string home = env.conf_dir();
  const auto adopted = owner::owner_to_adopt(home);
  auto steps = steps::steps_dir(home);
  if (!steps) {
    print_err(hand_back_line(fmt::format("no step folder ({})", steps.error())));
    return 1;
  }
  if (adopted) {
    if (auto failure = chown_steps(*steps, *adopted)) {
      print_err(hand_back_line(fmt::format("no step folder ({})", *failure)));
      return 1;
    }
  }
  install_signal_handlers();
  orrery_cli::Env daemon_env = env;
  if (adopted) {
    daemon_env = owner::adopted_env(env, *adopted, home);
    if (auto refusal = owner::adopt(*adopted, home)) {
      print_err(fmt::format(fmt::runtime(kStartupRefused), *refusal));
      return 1;
    }
  }
  std::optional<JsValue> snapshot;
  std::shared_ptr<region::RegionGate> plan_gate;
  if (mode != kModeCodexPersonal) {
    if (auto plan = ports.plan(daemon_env, args, home)) {
      PlanResult planned = run_plan(*plan);
      if (planned.exit_status) {
        return *planned.exit_status;
      }
      snapshot = std::move(planned.snapshot);
      plan_gate = std::move(planned.gate);
    }
  }
  if (!snapshot) {
    Ports::FactsResult facts = ports.read_facts(daemon_env);
    if (facts.exit_status) {
      return *facts.exit_status;
    }
    if (facts.message) {
      print_err(fmt::format("orrery: {}", *facts.message));
      return kFactsMessageStatus;
    }
    snapshot = std::move(facts.snapshot);
  }
  if (signalled()) {
    return 0;
  }
  auto daemon = from_snapshot(std::move(*snapshot), std::move(daemon_env), home, *steps,
                              std::move(plan_gate), ports, clock, launch_code);
  if (!daemon) {
    print_err(hand_back_line(daemon.error()));
    return 1;
  }
  // The API health, login watch, seat upgrade, provider link and seat-call threads belong to
  // services this build does not have; none starts.
  const auto* interval = args.get("interval");
  Ticker ticker(*daemon, tick_period(interval != nullptr ? std::optional(interval->js_string())
                                                         : std::nullopt));
  return run_loop(ticker, waits);
}

}  // namespace orrery_client::worker_daemon::daemon
