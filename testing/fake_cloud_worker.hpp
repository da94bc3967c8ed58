#pragma once
// The Worker daemon's routes on a FakeCloud: the presence heartbeat (bodies and arrival times
// recorded, answers scripted), the resource quota, the applied-quota profile report and the
// worker-service credential refresh.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fake_cloud.hpp"

namespace orrery_testing {

// One heartbeat as the fake received it.
struct WorkerHeartbeat {
  std::string body;
  std::string authorization;
  std::chrono::steady_clock::time_point at;
};

// Installs the routes of one Worker node on `cloud` (which must outlive this). Internally
// locked: answers may be scripted and records read while the daemon runs.
class FakeWorkerCloud {
public:
  FakeWorkerCloud(FakeCloud& cloud, std::string node_id);
  ~FakeWorkerCloud();
  FakeWorkerCloud(const FakeWorkerCloud&) = delete;
  FakeWorkerCloud& operator=(const FakeWorkerCloud&) = delete;

  // The quota route answers 404 (no assignment); this is the default.
  void quota_absent();
  // The quota route answers 200 with `body`.
  void quota(std::string body);
  // A quota document that matches a node, provider id and kind, with `sessions` lanes.
  [[nodiscard]] static std::string matching_quota(std::string_view node_id,
                                                  std::string_view provider_id,
                                                  std::string_view kind,
                                                  int sessions);
  // The next `times` heartbeats answer `response` (a refusal, or an answer with orders); later
  // ones answer 200 {}.
  void answer_heartbeats(std::size_t times, FakeResponse response);
  // Offline heartbeats get no answer until this object goes (at most 10 s): a Cloud that does
  // not take the stopping daemon's report.
  void stall_offline_reports();
  // The refresh route answers `response` from now on.
  void refresh_answers(FakeResponse response);

  // Recorded heartbeats, in arrival order.
  [[nodiscard]] std::vector<WorkerHeartbeat> heartbeats() const;
  // Waits until at least `count` heartbeats arrived or the time passed; whether they did.
  [[nodiscard]] bool wait_for_heartbeats(std::size_t count, std::chrono::milliseconds limit) const;
  // The refresh requests received.
  [[nodiscard]] std::vector<FakeRequest> refreshes() const;
  // The profile (applied-quota) reports received.
  [[nodiscard]] std::vector<FakeRequest> profiles() const;

  // The route paths of the node.
  [[nodiscard]] std::string heartbeat_path() const;
  [[nodiscard]] std::string refresh_path() const;

private:
  struct State;
  FakeCloud& cloud_;
  std::string node_id_;
  std::shared_ptr<State> state_;
};

}  // namespace orrery_testing
