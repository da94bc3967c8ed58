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
constexpr std::string_view kPairingsPath = "/api/vuzed-avov/pairings";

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
  std::map<std::string, JsValue, std::less<>> setups;
  std::map<std::string, JsValue, std::less<>> deposits;  // setup id -> sealed deposit
  int created = 0;

  JsObject& setup_object(const std::string& id) { return *setups[id].get_if<JsObject>(); }

  static FakeResponse setup_answer(const JsValue& setup) {
    JsObject answer;
    answer.set("setup", setup);
    return json_answer(200, JsValue(std::move(answer)));
  }

  FakeResponse pairing(const FakeRequest& request) {
    std::string_view rest = std::string_view(request.path).substr(kPairingsPath.size() + 1);
    const auto slash = rest.find('/');
    const std::string id(rest.substr(0, slash));
    const std::string_view action = slash == std::string_view::npos ? "" : rest.substr(slash);
    std::lock_guard lock(mutex);
    auto it = setups.find(id);
    if (it == setups.end()) {
      return refusal(404, "setup not found", "SETUP_NOT_FOUND");
    }
    JsObject& setup = *it->second.get_if<JsObject>();
    const std::string status = setup.get("status")->to_js_string();
    if (request.method == "GET" && action.empty()) {
      return setup_answer(it->second);
    }
    if (request.method != "POST") {
      return refusal(404, "no such route", "NOT_FOUND");
    }
    auto body = base::js::parse(request.body);
    if (!body || !body->is<JsObject>()) {
      return refusal(400, "body must be a JSON object", "INVALID_BODY");
    }
    if (action == "/sealed") {
      if (status != "hand_confirmed") {
        return refusal(409, fmt::format("setup is {}", status), "pairing_out_of_order");
      }
      deposits[id] = *body;
      setup.set("status", JsValue("brain_confirmed"));
      if (const JsValue* lease_id = body->prop("leaseId")) {
        setup.set("leaseId", *lease_id);
      }
      return setup_answer(it->second);
    }
    if (action == "/sealed/consume") {
      auto deposit = deposits.find(id);
      if (status != "brain_confirmed" || deposit == deposits.end()) {
        return refusal(409, fmt::format("setup is {}", status), "SEAL_NOT_AVAILABLE");
      }
      // Once only: the deposit leaves the Cloud with this answer.
      JsObject answer;
      answer.set("sealed", *deposit->second.prop("sealed"));
      answer.set("brainEphemeralPublicKey", *deposit->second.prop("brainEphemeralPublicKey"));
      deposits.erase(deposit);
      setup.set("status", JsValue("consumed"));
      answer.set("setup", it->second);
      return json_answer(200, JsValue(std::move(answer)));
    }
    if (action == "/adopted") {
      if (status != "consumed" && status != "adopted") {
        return refusal(409, fmt::format("setup is {}", status), "pairing_out_of_order");
      }
      setup.set("status", JsValue("adopted"));
      return setup_answer(it->second);
    }
    if (action == "/fail") {
      setup.set("status", JsValue("failed"));
      if (const JsValue* code = body->prop("code")) {
        setup.set("failureCode", *code);
      }
      return setup_answer(it->second);
    }
    return refusal(404, "no such route", "NOT_FOUND");
  }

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
  const std::string pairing_prefix = fmt::format("{}/", kPairingsPath);
  for (const char* method : {"GET", "POST"}) {
    cloud.handle(prefix(method, pairing_prefix),
                 [state = state_](const FakeRequest& r) { return state->pairing(r); });
  }
}

std::string FakeVuzedAvov::create_setup(base::js::JsValue members) {
  std::lock_guard lock(state_->mutex);
  ++state_->created;
  const std::string id = fmt::format("bhs_fake{}", state_->created);
  JsObject setup;
  setup.set("id", JsValue(id));
  setup.set("status", JsValue("proposed"));
  if (const auto* object = members.get_if<JsObject>()) {
    for (const auto& entry : object->entries) {
      setup.set(entry.key, entry.value);
    }
  }
  state_->setups[id] = JsValue(std::move(setup));
  return id;
}

void FakeVuzedAvov::hand_confirm(std::string_view setup_id,
                                 std::string public_key,
                                 std::string nonce) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->setups.find(setup_id);
  if (it == state_->setups.end()) {
    return;
  }
  JsObject& setup = *it->second.get_if<JsObject>();
  setup.set("handEphemeralPublicKey", JsValue(std::move(public_key)));
  setup.set("handNonce", JsValue(std::move(nonce)));
  setup.set("status", JsValue("hand_confirmed"));
}

std::optional<base::js::JsValue> FakeVuzedAvov::setup(std::string_view setup_id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->setups.find(setup_id);
  if (it == state_->setups.end()) {
    return std::nullopt;
  }
  return it->second;
}

void FakeVuzedAvov::consume_unseen(std::string_view setup_id) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->setups.find(setup_id);
  if (it == state_->setups.end()) {
    return;
  }
  state_->deposits.erase(std::string(setup_id));
  it->second.get_if<JsObject>()->set("status", JsValue("consumed"));
}

FakeResponse FakeVuzedAvov::pairing_route(const FakeRequest& request) {
  return state_->pairing(request);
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
