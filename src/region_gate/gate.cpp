#include "region_gate/gate.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/safe_file.hpp"
#include "region_gate/policy/js_reading.hpp"
#include "region_gate/platform/suspend_clock.hpp"
#include "region_gate/policy/proxy.hpp"
#include "region_gate/sources/http_source.hpp"
#include "region_gate/time.hpp"

namespace region_gate::gate {

namespace {

namespace asio = boost::asio;
using json = nlohmann::json;
using verdict::Observation;
using verdict::SourceOutcome;
using verdict::Verdict;
using verdict::VerdictKind;

// A state file larger than this is not one the gate wrote.
constexpr std::size_t kMaxStateBytes = 1 << 20;

// Creates `dir` and its missing ancestors, each new one private (0700). Blocks.
bool create_private_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) {
    return true;
  }
  const std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir && !create_private_dirs(parent)) {
    return false;
  }
  return ::mkdir(dir.c_str(), S_IRWXU) == 0 || errno == EEXIST;
}

// A member that is a text, as a view; none for any other value.
std::optional<std::string_view> text_member(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return std::nullopt;
  }
  return std::string_view(it->get_ref<const std::string&>());
}

// One source asked once: its outcome, or the timed-out outcome when its deadline passes first
// (the source is then cancelled and its result dropped). An exception counts as a failure.
asio::awaitable<SourceOutcome> lookup_once(
    std::shared_ptr<const egress_source::EgressSource> source,
    egress_source::ObservationContext context) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer deadline(executor, context.timeout);
  auto observe = source->observe(context);
  auto [order, failure, outcome, timer_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, std::move(observe), asio::deferred),
          deadline.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_error;
  if (order[0] != 0) {
    co_return SourceOutcome{SourceOutcome::Timeout{}};
  }
  if (failure) {
    co_return SourceOutcome{SourceOutcome::Failed{}};
  }
  co_return outcome;
}

// Ends the calling coroutine when it has been cancelled, so nothing is recorded from a check
// whose sources were cut short by the cancellation rather than by their own answers.
asio::awaitable<void> throw_if_cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

// Releases the check permit when the check ends, however it ends.
class PermitGuard {
public:
  explicit PermitGuard(CheckPermit& permit) : permit_(permit) {}
  PermitGuard(const PermitGuard&) = delete;
  PermitGuard& operator=(const PermitGuard&) = delete;
  ~PermitGuard() { permit_.release(); }

private:
  CheckPermit& permit_;
};

bool retried_reason(const std::optional<std::string>& reason) {
  return reason == verdict::kLookupTimeout || reason == verdict::kLookupFailed;
}

}  // namespace

// ---- settings and hooks ----

GateConfig GateConfig::defaults() {
  GateConfig config;
  config.allowlist = std::shared_ptr<const allowlist::Allowlist>(
      std::shared_ptr<const allowlist::Allowlist>(), &allowlist::Allowlist::bundled());
  std::optional<std::string_view> setting;
  if (const char* value = std::getenv(std::string(kTtlSetting).c_str());
      value != nullptr && base::js::is_valid_utf8(value)) {
    setting = value;
  }
  config.ttl_ms = policy::brain_region_ttl_ms(setting);
  return config;
}

asio::awaitable<void> TimerSleeper::sleep(std::chrono::milliseconds duration) const {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

std::string host_fingerprint() {
  return policy::network_fingerprint(policy::host_interfaces(), policy::process_proxy_env());
}

GateHooks GateHooks::defaults() {
  GateHooks hooks;
  hooks.clock = std::shared_ptr<const base::Clock>(std::shared_ptr<const base::Clock>(),
                                                   &base::system_clock());
  hooks.fingerprint = host_fingerprint;
  hooks.cloud_endpoint = [] { return std::optional<std::string>(); };
  hooks.sleeper = std::make_shared<TimerSleeper>();
  hooks.suspended = platform::suspended_ms;
  return hooks;
}

// ---- check permit ----

struct CheckPermit::Waiter {
  asio::any_io_executor executor;
  std::move_only_function<void()> resume;
};

asio::awaitable<void> CheckPermit::acquire() {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this](auto handler) {
        auto executor = asio::get_associated_executor(handler);
        std::unique_lock lock(mutex_);
        if (!held_) {
          held_ = true;
          lock.unlock();
          asio::post(executor, std::move(handler));
          return;
        }
        auto waiter = std::make_shared<Waiter>();
        waiter->executor = executor;
        waiter->resume = [h = std::move(handler)]() mutable { std::move(h)(); };
        waiters_.push_back(std::move(waiter));
      },
      asio::use_awaitable);
}

void CheckPermit::release() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // The permit passes straight to the waiter: `held_` stays true.
  asio::post(next->executor, [next] { next->resume(); });
}

// ---- loop handle ----

LoopHandle& LoopHandle::operator=(LoopHandle&& other) noexcept {
  if (this != &other) {
    abort();
    stop_ = std::exchange(other.stop_, nullptr);
  }
  return *this;
}

void LoopHandle::abort() {
  if (stop_) {
    std::exchange(stop_, nullptr)();
  }
}

// ---- the gate ----

BrainRegionGate::BrainRegionGate(std::shared_ptr<const SourceList> sources,
                                 GateConfig config,
                                 GateHooks hooks,
                                 std::shared_ptr<events::Listeners> listeners)
    : sources_(std::move(sources)),
      config_(std::move(config)),
      hooks_(std::move(hooks)),
      listeners_(std::move(listeners)) {}

std::shared_ptr<BrainRegionGate> BrainRegionGate::create(SourceList sources,
                                                         GateConfig config,
                                                         GateHooks hooks) {
  const GateConfig defaults_config = config.allowlist ? GateConfig{} : GateConfig::defaults();
  if (!config.allowlist) {
    config.allowlist = defaults_config.allowlist;
  }
  config.ttl_ms = std::clamp<std::uint64_t>(config.ttl_ms, 1, kMaxTtlMs);
  if (!hooks.clock || !hooks.fingerprint || !hooks.cloud_endpoint || !hooks.sleeper ||
      !hooks.suspended) {
    GateHooks defaults = GateHooks::defaults();
    if (!hooks.clock) {
      hooks.clock = std::move(defaults.clock);
    }
    if (!hooks.fingerprint) {
      hooks.fingerprint = std::move(defaults.fingerprint);
    }
    if (!hooks.cloud_endpoint) {
      hooks.cloud_endpoint = std::move(defaults.cloud_endpoint);
    }
    if (!hooks.sleeper) {
      hooks.sleeper = std::move(defaults.sleeper);
    }
    if (!hooks.suspended) {
      hooks.suspended = std::move(defaults.suspended);
    }
  }
  return std::shared_ptr<BrainRegionGate>(
      new BrainRegionGate(std::make_shared<const SourceList>(std::move(sources)), std::move(config),
                          std::move(hooks), std::make_shared<events::Listeners>()));
}

std::shared_ptr<BrainRegionGate> BrainRegionGate::for_route(policy::EgressRoute route) const {
  GateConfig config = config_;
  config.route = std::move(route);
  config.state_path.reset();
  return std::shared_ptr<BrainRegionGate>(
      new BrainRegionGate(sources_, std::move(config), hooks_, listeners_));
}

std::int64_t BrainRegionGate::now() const {
  const auto since = hooks_.clock->wall_now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

std::string BrainRegionGate::fingerprint() const {
  return hooks_.fingerprint();
}

const std::string& BrainRegionGate::list_version() const {
  return config_.allowlist->list_version;
}

void BrainRegionGate::restore_locked(const std::unique_lock<std::mutex>& /*lock*/) {
  if (state_.verdict || !config_.state_path) {
    return;
  }
  auto text = base::safe_file::read_guarded(*config_.state_path, {.max_bytes = kMaxStateBytes});
  if (!text) {
    return;
  }
  const json saved = json::parse(*text, nullptr, false);
  if (saved.is_discarded() || !saved.is_object()) {
    return;
  }
  if (text_member(saved, "schema") != verdict::kVerdictSchema ||
      text_member(saved, "verdict") != verdict::kind_text(VerdictKind::Allowed) ||
      text_member(saved, "fingerprint") != fingerprint() ||
      text_member(saved, "listVersion") != list_version()) {
    return;
  }
  const auto expires = text_member(saved, "expiresAt");
  const auto expires_ms = expires ? time::parse_iso_ms(*expires) : std::nullopt;
  if (!expires_ms || *expires_ms <= now()) {
    return;
  }
  auto restored = Verdict::from_saved(saved);
  if (!restored) {
    return;
  }
  state_.fingerprint = restored->fingerprint;
  state_.verdict = std::move(*restored);
}

Verdict BrainRegionGate::verdict() {
  std::unique_lock lock(mutex_);
  restore_locked(lock);
  if (!state_.verdict) {
    lock.unlock();
    Verdict none;
    none.kind = VerdictKind::Unverified;
    none.code = std::string(verdict::kBrainRegionUnverified);
    none.reason = std::string(kNotChecked);
    none.list_version = list_version();
    return none;
  }
  Verdict copy = *state_.verdict;
  lock.unlock();
  if (copy.kind == VerdictKind::Allowed && copy.expires_at) {
    const auto expires = time::parse_iso_ms(*copy.expires_at);
    if (expires && now() >= *expires) {
      copy.kind = VerdictKind::Unverified;
      copy.code = std::string(verdict::kBrainRegionUnverified);
      copy.reason = std::string(kStale);
    }
  }
  return copy;
}

verdict::PublicVerdict BrainRegionGate::report() {
  return verdict().public_form();
}

std::optional<std::string> BrainRegionGate::due() {
  std::unique_lock lock(mutex_);
  restore_locked(lock);
  if (!state_.verdict) {
    return std::string(events::kCauseStart);
  }
  const VerdictKind kind = state_.verdict->kind;
  const bool provider_refusal = state_.verdict->reason == kProviderRefusal;
  const std::optional<std::string> expires_at = state_.verdict->expires_at;
  const std::optional<std::string> stored = state_.fingerprint;
  lock.unlock();
  if (stored && !stored->empty() && *stored != fingerprint()) {
    return std::string(events::kCauseNetworkChange);
  }
  if (provider_refusal) {
    return std::nullopt;
  }
  const auto expires = expires_at ? time::parse_iso_ms(*expires_at) : std::nullopt;
  if (expires && *expires <= now()) {
    return std::string(kind == VerdictKind::Allowed ? events::kCauseExpired
                                                    : events::kCauseRecheck);
  }
  return std::nullopt;
}

asio::awaitable<std::vector<Observation>> BrainRegionGate::attempt(
    const egress_source::ObservationContext& context) const {
  auto executor = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(executor, lookup_once(nullptr, context), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(sources_->size());
  for (const auto& source : *sources_) {
    ops.push_back(asio::co_spawn(executor, lookup_once(source, context), asio::deferred));
  }
  std::vector<Observation> observations;
  observations.reserve(sources_->size());
  if (ops.empty()) {
    co_return observations;
  }
  auto [order, failures, outcomes] =
      co_await asio::experimental::make_parallel_group(std::move(ops))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  for (std::size_t i = 0; i < sources_->size(); ++i) {
    const SourceOutcome outcome =
        failures[i] ? SourceOutcome{SourceOutcome::Failed{}} : std::move(outcomes[i]);
    observations.push_back(Observation::from_outcome((*sources_)[i]->id(), outcome));
  }
  co_return observations;
}

asio::awaitable<Verdict> BrainRegionGate::check(std::string cause) {
  auto self = shared_from_this();
  std::uint64_t seen = 0;
  {
    std::lock_guard lock(mutex_);
    seen = state_.generation;
  }
  co_await permit_.acquire();
  PermitGuard guard(permit_);
  {
    std::unique_lock lock(mutex_);
    if (state_.generation != seen && state_.verdict) {
      Verdict taken = *state_.verdict;
      lock.unlock();
      co_return taken;
    }
  }
  const std::string taken_under = fingerprint();
  const egress_source::ObservationContext context{
      hooks_.cloud_endpoint(), config_.route, std::chrono::milliseconds(config_.lookup_timeout_ms)};

  std::vector<Observation> observations;
  verdict::Decision decision;
  for (std::uint32_t n = 0;; ++n) {
    observations = co_await attempt(context);
    co_await throw_if_cancelled();
    decision = verdict::decide_brain_region(observations, *config_.allowlist);
    const bool again = decision.kind == VerdictKind::Unverified &&
                       retried_reason(decision.reason) && n + 1 < config_.attempts;
    if (!again) {
      break;
    }
    co_await hooks_.sleeper->sleep(std::chrono::milliseconds(config_.retry_delay_ms));
  }

  const std::int64_t at = now();
  Verdict next;
  next.kind = decision.kind;
  next.country = decision.country;
  next.region = decision.region;
  next.reason = decision.reason;
  std::uint64_t lifetime = config_.negative_ttl_ms;
  if (decision.kind == VerdictKind::Allowed) {
    lifetime = config_.ttl_ms;
  } else {
    next.code =
        std::string(decision.kind == VerdictKind::Blocked ? verdict::kBrainRegionBlocked
                                                          : verdict::kBrainRegionUnverified);
  }
  next.checked_at = time::iso_from_ms(at);
  next.expires_at = time::iso_from_ms(at + static_cast<std::int64_t>(lifetime));
  next.list_version = list_version();
  for (const Observation& o : observations) {
    if (o.ok && o.ip) {
      next.ip_hash = policy::hash_egress_ip(*o.ip);
      break;
    }
  }
  next.fingerprint = taken_under;
  next.observations = std::move(observations);
  {
    std::lock_guard lock(mutex_);
    state_.fingerprint = taken_under;
    ++state_.generation;
  }
  co_return set(std::move(next), cause);
}

asio::awaitable<Verdict> BrainRegionGate::ensure() {
  auto self = shared_from_this();
  const std::optional<std::string> reason = due();
  if (!reason) {
    co_return verdict();
  }
  if (*reason == events::kCauseNetworkChange) {
    emit(events::GateEvent::network_change(time::iso_from_ms(now())));
  }
  (void)co_await check(*reason);
  co_return verdict();
}

asio::awaitable<std::expected<Verdict, error::Refusal>> BrainRegionGate::assert_allowed() {
  auto self = shared_from_this();
  Verdict current = co_await ensure();
  if (current.kind == VerdictKind::Allowed) {
    co_return current;
  }
  error::Refusal refusal = error::brain_region(current);
  emit(events::GateEvent::request_refused(current.public_form(), time::iso_from_ms(now())));
  co_return std::unexpected(std::move(refusal));
}

void BrainRegionGate::persist(const Verdict& saved) const {
  if (!config_.state_path) {
    return;
  }
  const std::filesystem::path parent = config_.state_path->parent_path();
  if (!parent.empty() && !create_private_dirs(parent)) {
    return;
  }
  // A failed write leaves the old file (or none); the verdict stays in memory either way.
  (void)base::safe_file::replace(*config_.state_path, saved.persisted_json());
}

Verdict BrainRegionGate::set(Verdict next, std::string_view cause) {
  std::optional<Verdict> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::move(state_.verdict);
    state_.verdict = next;
  }
  persist(next);
  if (previous && previous->kind == next.kind && previous->country == next.country &&
      previous->reason == next.reason) {
    return next;
  }
  emit(events::GateEvent::verdict_changed(
      cause, previous ? std::optional<VerdictKind>(previous->kind) : std::nullopt,
      next.public_form(), time::iso_from_ms(now())));
  return next;
}

bool BrainRegionGate::observe_provider_error(const json& error) {
  if (!policy::is_provider_region_refusal(error)) {
    return false;
  }
  const Verdict current = verdict();
  const std::int64_t at = now();
  std::string taken_under;
  {
    std::lock_guard lock(mutex_);
    taken_under =
        state_.fingerprint && !state_.fingerprint->empty() ? *state_.fingerprint : fingerprint();
  }
  Verdict blocked;
  blocked.kind = VerdictKind::Blocked;
  blocked.code = std::string(verdict::kBrainRegionBlocked);
  blocked.reason = std::string(kProviderRefusal);
  blocked.checked_at = time::iso_from_ms(at);
  blocked.expires_at = time::iso_from_ms(at + static_cast<std::int64_t>(config_.negative_ttl_ms));
  blocked.list_version = list_version();
  blocked.fingerprint = std::move(taken_under);
  blocked.country = current.country;
  blocked.region = current.region;
  blocked.ip_hash = current.ip_hash;
  blocked.observations = current.observations;
  set(std::move(blocked), events::kCauseProviderRefusal);
  return true;
}

std::int64_t BrainRegionGate::note_tick(std::int64_t previous, std::uint64_t period_ms) {
  const std::int64_t at = now();
  if (at - previous > kSleepPeriods * static_cast<std::int64_t>(period_ms)) {
    std::lock_guard lock(mutex_);
    state_.fingerprint = std::string(kSleptPrefix) + state_.fingerprint.value_or("null");
  }
  return at;
}

std::int64_t BrainRegionGate::note_suspend(std::int64_t previous, std::uint64_t period_ms) {
  const std::int64_t suspended = hooks_.suspended();
  if (suspended - previous > static_cast<std::int64_t>(period_ms)) {
    std::lock_guard lock(mutex_);
    // A late tick may have marked this sleep already; once marked, the next due reports it.
    if (!state_.fingerprint || !state_.fingerprint->starts_with(kSleptPrefix)) {
      state_.fingerprint = std::string(kSleptPrefix) + state_.fingerprint.value_or("null");
    }
  }
  return suspended;
}

asio::awaitable<void> BrainRegionGate::loop(std::shared_ptr<BrainRegionGate> self,
                                            std::chrono::milliseconds period,
                                            std::function<asio::awaitable<void>()> wake) {
  using namespace asio::experimental::awaitable_operators;
  (void)co_await self->check(std::string(events::kCauseStart));
  const auto period_ms = static_cast<std::uint64_t>(period.count());
  std::int64_t previous = self->now();
  std::int64_t suspended = self->hooks_.suspended();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(period);
    if (wake) {
      (void)co_await (timer.async_wait(asio::use_awaitable) || wake());
    } else {
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_await throw_if_cancelled();
    previous = self->note_tick(previous, period_ms);
    suspended = self->note_suspend(suspended, period_ms);
    if (auto reason = self->due()) {
      if (*reason == events::kCauseNetworkChange) {
        self->emit(events::GateEvent::network_change(time::iso_from_ms(self->now())));
      }
      (void)co_await self->check(*reason);
    }
  }
}

LoopHandle BrainRegionGate::start(asio::any_io_executor executor,
                                  std::chrono::milliseconds period,
                                  std::function<asio::awaitable<void>()> wake) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  asio::co_spawn(executor, loop(shared_from_this(), period, std::move(wake)),
                 // The handler holds the signal: the loop's frame refers to its slot until it ends.
                 asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
  return LoopHandle([executor, signal] {
    asio::post(executor, [signal] { signal->emit(asio::cancellation_type::terminal); });
  });
}

std::uint64_t BrainRegionGate::on_event(events::Listener listener) {
  return listeners_->on_event(std::move(listener));
}

void BrainRegionGate::emit(const events::GateEvent& event) const {
  listeners_->emit(event);
}

std::shared_ptr<BrainRegionGate> production_gate(std::filesystem::path state_path,
                                                 policy::EgressRoute route,
                                                 CloudEndpointHook cloud_endpoint) {
  GateConfig config = GateConfig::defaults();
  config.state_path = std::move(state_path);
  config.route = std::move(route);
  GateHooks hooks = GateHooks::defaults();
  hooks.cloud_endpoint = std::move(cloud_endpoint);
  return BrainRegionGate::create(sources::production_sources(), std::move(config),
                                 std::move(hooks));
}

json brain_region_not_applicable() {
  json out = json::object();
  out["schema"] = verdict::kVerdictSchema;
  out["verdict"] = kNotApplicable;
  out["reason"] = kLoopbackControlPlane;
  return out;
}

}  // namespace region_gate::gate
