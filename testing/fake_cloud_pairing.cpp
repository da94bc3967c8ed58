#include "testing/fake_cloud_pairing.hpp"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/js/json.hpp"

namespace orrery_testing {
namespace {

using base::js::JsObject;
using base::js::JsValue;

constexpr std::string_view kLeasesPath = "/api/vuzed-avov/leases";
constexpr std::string_view kHandAdmissionSuffix = "/hand-admission";
constexpr std::string_view kRevokeSuffix = "/revoke";

FakeResponse json_answer(int status, const JsValue& value) {
  return FakeResponse::json(status, base::js::stringify(value));
}

FakeResponse refusal(int status, std::string_view error, std::string_view code) {
  JsObject body;
  body.set("error", JsValue(error));
  body.set("code", JsValue(code));
  return json_answer(status, JsValue(std::move(body)));
}

std::string member_text(const JsValue& value, std::string_view key) {
  const JsValue* v = value.prop(key);
  return v != nullptr ? base::js::stringify(*v) : std::string();
}

}  // namespace

struct FakeVuzedAvov::State {
  std::string brain_worker_node_id;
  mutable std::mutex mutex;
  // Guarded by mutex.
  std::map<std::string, JsValue, std::less<>> leases;
  int admitted = 0;

  FakeResponse admit(const FakeRequest& request) {
    auto body = base::js::parse(request.body);
    if (!body || !body->is<JsObject>()) {
      return refusal(400, "body must be a JSON object", "INVALID_BODY");
    }
    std::lock_guard lock(mutex);
    for (const auto& [id, lease] : leases) {
      const JsValue* status = lease.prop("status");
      const bool active = status != nullptr && status->to_js_string() == "active";
      if (active && member_text(lease, "handDeviceId") == member_text(*body, "handDeviceId") &&
          member_text(lease, "workspaceRoot") == member_text(*body, "workspaceRoot") &&
          member_text(lease, "taskId") == member_text(*body, "taskId")) {
        JsObject answer;
        answer.set("lease", lease);
        answer.set("secret", JsValue());
        answer.set("reused", JsValue(true));
        return json_answer(200, JsValue(std::move(answer)));
      }
    }
    ++admitted;
    const std::string id = fmt::format("bhl_fake{}", admitted);
    JsObject lease;
    lease.set("id", JsValue(id));
    lease.set("status", JsValue("active"));
    lease.set("epoch", JsValue(1));
    lease.set("tenantId", JsValue("ten_fake"));
    lease.set("accountId", JsValue("acct_fake"));
    lease.set("brainWorkerNodeId", JsValue(brain_worker_node_id));
    for (const char* key : {"handDeviceId", "workspaceRoot", "capabilities", "workspaceScope",
                            "authorization", "taskId"}) {
      if (const JsValue* v = body->prop(key)) {
        lease.set(key, *v);
      }
    }
    leases[id] = JsValue(lease);
    JsObject answer;
    answer.set("lease", JsValue(std::move(lease)));
    // The one-time secret: handed out here and never again.
    answer.set("secret",
               JsValue(fmt::format("fake-secret-{:02}-0123456789abcdef0123456789", admitted)));
    answer.set("reused", JsValue(false));
    return json_answer(201, JsValue(std::move(answer)));
  }

  FakeResponse read(const FakeRequest& request) {
    std::string_view rest = std::string_view(request.path).substr(kLeasesPath.size() + 1);
    const bool admission = rest.ends_with(kHandAdmissionSuffix);
    if (admission) {
      rest.remove_suffix(kHandAdmissionSuffix.size());
    }
    std::lock_guard lock(mutex);
    auto it = leases.find(rest);
    if (it == leases.end() || rest.find('/') != std::string_view::npos) {
      return refusal(404, "lease not found", "LEASE_NOT_FOUND");
    }
    return json_answer(200, it->second);
  }

  FakeResponse revoke(const FakeRequest& request) {
    std::string_view rest = std::string_view(request.path).substr(kLeasesPath.size() + 1);
    if (!rest.ends_with(kRevokeSuffix)) {
      return refusal(404, "no such route", "NOT_FOUND");
    }
    rest.remove_suffix(kRevokeSuffix.size());
    std::lock_guard lock(mutex);
    auto it = leases.find(rest);
    if (it == leases.end()) {
      return refusal(404, "lease not found", "LEASE_NOT_FOUND");
    }
    // Revoking fences the epoch: calls signed for the old epoch are refused from now on.
    auto& lease = *it->second.get_if<JsObject>();
    const double epoch =
        lease.get("epoch")->is<double>() ? *lease.get("epoch")->get_if<double>() : 0;
    lease.set("status", JsValue("revoked"));
    lease.set("epoch", JsValue(epoch + 1));
    JsObject answer;
    answer.set("status", JsValue("revoked"));
    answer.set("epoch", JsValue(epoch + 1));
    return json_answer(200, JsValue(std::move(answer)));
  }
};

FakeVuzedAvov::FakeVuzedAvov(FakeCloud& cloud, std::string brain_worker_node_id)
    : state_(std::make_shared<State>()) {
  state_->brain_worker_node_id = std::move(brain_worker_node_id);
  const std::string lease_prefix = fmt::format("{}/", kLeasesPath);
  cloud.handle(exact("POST", std::string(kLeasesPath)),
               [state = state_](const FakeRequest& r) { return state->admit(r); });
  cloud.handle(prefix("GET", lease_prefix),
               [state = state_](const FakeRequest& r) { return state->read(r); });
  cloud.handle(prefix("POST", lease_prefix),
               [state = state_](const FakeRequest& r) { return state->revoke(r); });
}

std::optional<base::js::JsValue> FakeVuzedAvov::lease(std::string_view lease_id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->leases.find(lease_id);
  if (it == state_->leases.end()) {
    return std::nullopt;
  }
  return it->second;
}

void FakeVuzedAvov::set_lease_member(std::string_view lease_id,
                                     std::string_view key,
                                     base::js::JsValue value) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->leases.find(lease_id);
  if (it != state_->leases.end()) {
    it->second.get_if<JsObject>()->set(key, std::move(value));
  }
}

}  // namespace orrery_testing
