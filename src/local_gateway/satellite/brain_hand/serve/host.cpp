#include "local_gateway/satellite/brain_hand/serve/host.hpp"

// g++ 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "base/js/uri.hpp"
#include "base/js/utf8.hpp"
#include "local_gateway/satellite/brain_hand/serve/transport_delivery.hpp"
#include "local_gateway/satellite/brain_hand/serve/transport_ports.hpp"
#include "local_gateway/satellite/brain_hand/serve/transport_run.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "local_gateway/satellite/cloud.hpp"
#include "local_gateway/satellite/host.hpp"

namespace local_gateway::satellite::brain_hand::serve::host {

namespace {

namespace asio = boost::asio;
namespace lease_store = local_gateway::satellite::brain_hand::store;
using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;

const JsValue* field(const JsValue& value, std::string_view key) {
  const JsObject* object = value.get_if<JsObject>();
  return object == nullptr ? nullptr : object->get(key);
}

bool present(const JsValue* v) {
  return v != nullptr && !v->is<base::js::JsUndefined>();
}

bool usable_seq(const JsValue* v) {
  return present(v) && !v->is<std::nullptr_t>();
}

std::string lease_id_text(const JsValue& lease) {
  const JsValue* id = field(lease, "leaseId");
  return present(id) ? base::js::without_lone_surrogates(id->to_js_string()) : std::string();
}

bool safe_integer(const JsValue* v) {
  const double* n = v == nullptr ? nullptr : v->get_if<double>();
  return n != nullptr && std::isfinite(*n) && std::floor(*n) == *n &&
         std::fabs(*n) <= 9007199254740991.0;
}

}  // namespace

BrainHandServe::BrainHandServe(HostDeps deps)
    : deps_(std::move(deps)),
      claims_(std::make_shared<transport::ClaimState>()),
      scheduler_(deps_.serve_concurrency, deps_.spawn) {}

std::shared_ptr<BrainHandServe> BrainHandServe::live(std::filesystem::path state_dir,
                                                     config::ServeCfg cfg,
                                                     HostDeps deps) {
  deps.env = config::ServeEnv::live(std::move(state_dir), [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  });
  deps.cfg = std::move(cfg);
  const config::ServeSettings settings = config::read_settings(config::process_env);
  deps.serve_concurrency = static_cast<std::size_t>(settings.serve_concurrency);
  deps.claim_admission_ms = settings.claim_admission_ms;
  deps.exec_drain_ms = settings.exec_drain_ms;
  deps.relay = std::make_shared<relay::Relay>(base::system_clock());
  if (deps.live_ports && deps.live_ports->clock_instance_id.empty()) {
    // Given ports time their executions under this process's instance id.
    auto named = std::make_shared<transport::LivePorts>(*deps.live_ports);
    named->clock_instance_id = deps.env.instance_id;
    deps.live_ports = std::move(named);
  }
  if (!deps.live_ports) {
    // The round services of this process: one execution pool whose job messages go to the serve
    // log, blocking threads for the executions themselves, the boot's monotonic clock under this
    // process's instance id. Tools wait for their runtimes (not_started until they exist).
    auto live = std::make_shared<transport::LivePorts>();
    live->io = deps.io;
    live->blocking = std::make_shared<asio::thread_pool>(
        std::max<std::size_t>(2, deps.serve_concurrency));
    live->pool = pool::Pool::make(pool::kDefaultCapacity, pool::log_report(deps.env.log));
    live->monotonic = std::make_shared<timing::SystemMonotonicClock>();
    live->clock_instance_id = deps.env.instance_id;
    live->run_tool = [](const transport::RoundCtx& ctx, const JsValue& call) {
      return transport::run_call(ctx, call, false);
    };
    deps.live_ports = std::move(live);
  }
  return std::make_shared<BrainHandServe>(std::move(deps));
}

BrainHandServe::~BrainHandServe() {
  disarm();
}

void BrainHandServe::log(std::string_view line) const {
  if (deps_.env.log) {
    deps_.env.log(line);
  }
}

void BrainHandServe::info(std::string_view line) const {
  config::LogSink sink;
  {
    std::lock_guard lock(settable_mutex_);
    sink = info_once_;
  }
  if (sink) {
    sink(line);
  } else if (deps_.info) {
    deps_.info(line);
  } else {
    log(line);
  }
}

std::size_t BrainHandServe::refusal_count() const {
  std::lock_guard lock(refusals_mutex_);
  return refusals_.size();
}

void BrainHandServe::gate_log(const std::string& lease_id, const std::string& reason) {
  {
    std::lock_guard lock(gated_mutex_);
    auto [it, inserted] = gated_.try_emplace(lease_id, reason);
    if (!inserted && it->second == reason) {
      return;
    }
    it->second = reason;
  }
  log(fmt::format(fmt::runtime(text::kLeftToJs), lease_id, reason));
}

void BrainHandServe::release_owner(const std::string& lease_id) {
  std::lock_guard lock(owners_mutex_);
  store::release_serve_owner(deps_.env, owners_, lease_id);
}

void BrainHandServe::set_live_session(std::string rotated) {
  std::lock_guard lock(settable_mutex_);
  if (!live_session_) {
    live_session_ = std::move(rotated);
  }
}

config::ServeCfg BrainHandServe::live_cfg() const {
  std::lock_guard lock(settable_mutex_);
  return deps_.cfg.with_live_session(live_session_);
}

void BrainHandServe::set_info(config::LogSink sink) {
  std::lock_guard lock(settable_mutex_);
  if (!info_once_) {
    info_once_ = std::move(sink);
  }
}

// The armed timers: cancelled together; `busy` keeps ticks from overlapping.
struct BrainHandServe::Timers {
  explicit Timers(const asio::any_io_executor& io) : tick(io), presence(io) {}
  asio::steady_timer tick;
  asio::steady_timer presence;
  std::atomic<bool> stopped{false};
  std::atomic<bool> busy{false};
};

namespace {

// Runs `fire` every `period` until the timers stop; the first firing is one period from now.
asio::awaitable<void> repeat(std::shared_ptr<void> keep,
                             asio::steady_timer& timer,
                             const std::atomic<bool>& stopped,
                             std::chrono::steady_clock::duration period,
                             std::function<void()> fire) {
  while (!stopped.load()) {
    timer.expires_after(period);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec || stopped.load()) {
      break;
    }
    fire();
  }
  (void)keep;
}

}  // namespace

void BrainHandServe::arm() {
  auto timers = std::make_shared<Timers>(deps_.io);
  timers_ = timers;
  std::weak_ptr<BrainHandServe> self = weak_from_this();
  asio::co_spawn(deps_.io,
                 repeat(timers, timers->presence, timers->stopped, kPresencePeriod,
                        [self] {
                          auto serve = self.lock();
                          if (serve && serve->deps_.refresh_presence) {
                            serve->deps_.refresh_presence();
                          }
                        }),
                 asio::detached);
  asio::co_spawn(deps_.io,
                 repeat(timers, timers->tick, timers->stopped, kTickPeriod,
                        [self, weak_timers = std::weak_ptr<Timers>(timers)] {
                          auto serve = self.lock();
                          auto t = weak_timers.lock();
                          if (!serve || !t || !serve->enabled()) {
                            return;
                          }
                          if (t->busy.exchange(true)) {
                            return;  // the previous tick still runs
                          }
                          serve->deps_.spawn([self, weak_timers] {
                            if (auto s = self.lock()) {
                              s->tick();
                            }
                            if (auto timers = weak_timers.lock()) {
                              timers->busy.store(false);
                            }
                          });
                        }),
                 asio::detached);
}

void BrainHandServe::disarm() {
  if (auto timers = timers_) {
    timers->stopped.store(true);
    asio::post(deps_.io, [timers] {
      timers->tick.cancel();
      timers->presence.cancel();
    });
  }
}

void BrainHandServe::quiesce(std::string reason) {
  if (quiesced_.exchange(true)) {
    return;
  }
  enabled_.store(false);
  disarm();
  if (deps_.retire_presence) {
    deps_.retire_presence();
  }
  if (deps_.drain) {
    const double ms = std::max(deps_.exec_drain_ms, 0.0);
    // Timer semantics: 1 to 2147483647 ms as given, anything else 1 ms.
    const double wait = ms >= 1 && ms <= 2147483647.0 ? ms : 1;
    const std::size_t executing = deps_.drain(wait);
    if (executing > 0) {
      log(fmt::format(fmt::runtime(text::kStillExecuting), executing,
                      base::js::js_number_string(deps_.exec_drain_ms)));
    }
  }
  log(fmt::format(fmt::runtime(text::kQuiesced),
                  reason.empty() ? std::string(kGateUnrecoverable) : reason));
}

SchedulerTick BrainHandServe::idle_tick() const {
  return SchedulerTick{0, {}, {}, scheduler_.in_flight(), scheduler_.limit()};
}

std::vector<SignerCandidate> BrainHandServe::signer_candidates(
    const std::vector<HomeIdentity>& homes) const {
  const auto or_undefined = [](const std::optional<JsValue>& v) {
    return v ? *v : JsValue(base::js::kUndefined);
  };
  const auto text_or_undefined = [](const std::optional<std::string>& v) {
    return v ? JsValue(*v) : JsValue(base::js::kUndefined);
  };
  std::vector<SignerCandidate> out;
  out.push_back(SignerCandidate{or_undefined(deps_.cfg.device_id),
                                or_undefined(deps_.cfg.tenant_id), or_undefined(deps_.cfg.cloud),
                                text_or_undefined(deps_.cfg.signing_state_dir),
                                JsValue(deps_.cfg.home)});
  for (const HomeIdentity& home : homes) {
    out.push_back(SignerCandidate{text_or_undefined(home.device_id),
                                  text_or_undefined(home.tenant_id), text_or_undefined(home.cloud),
                                  text_or_undefined(home.signing_state_dir), JsValue(home.home)});
  }
  return out;
}

std::expected<ActiveLeases, std::string> BrainHandServe::gate_active_leases() {
  auto listed = lease_store::list_local_leases(deps_.env.state_dir, "hand");
  if (!listed) {
    const js::PairFail& fail = listed.error();
    if (fail.kind == js::PairFail::Kind::Unsupported) {
      return std::unexpected(fmt::format(fmt::runtime(text::kStoreReason), fail.unsupported));
    }
    return std::unexpected(fail.text());
  }
  ActiveLeases active;
  active.owned = own_leases(*listed);
  if (!active.owned.empty() && deps_.homes) {
    active.homes = deps_.homes();
  }
  const std::vector<SignerCandidate> candidates = signer_candidates(active.homes);
  for (const JsValue& lease : active.owned) {
    const JsValue* raw = field(lease, "leaseId");
    std::string id;
    if (raw != nullptr && raw->truthy()) {
      const std::string* text = raw->get_if<std::string>();
      if (text == nullptr) {
        return std::unexpected(std::string(kLeaseIdNotString));
      }
      if (base::js::reserved_for_lone_surrogate(*text)) {
        return std::unexpected(std::string(kLeaseIdUnreadable));
      }
      id = *text;
    }
    if (auto reason = lease_gate(lease, deps_.env.state_dir, deps_.outside_readable)) {
      return std::unexpected(fmt::format(fmt::runtime(kLeaseReason), id, *reason));
    }
    if (deps_.signer) {
      if (auto error = deps_.signer(lease, candidates)) {
        return std::unexpected(fmt::format(fmt::runtime(kSigningRoot), id, *error));
      }
    }
    active.admitted.push_back(std::move(id));
  }
  return active;
}

std::string OnceRound::to_json() const {
  const auto strings = [](const std::vector<std::string>& list) {
    JsArray out;
    for (const std::string& s : list) {
      out.emplace_back(s);
    }
    return JsValue(std::move(out));
  };
  JsObject o;
  o.set("served", JsValue(served));
  o.set("leases", JsValue(leases));
  o.set("started", JsValue(started));
  o.set("skipped", strings(skipped));
  o.set("deferred", strings(deferred));
  o.set("inFlight", JsValue(in_flight));
  o.set("capacity", JsValue(capacity));
  return base::js::stringify(JsValue(std::move(o)));
}

std::vector<JsValue> BrainHandServe::own_leases(const std::vector<JsValue>& leases) {
  std::vector<JsValue> owned;
  const config::ServeCfg cfg = live_cfg();
  for (const JsValue& lease : leases) {
    auto scope = config::lease_outside_serve_scope(lease, cfg);
    if (!scope) {
      owned.push_back(lease);
      continue;
    }
    const std::string id = lease_id_text(lease);
    const std::string reason = fmt::format(fmt::runtime(text::kControlPlane), *scope);
    {
      std::lock_guard lock(gated_mutex_);
      auto [it, inserted] = gated_.try_emplace(id, reason);
      if (!inserted && it->second == reason) {
        continue;
      }
      it->second = reason;
    }
    log(fmt::format(fmt::runtime(text::kOtherControlPlane), id, reason));
  }
  return owned;
}

SchedulerTick BrainHandServe::tick(const std::shared_ptr<YieldCollector>& collector) {
  auto listed = lease_store::list_local_leases(deps_.env.state_dir, "hand");
  if (!listed) {
    const js::PairFail& fail = listed.error();
    if (fail.kind == js::PairFail::Kind::Unsupported) {
      gate_log("*", fmt::format(fmt::runtime(text::kStoreReason), fail.unsupported));
    } else {
      log(fmt::format(fmt::runtime(text::kStoreUnreadable), fail.text()));
    }
    return idle_tick();
  }
  std::vector<JsValue> owned = own_leases(*listed);
  for (const JsValue& lease : owned) {
    const JsValue* status = field(lease, "status");
    const bool active = status != nullptr && status->is<std::string>() &&
                        *status->get_if<std::string>() == lease_store::kStatusActive;
    const JsValue* id = field(lease, "leaseId");
    if (!active && id != nullptr && id->is<std::string>() && deps_.stop_binding) {
      deps_.stop_binding(*id->get_if<std::string>());
    }
  }
  {
    std::lock_guard lock(refusals_mutex_);
    refusals_.retain(owned);
  }
  if (owned.empty()) {
    return idle_tick();
  }
  auto shared = std::make_shared<TickShared>();
  if (deps_.homes) {
    shared->homes = deps_.homes();
  }
  std::weak_ptr<BrainHandServe> self = weak_from_this();
  return scheduler_.run_tick(
      std::move(owned),
      [self, shared](const JsValue& lease, const std::string&,
                     const std::optional<RoundYield>& yield) {
        if (auto serve = self.lock()) {
          serve->serve_lease(lease, false, shared, yield);
        }
      },
      collector);
}

namespace {

// One Worker Home's device lookup in its own Cloud.
asio::awaitable<HomeIdentity> discover_home(HomeIdentity home,
                                            std::optional<std::string> serve_scope,
                                            std::string hostname,
                                            config::LogSink log) {
  if (home.device_id || !home.cloud || !home.session || !home.tenant_id) {
    co_return home;
  }
  const auto home_scope = config::cloud_scope(*home.cloud);
  if (serve_scope && home_scope && *serve_scope != *home_scope) {
    co_return home;
  }
  auto answer = co_await cloud::cloud_json_within(
      cloud::cloud_http_client(), *home.cloud, *home.session, "GET",
      fmt::format(fmt::runtime(text::kDevicesPath),
                  base::js::encode_uri_component(*home.tenant_id)),
      std::nullopt, false, std::chrono::milliseconds(cloud::kNamedTimeout));
  if (!answer) {
    log(fmt::format(fmt::runtime(text::kDeviceLookup), answer.error().message));
    co_return home;
  }
  auto device = config::device_named(*answer, hostname);
  if (!device) {
    log(fmt::format(fmt::runtime(text::kDeviceLookup), device.error()));
    co_return home;
  }
  if (*device) {
    const JsValue* id = (*device)->prop("id");
    if (id != nullptr && id->truthy()) {
      home.device_id = base::js::without_lone_surrogates(id->to_js_string());
    }
  }
  co_return home;
}

}  // namespace

std::vector<HomeIdentity> BrainHandServe::discover_homes(const std::vector<HomeIdentity>& homes) {
  const auto serve_scope = config::cloud_scope_of(deps_.cfg.cloud);
  std::string host;
  if (deps_.hostname) {
    host = deps_.hostname();
  } else if (auto name = satellite::host::hostname()) {
    host = *name;
  }
  const config::LogSink sink = [self = weak_from_this()](std::string_view line) {
    if (auto serve = self.lock()) {
      serve->log(line);
    }
  };
  std::vector<std::future<HomeIdentity>> tasks;
  for (const HomeIdentity& home : homes) {
    tasks.push_back(
        asio::co_spawn(deps_.io, discover_home(home, serve_scope, host, sink), asio::use_future));
  }
  std::vector<HomeIdentity> out;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    try {
      out.push_back(tasks[i].get());
    } catch (...) {
      out.push_back(homes[i]);  // a lookup that did not finish keeps the home as it was
    }
  }
  return out;
}

void BrainHandServe::serve_lease(const JsValue& lease,
                                 bool inline_serve,
                                 std::shared_ptr<TickShared> shared,
                                 std::optional<RoundYield> yield) {
  // Firing more than once is harmless; only the command-line loop's ticks carry a signal.
  const auto fire = [&yield] {
    if (yield) {
      yield->fire();
    }
  };
  const std::string id = lease_id_text(lease);
  const config::ServeEnv& env = deps_.env;
  // 1. Back-off while the Cloud refuses the lease.
  {
    std::lock_guard lock(refusals_mutex_);
    if (refusals_.waiting(id, env.clock_ms())) {
      fire();
      return;
    }
  }
  // 2. Poller.
  if (!shared) {
    shared = std::make_shared<TickShared>();
    if (deps_.homes) {
      shared->homes = deps_.homes();
    }
  }
  std::vector<HomeIdentity> homes = shared->homes;
  const config::ServeCfg cfg = live_cfg();
  auto poller = resolve_hand_serve_poll(lease, cfg, homes);
  if (!poller) {
    // Worker Homes that lack a device id are looked up once per tick.
    fire();
    {
      std::lock_guard lock(shared->discovered_mutex);
      if (!shared->discovered) {
        shared->discovered = discover_homes(shared->homes);
      }
      homes = *shared->discovered;
    }
    poller = resolve_hand_serve_poll(lease, live_cfg(), homes);
  }
  if (!poller) {
    release_owner(id);
    const JsValue* device = field(lease, "handDeviceId");
    log(fmt::format(fmt::runtime(text::kNoPoller), id,
                    present(device) ? base::js::without_lone_surrogates(device->to_js_string())
                                    : std::string("undefined")));
    return;
  }
  // 3. Lease gate.
  if (auto reason = lease_gate(lease, env.state_dir, deps_.outside_readable)) {
    if (deps_.stop_binding) {
      deps_.stop_binding(id);
    }
    release_owner(id);
    gate_log(id, *reason);
    return;
  }
  // 4. Owner process.
  std::expected<store::ServeOwnership, store::StoreErr> owner;
  {
    std::lock_guard lock(owners_mutex_);
    owner = store::hold_serve_owner(env, owners_, id);
  }
  if (!owner) {
    log(fmt::format(fmt::runtime(text::kServeFailure), id, owner.error().message));
    return;
  }
  if (!owner->ours) {
    const std::string owner_text = owner->pid ? fmt::format(" (pid {})", *owner->pid) : "";
    bool changed = false;
    {
      std::lock_guard lock(elsewhere_mutex_);
      auto [it, inserted] = elsewhere_.try_emplace(id, owner_text);
      changed = inserted || it->second != owner_text;
      it->second = owner_text;
    }
    if (changed) {
      info(fmt::format(fmt::runtime(text::kElsewhere), id, owner_text));
    }
    return;
  }
  bool was_elsewhere = false;
  {
    std::lock_guard lock(elsewhere_mutex_);
    was_elsewhere = elsewhere_.erase(id) > 0;
  }
  if (was_elsewhere) {
    log(fmt::format(fmt::runtime(text::kOwnerGone), id));
  }
  // 5. Serve lock: a live holder is waited for, never robbed.
  auto held = store::acquire_serve_lock(env, id, kLockWaitMs, kLockRetryMs, fire);
  if (!held) {
    if (held.error().code != std::optional<std::string>(std::string(store::kHandServeBusy))) {
      log(fmt::format(fmt::runtime(text::kServeFailure), id, held.error().message));
    }
    return;
  }
  // 6. Facts from the stored record, else the listed lease.
  std::optional<JsValue> stored;
  if (auto loaded = lease_store::load_local_lease(env.state_dir, JsValue(id)); loaded && *loaded) {
    stored = **loaded;
  }
  auto ctx = std::make_shared<transport::RoundCtx>();
  ctx->lease_id = id;
  ctx->env = env;
  ctx->poller = *poller;
  ctx->relay = deps_.relay;
  ctx->claims = claims_;
  ctx->signing_state_dir = deps_.cfg.signing_state_dir;
  if (deps_.cfg.device_id) {
    ctx->local_device_id = config::trimmed(deps_.cfg.device_id);
  }
  const JsValue* stored_epoch = stored ? field(*stored, "epoch") : nullptr;
  if (safe_integer(stored_epoch)) {
    ctx->epoch = *stored_epoch;
  } else if (const JsValue* epoch = field(lease, "epoch")) {
    ctx->epoch = *epoch;
  }
  const JsValue* stored_last = stored ? field(*stored, "lastSeq") : nullptr;
  const JsValue* listed_last = field(lease, "lastSeq");
  ctx->last_seq = usable_seq(stored_last)   ? base::js::js_to_number(stored_last)
                  : usable_seq(listed_last) ? base::js::js_to_number(listed_last)
                                            : 0;
  if (const JsValue* caps = field(lease, "capabilities"); caps != nullptr && caps->is<JsArray>()) {
    for (const JsValue& c : *caps->get_if<JsArray>()) {
      if (const std::string* s = c.get_if<std::string>()) {
        ctx->capabilities.push_back(*s);
      }
    }
  }
  if (const JsValue* secret = field(lease, "secret")) {
    ctx->secret = *secret;
  }
  if (deps_.signer) {
    const std::vector<SignerCandidate> candidates = signer_candidates(homes);
    if (auto error = deps_.signer(lease, candidates)) {
      // No round runs: the serve ends as a round that ended normally without a summary.
      std::move(*held).release(env);
      gate_log(id, fmt::format(fmt::runtime(kSigningRootGate), *error));
      bool was_refused = false;
      {
        std::lock_guard lock(refusals_mutex_);
        was_refused = refusals_.answered(id);
      }
      if (was_refused) {
        log(fmt::format(fmt::runtime(text::kAnsweredAgain), id));
      }
      return;
    }
  }
  ctx->budget_ms = deps_.claim_admission_ms;
  if (!inline_serve) {
    ctx->scheduler = scheduler_;
  }
  if (deps_.round_ports) {
    ctx->ports = deps_.round_ports(id);
  }
  // Ports not given by the hook are the live services (delivery at least).
  if (deps_.live_ports) {
    transport::use_live_ports(*ctx, deps_.live_ports);
  } else {
    transport::use_delivery(*ctx);
  }
  if (inline_serve) {
    ctx->ports.dispatch = nullptr;  // an inline serve runs its calls inside the round
  }
  if (yield) {
    ctx->round_yield = [y = *yield] { return y.pass(); };
  }
  // 7. One round, on the I/O executor; this thread waits for it.
  std::expected<transport::Round, transport::RoundError> result =
      std::unexpected(transport::RoundError{std::string("round did not run")});
  try {
    result = asio::co_spawn(deps_.io, transport::hand_serve_tool_calls_once(ctx), asio::use_future)
                 .get();
  } catch (const std::exception& e) {
    result = std::unexpected(transport::RoundError{std::string(e.what())});
  }
  fire();
  std::move(*held).release(env);
  if (result) {
    shared->answered.fetch_add(result->admitted);
  }
  outcome(id, result, inline_serve);
}

void BrainHandServe::outcome(const std::string& id,
                             const std::expected<transport::Round, transport::RoundError>& result,
                             bool inline_serve) {
  const config::ServeEnv& env = deps_.env;
  if (result) {
    bool was_refused = false;
    {
      std::lock_guard lock(refusals_mutex_);
      was_refused = refusals_.answered(id);
    }
    if (was_refused) {
      log(fmt::format(fmt::runtime(text::kAnsweredAgain), id));
    }
    if (result->admitted > 0) {
      info(fmt::format(fmt::runtime(text::kCallCount), inline_serve ? "served" : "admitted",
                       result->admitted, id));
    }
    for (const transport::Skipped& s : result->skipped) {
      if (s.reason == transport::kAlreadyReserved) {
        log(fmt::format(fmt::runtime(text::kReservedEarlier), s.call_id, s.seq.to_js_string(), id));
      }
    }
    return;
  }
  const transport::RoundError& error = result.error();
  const relay::RelayError* relayed = error.relay();
  const std::string code = relayed != nullptr ? relayed->code : std::string();
  if (code == relay::kDeadlineExceeded || code == relay::kUnreachable) {
    return;
  }
  if (code == "lease_revoked" || code == "lease_unknown") {
    if (deps_.stop_binding) {
      deps_.stop_binding(id);
    }
    (void)store::mark_local_lease_revoked(env, id);
    release_owner(id);
    log(fmt::format(fmt::runtime(text::kFenced), id, code));
    return;
  }
  const auto status = relayed != nullptr ? relayed->status : std::nullopt;
  if (status && (*status == 401 || *status == 403 || *status == 404 || *status == 410)) {
    Refusals::Booked booked{};
    {
      std::lock_guard lock(refusals_mutex_);
      booked = refusals_.refused(id, error.message(), env.clock_ms());
    }
    if (booked.changed) {
      log(fmt::format(fmt::runtime(text::kRefused), id, error.message(),
                      static_cast<long long>(booked.every_ms / 1000)));
    }
    return;
  }
  log(fmt::format(fmt::runtime(text::kServeFailure), id, error.message()));
}

}  // namespace local_gateway::satellite::brain_hand::serve::host
