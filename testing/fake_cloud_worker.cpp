#include "testing/fake_cloud_worker.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include <fmt/format.h>

namespace orrery_testing {

struct FakeWorkerCloud::State {
  mutable std::mutex mutex;  // guards every member below
  mutable std::condition_variable arrived;
  std::optional<std::string> quota;
  std::deque<FakeResponse> heartbeat_answers;
  FakeResponse refresh_answer = FakeResponse::json(500, R"({"error":"refresh unavailable"})");
  std::vector<WorkerHeartbeat> heartbeats;
  bool stall_offline = false;
  bool released = false;
};

FakeWorkerCloud::FakeWorkerCloud(FakeCloud& cloud, std::string node_id)
    : cloud_(cloud), node_id_(std::move(node_id)), state_(std::make_shared<State>()) {
  const std::string base = "/api/worker-nodes/" + node_id_;
  auto state = state_;
  cloud_.handle(exact("POST", heartbeat_path()), [state](const FakeRequest& request) {
    std::lock_guard lock(state->mutex);
    state->heartbeats.push_back(WorkerHeartbeat{request.body, request.header("authorization"),
                                                std::chrono::steady_clock::now()});
    state->arrived.notify_all();
    if (state->stall_offline && request.body == R"({"status":"offline"})") {
      std::unique_lock hold(state->mutex, std::adopt_lock);
      state->arrived.wait_for(hold, std::chrono::seconds(10), [&] { return state->released; });
      hold.release();
      return FakeResponse::json(200, "{}");
    }
    if (!state->heartbeat_answers.empty()) {
      FakeResponse answer = std::move(state->heartbeat_answers.front());
      state->heartbeat_answers.pop_front();
      return answer;
    }
    return FakeResponse::json(200, "{}");
  });
  cloud_.handle(exact("GET", base + "/resource-quota"), [state](const FakeRequest&) {
    std::lock_guard lock(state->mutex);
    if (!state->quota) {
      return FakeResponse::json(404, R"({"error":"no resource quota assignment"})");
    }
    return FakeResponse::json(200, *state->quota);
  });
  cloud_.answer(exact("POST", base + "/profile"), FakeResponse::json(200, "{}"));
  cloud_.handle(exact("POST", refresh_path()), [state](const FakeRequest&) {
    std::lock_guard lock(state->mutex);
    return state->refresh_answer;
  });
}

FakeWorkerCloud::~FakeWorkerCloud() {
  {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
  }
  state_->arrived.notify_all();
}

void FakeWorkerCloud::stall_offline_reports() {
  std::lock_guard lock(state_->mutex);
  state_->stall_offline = true;
}

void FakeWorkerCloud::quota_absent() {
  std::lock_guard lock(state_->mutex);
  state_->quota.reset();
}

void FakeWorkerCloud::quota(std::string body) {
  std::lock_guard lock(state_->mutex);
  state_->quota = std::move(body);
}

std::string FakeWorkerCloud::matching_quota(std::string_view node_id,
                                            std::string_view provider_id,
                                            std::string_view kind,
                                            int sessions) {
  const std::string version = "sha256:" + std::string(64, 'a');
  return fmt::format(
      R"({{"workerNodeId":"{}","policyVersion":"orrery.resource-quota-policy.v1","provider":"{}",)"
      R"("kind":"{}","version":"{}","desiredMaxSessions":{},)"
      R"("source":{{"scope":"kind","key":"{}","version":"{}","builtIn":true}},)"
      R"("restartRequired":true,"applicationState":"applied"}})",
      node_id, provider_id, kind, version, sessions, kind, version);
}

void FakeWorkerCloud::answer_heartbeats(std::size_t times, FakeResponse response) {
  std::lock_guard lock(state_->mutex);
  for (std::size_t i = 0; i < times; ++i) {
    state_->heartbeat_answers.push_back(response);
  }
}

void FakeWorkerCloud::refresh_answers(FakeResponse response) {
  std::lock_guard lock(state_->mutex);
  state_->refresh_answer = std::move(response);
}

std::vector<WorkerHeartbeat> FakeWorkerCloud::heartbeats() const {
  std::lock_guard lock(state_->mutex);
  return state_->heartbeats;
}

bool FakeWorkerCloud::wait_for_heartbeats(std::size_t count,
                                          std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->arrived.wait_for(lock, limit, [&] { return state_->heartbeats.size() >= count; });
}

std::vector<FakeRequest> FakeWorkerCloud::refreshes() const {
  return cloud_.requests_to(refresh_path());
}

std::vector<FakeRequest> FakeWorkerCloud::profiles() const {
  return cloud_.requests_to("/api/worker-nodes/" + node_id_ + "/profile");
}

std::string FakeWorkerCloud::heartbeat_path() const {
  return "/api/worker-nodes/" + node_id_ + "/heartbeat";
}

std::string FakeWorkerCloud::refresh_path() const {
  return "/api/worker-nodes/" + node_id_ + "/service-credential/refresh";
}

}  // namespace orrery_testing
