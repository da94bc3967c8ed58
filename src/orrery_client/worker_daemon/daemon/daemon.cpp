#include "orrery_client/worker_daemon/daemon/daemon.hpp"

#include <algorithm>
#include <chrono>

#include "orrery_cli/conf/conf.hpp"
#include "orrery_client/worker_daemon/daemon/heartbeat_body.hpp"
#include "orrery_client/worker_daemon/region/region_gate.hpp"

namespace orrery_client::worker_daemon::daemon {

namespace {

std::optional<base::js::JsValue> object_member(const base::js::JsValue& value,
                                               std::string_view key) {
  const base::js::JsValue* member = value.prop(key);
  if (member == nullptr || !member->is<base::js::JsObject>()) {
    return std::nullopt;
  }
  return *member;
}

}  // namespace

std::atomic<bool>& shutdown_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& exit_failure_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

bool provider_mode(std::string_view mode) {
  return mode == kModeLocal || mode == kModeApiKey || mode == kModeCodexPersonal ||
         mode == kModeClaudePersonal;
}

ProviderState ProviderState::from_snapshot(const base::js::JsValue& snapshot) {
  return ProviderState{object_member(snapshot, "providerLifecycle"),
                       object_member(snapshot, "providerDegraded"),
                       object_member(snapshot, "providerUnverified")};
}

Daemon::~Daemon() {
  join_lanes();
}

void Daemon::hand_back(std::string reason) {
  std::lock_guard lock(hand_back_mutex_);
  if (!hand_back_reason_) {
    hand_back_reason_ = std::move(reason);
  }
}

bool Daemon::handing_back() const {
  std::lock_guard lock(hand_back_mutex_);
  return hand_back_reason_.has_value();
}

std::string Daemon::hand_back_reason() const {
  std::lock_guard lock(hand_back_mutex_);
  return hand_back_reason_.value_or(std::string());
}

void Daemon::join_lanes() {
  for (;;) {
    std::vector<LaneHandle> taken;
    {
      std::lock_guard lock(handles_mutex_);
      taken.swap(lane_handles_);
    }
    if (taken.empty()) {
      return;
    }
    for (LaneHandle& handle : taken) {
      if (!handle.thread.joinable()) {
        continue;
      }
      if (handle.thread.get_id() == std::this_thread::get_id()) {
        // The last owner let go on a lane thread: that thread ends right after this.
        handle.thread.detach();
        continue;
      }
      handle.thread.join();
    }
  }
}

void Daemon::keep_lane(LaneHandle handle) {
  std::vector<LaneHandle> finished;
  {
    std::lock_guard lock(handles_mutex_);
    auto ended = std::stable_partition(lane_handles_.begin(), lane_handles_.end(),
                                       [](const LaneHandle& h) { return !h.done->load(); });
    std::move(ended, lane_handles_.end(), std::back_inserter(finished));
    lane_handles_.erase(ended, lane_handles_.end());
    lane_handles_.push_back(std::move(handle));
  }
  // Joined outside the lock: these threads have ended or are about to.
  for (LaneHandle& h : finished) {
    if (h.thread.joinable()) {
      h.thread.join();
    }
  }
}

base::js::JsValue Daemon::conf() const {
  auto loaded = orrery_cli::conf::load_conf_dir(home);
  if (loaded && loaded->truthy()) {
    return std::move(*loaded);
  }
  return base::js::JsValue(base::js::JsObject{});
}

double Daemon::now_ms() const {
  const auto since = clock.wall_now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<double>(ms);
}

bool Daemon::stopping() const {
  return shutdown_flag().load(std::memory_order_acquire) || handing_back() ||
         stop_requested.load(std::memory_order_acquire);
}

const base::js::JsValue* Daemon::snapshot_member(std::string_view key) const {
  return snapshot.prop(key);
}

base::fsio::HomeEnv Daemon::home_env() const {
  return daemon::home_env([this](std::string_view name) { return env.var(name); }, env.cwd);
}

std::optional<base::js::JsValue> Daemon::lifecycle() const {
  std::lock_guard lock(provider_mutex);
  return provider_state.lifecycle;
}

void Daemon::set_lifecycle(std::optional<base::js::JsValue> lifecycle) {
  std::lock_guard lock(provider_mutex);
  provider_state.lifecycle = std::move(lifecycle);
}

}  // namespace orrery_client::worker_daemon::daemon
