// The tick loop: Worker Home lifecycle, readiness gate, presence, top-up; heartbeat failures
// and the credential rotation; and the three ways out of the loop.

#include <algorithm>
#include <cctype>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "base/fsio.hpp"
#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "base/js/uri.hpp"
#include "base/text.hpp"
#include "diagnostic_redact/redact.hpp"
#include "local_gateway/account.hpp"
#include "orrery_cli/conf/conf.hpp"
#include "orrery_cli/http/http.hpp"
#include "orrery_client/worker_daemon/daemon/daemon.hpp"
#include "orrery_client/worker_daemon/daemon/ports.hpp"
#include "orrery_client/worker_daemon/daemon/run.hpp"
#include "orrery_client/worker_daemon/daemon/ticker.hpp"
#include "orrery_client/worker_daemon/lifecycle/values.hpp"
#include "orrery_client/worker_daemon/states.hpp"

namespace orrery_client::worker_daemon::daemon {

namespace {

using base::js::JsObject;
using base::js::JsValue;

constexpr std::string_view kPemKeyHeader = "-----begin";
constexpr std::size_t kRefreshErrorUnits = 200;

void print_line(const std::string& line) {
  fmt::print(stderr, "{}\n", line);
  std::fflush(stderr);
}

std::string lower(std::string_view text) {
  return base::ascii_lower(text);
}

// Whether a serialized text holds credential material: a worker-service or owner-session token
// prefix (any case), or the header line of a PEM private key.
bool leaks_secret(std::string_view text) {
  const std::string lowered = lower(text);
  if (lowered.find(lower(local_gateway::account::kWorkerServiceTokenPrefix)) != std::string::npos ||
      lowered.find(diagnostic_redact::kRuntimeSessionTokenPrefix) != std::string::npos) {
    return true;
  }
  const auto pem = lowered.find(kPemKeyHeader);
  return pem != std::string::npos && lowered.find("private key-----", pem) != std::string::npos;
}

std::string trimmed_cloud(std::string_view cloud) {
  std::string out(cloud);
  while (out.ends_with('/')) {
    out.pop_back();
  }
  return out;
}

// Sleeps one slice at a time until `until` or until the daemon must stop.
void wait_until(const Daemon& daemon,
                std::chrono::steady_clock::time_point until,
                std::chrono::milliseconds slice) {
  while (!daemon.stopping()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) {
      return;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(slice, until - now));
  }
}

// Waits until the three background flags are clear; false when a stop signal came first.
bool wait_background(const Daemon& daemon, std::chrono::milliseconds look) {
  while (daemon.recovery_running.load(std::memory_order_acquire) ||
         daemon.settlement_drain_running.load(std::memory_order_acquire) ||
         daemon.api_health_running.load(std::memory_order_acquire)) {
    if (shutdown_flag().load(std::memory_order_acquire)) {
      return false;
    }
    std::this_thread::sleep_for(look);
  }
  return true;
}

class TickRunner {
public:
  TickRunner(Ticker& ticker, Daemon& daemon) : ticker_(ticker), daemon_(daemon) {}

  // One tick; a hand-back reason or nothing.
  std::optional<std::string> tick() {
    if (auto reason = home_lifecycle()) {
      return reason;
    }
    const bool pre_authority = pre_authority_();
    if (!pre_authority && daemon_.provider_connection) {
      const GateOutcome gate = daemon_.ports.ensure_provider_ready(daemon_);
      if (gate.kind == GateOutcome::Kind::HandBack) {
        return gate.reason;
      }
      if (gate.kind == GateOutcome::Kind::Stop) {
        daemon_.stop_requested.store(true, std::memory_order_release);
        return std::nullopt;
      }
    }
    if (shutdown_flag().load(std::memory_order_acquire)) {
      return std::nullopt;
    }
    const JsValue config = daemon_.conf();
    auto auth = resolve_auth(daemon_, config);
    if (!auth) {
      return auth.error();
    }
    PresenceOutcome presence = ticker_.presence(config, *auth);
    if (auto* back = std::get_if<PresenceHandBack>(&presence)) {
      return back->reason;
    }
    if (auto* failure = std::get_if<orrery_cli::http::HttpError>(&presence)) {
      return heartbeat_failure(*failure);
    }
    if (shutdown_flag().load(std::memory_order_acquire) || daemon_.handing_back() ||
        daemon_.stop_requested.load(std::memory_order_acquire) || pre_authority) {
      return std::nullopt;
    }
    return ticker_.top_up_lanes(std::move(*auth));
  }

private:
  bool pre_authority_() const {
    const JsValue* flag = daemon_.snapshot_member("enablePreAuthority");
    const bool* b = flag != nullptr ? flag->get_if<bool>() : nullptr;
    return b != nullptr && *b;
  }

  std::optional<std::string> home_lifecycle() {
    const auto home_var = daemon_.env.var("HOME");
    const std::optional<std::string_view> parent =
        home_var ? std::optional<std::string_view>(*home_var) : std::nullopt;
    if (!base::fsio::is_worker_home(JsValue(daemon_.home), parent)) {
      return std::nullopt;
    }
    auto reloaded = daemon_.ports.reload_home_lifecycle(daemon_, daemon_.lifecycle());
    if (!reloaded) {
      return reloaded.error();
    }
    daemon_.set_lifecycle(std::move(*reloaded));
    return std::nullopt;
  }

  std::optional<std::string> heartbeat_failure(const orrery_cli::http::HttpError& failure) {
    if (shutdown_flag().load(std::memory_order_acquire)) {
      return std::nullopt;
    }
    const std::string body = lower(failure.body);
    if (failure.status == 401 && (body.find(kInvalidCredential) != std::string::npos ||
                                  body.find(kLocalAuthorization) != std::string::npos)) {
      return rotate();
    }
    auto provider_failure = states::Failure::error(
        failure.message,
        failure.status ? std::optional(static_cast<std::uint16_t>(*failure.status)) : std::nullopt,
        std::nullopt);
    if (failure.retry_after_ms) {
      provider_failure.retry_after_ms = JsValue(*failure.retry_after_ms);
    }
    const FailureAnswer answer = daemon_.ports.handle_provider_failure(daemon_, provider_failure);
    if (answer.hand_back) {
      return answer.hand_back;
    }
    if (answer.print) {
      print_line(fmt::format("[worker] {}", *answer.print));
    }
    return std::nullopt;
  }

  std::optional<std::string> rotate() {
    print_line(std::string(kRotating));
    const JsValue config = daemon_.conf();
    auto auth = resolve_auth(daemon_, config);
    if (!auth) {
      return auth.error();
    }
    if (!auth->worker_service) {
      return std::nullopt;
    }
    auto binding = local_gateway::account::load_enable_bootstrap_binding(daemon_.home);
    if (!binding) {
      return refresh_failure(binding.error());
    }
    if (!*binding) {
      return std::nullopt;
    }
    auto refreshed = refresh(config, **binding);
    if (!refreshed) {
      return refresh_failure(refreshed.error());
    }
    ticker_.refresh_failures = 0;
    return std::nullopt;
  }

  // Steps 4 to 8 of the rotation; the failure text of a refresh failure.
  std::expected<void, std::string> refresh(const JsValue& config,
                                           const local_gateway::account::Binding& binding) {
    const std::string url = fmt::format("{}/api/worker-nodes/{}/service-credential/refresh",
                                        trimmed_cloud(daemon_.cloud),
                                        base::js::encode_uri_component(binding.worker_resource_id));
    JsObject body;
    const JsValue* device = config.prop("deviceId");
    body.set("deviceId", device != nullptr && device->truthy() ? *device : JsValue(nullptr));
    const JsValue body_value(std::move(body));
    auto answer = orrery_cli::http::post_json(url, body_value, binding.worker_service_token);
    if (!answer) {
      std::optional<std::string> session;
      if (const JsValue* s = config.prop("session"); s != nullptr && s->truthy()) {
        session = s->to_js_string();
      } else {
        session = daemon_.env.var_non_empty(kSessionVariable);
      }
      if (session) {
        answer = orrery_cli::http::post_json(url, body_value, session);
      }
    }
    if (!answer) {
      // The error words of a refused refresh are the Cloud's; they never carry the bearer.
      return std::unexpected(answer.error().display());
    }
    const JsValue* token = answer->prop("token");
    if (token == nullptr || !token->truthy()) {
      token = answer->prop("workerServiceToken");
    }
    const std::string fresh =
        token != nullptr && token->truthy() ? token->to_js_string() : std::string();
    if (fresh.size() <= 4 ||
        !fresh.starts_with(local_gateway::account::kWorkerServiceTokenPrefix)) {
      return std::unexpected(std::string(kNotExact));
    }
    const JsValue* epoch = answer->prop("epoch");
    const JsValue* expires = answer->prop("expiresAtMs");
    JsObject report;
    report.set("refreshed", true);
    report.set("workerResourceId", binding.worker_resource_id);
    report.set("epoch", epoch != nullptr ? *epoch : JsValue(nullptr));
    report.set("expiresAtMs", expires != nullptr ? *expires : JsValue(nullptr));
    if (leaks_secret(base::js::stringify(JsValue(std::move(report))))) {
      return std::unexpected(std::string(kLeaked));
    }
    auto stamp = lifecycle::iso_from_ms(daemon_.now_ms());
    if (!stamp) {
      return std::unexpected(stamp.error().display());
    }
    auto persisted = local_gateway::account::persist_enable_bootstrap_binding(
        daemon_.home, {binding.worker_resource_id, fresh}, *stamp);
    if (!persisted) {
      return std::unexpected(persisted.error());
    }
    auto reread = local_gateway::account::load_enable_bootstrap_binding(daemon_.home);
    // The configuration is read again for the write: a file that does not load is left as it
    // is rather than replaced by the empty stand-in (the binding already holds the token).
    auto stored = orrery_cli::conf::load_conf_dir(daemon_.home);
    if (reread && *reread && stored && stored->is<JsObject>()) {
      stored->get_if<JsObject>()->set("workerServiceToken", (*reread)->worker_service_token);
      orrery_cli::Env home_env = daemon_.env;
      home_env.set_var(orrery_cli::kWorkerHomeVariable, daemon_.home);
      if (auto saved = orrery_cli::conf::save_conf(home_env, *stored); !saved) {
        return std::unexpected(saved.error());
      }
    }
    print_line(fmt::format(fmt::runtime(kRefreshed),
                           epoch != nullptr && epoch->truthy() ? epoch->to_js_string() : "?"));
    return {};
  }

  std::optional<std::string> refresh_failure(std::string_view error) {
    ++ticker_.refresh_failures;
    std::string cut = base::js::js_slice_utf16(error, kRefreshErrorUnits);
    if (ticker_.refresh_failures < kRefreshAttempts) {
      print_line(fmt::format(fmt::runtime(kRefreshFailed), ticker_.refresh_failures,
                             kRefreshAttempts, cut));
      return std::nullopt;
    }
    print_line(fmt::format(fmt::runtime(kRefreshDenied), ticker_.refresh_failures, cut));
    auto auth = resolve_auth(daemon_, daemon_.conf());
    daemon_.ports.post_disabled_lifecycle(daemon_, auth ? *auth : Auth{},
                                          fmt::format(fmt::runtime(kRefreshDeniedReport), cut),
                                          kOffline);
    exit_failure_flag().store(true, std::memory_order_release);
    daemon_.stop_requested.store(true, std::memory_order_release);
    return std::nullopt;
  }

  Ticker& ticker_;
  Daemon& daemon_;
};

// The signalled stop: the offline report, the lanes joined, at most the limit's wait for the
// report; 1 with EXIT_FAILURE, else 0.
int finish(Daemon& daemon, const StopWaits& waits) {
  JsObject body;
  body.set("status", kOffline);
  std::optional<std::string> bearer;
  if (auto auth = resolve_auth(daemon, daemon.conf())) {
    bearer = auth->bearer();
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The report thread may outlive the wait (the process is about to exit); it owns its copies.
  std::thread report([url = heartbeat_url(daemon.cloud, daemon.node_id),
                      body = JsValue(std::move(body)), bearer, done] {
    (void)orrery_cli::http::post_json(url, body, bearer);
    done->store(true, std::memory_order_release);
  });
  daemon.join_lanes();
  const auto deadline = std::chrono::steady_clock::now() + waits.offline_limit;
  while (!done->load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(waits.offline_look);
  }
  if (done->load(std::memory_order_acquire)) {
    report.join();
  } else {
    report.detach();
  }
  return exit_failure_flag().load(std::memory_order_acquire) ? 1 : 0;
}

}  // namespace

std::string heartbeat_url(std::string_view cloud, std::string_view node_id) {
  return fmt::format("{}/api/worker-nodes/{}/heartbeat", cloud, node_id);
}

int run_loop(Ticker& ticker, const StopWaits& waits) {
  Daemon& daemon = *ticker.daemon;
  TickRunner runner(ticker, daemon);
  while (!shutdown_flag().load(std::memory_order_acquire)) {
    if (daemon.handing_back() || daemon.stop_requested.load(std::memory_order_acquire)) {
      break;
    }
    const auto started = std::chrono::steady_clock::now();
    if (auto reason = runner.tick()) {
      daemon.hand_back(std::move(*reason));
      break;
    }
    wait_until(daemon, started + ticker.period, ticker.poll_slice);
  }
  if (shutdown_flag().load(std::memory_order_acquire)) {
    return finish(daemon, waits);
  }
  daemon.join_lanes();
  if (daemon.stop_requested.load(std::memory_order_acquire) && !daemon.handing_back()) {
    (void)wait_background(daemon, waits.flag_look);
    return 1;
  }
  if (!wait_background(daemon, waits.flag_look)) {
    return finish(daemon, waits);
  }
  print_line(hand_back_line(daemon.hand_back_reason()));
  return 1;
}

}  // namespace orrery_client::worker_daemon::daemon
