#include "orrery_client/worker_daemon/daemon/lane.hpp"

#include <fmt/format.h>

#include "orrery_client/worker_daemon/daemon/daemon.hpp"
#include "orrery_client/worker_daemon/daemon/ports.hpp"
#include "orrery_client/worker_daemon/lanes/pool.hpp"
#include "orrery_client/worker_daemon/states.hpp"

namespace orrery_client::worker_daemon::daemon {

void LaneReport::send(bool value) {
  {
    std::lock_guard lock(mutex_);
    if (value_ || closed_) {
      return;
    }
    value_ = value;
  }
  changed_.notify_all();
}

void LaneReport::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::optional<bool> LaneReport::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return value_.has_value() || closed_; });
  return value_;
}

Lane::Lane(std::shared_ptr<LaneReport> report,
           std::vector<std::string> kinds,
           std::shared_ptr<Daemon> daemon,
           std::shared_ptr<const Auth> auth,
           std::shared_ptr<std::atomic<bool>> batch_stop,
           std::int64_t slot)
    : report(std::move(report)),
      kinds(std::move(kinds)),
      daemon(std::move(daemon)),
      auth(std::move(auth)),
      batch_stop(std::move(batch_stop)),
      slot(slot) {}

void Lane::note_pressure(std::string_view text) {
  const auto name = lanes::pressure_from_failure(text);
  if (!name) {
    return;
  }
  std::optional<lanes::ScaleDecision> decision;
  {
    std::lock_guard lock(daemon->pool_mutex);
    decision = daemon->pool.note_pressure(*name, daemon->now_ms());
  }
  if (decision && decision->action == lanes::kScaleDown) {
    fmt::print("{}\n", lanes::scale_line(*decision));
    std::fflush(stdout);
  }
}

SettleResult Lane::settle(const UnitOutcome& outcome) {
  if (outcome.claimed && report) {
    report->send(true);
    report.reset();
  }
  any_did_work = any_did_work || outcome.did_work;
  if (outcome.pressure) {
    note_pressure(*outcome.pressure);
    return SettleResult{SettleResult::Kind::EndLane, {}, false, false};
  }
  const SettleResult go_on{
      SettleResult::Kind::Continue, {}, outcome.claimed || outcome.did_work, false};
  if (!outcome.error) {
    return go_on;
  }
  note_pressure(*outcome.error);
  std::optional<states::Failure> failure;
  if (outcome.detail) {
    failure = states::Failure::from_detail(*outcome.detail);
  }
  if (!failure) {
    failure = states::Failure::reason(*outcome.error);
  }
  const FailureAnswer answer = daemon->ports.handle_provider_failure(*daemon, *failure);
  if (answer.hand_back) {
    return SettleResult{SettleResult::Kind::HandBack, *answer.hand_back, false, false};
  }
  if (answer.effect == FailureAnswer::Effect::Unaffected) {
    return go_on;
  }
  return SettleResult{SettleResult::Kind::Continue, {}, outcome.claimed, true};
}

void Lane::finish() {
  if (report) {
    report->send(any_did_work);
    report.reset();
  }
  {
    std::lock_guard lock(daemon->pool_mutex);
    daemon->pool.release(slot);
  }
  daemon->live_lanes.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace orrery_client::worker_daemon::daemon
