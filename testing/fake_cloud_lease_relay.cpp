#include "testing/fake_cloud_lease_relay.hpp"

#include <condition_variable>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/js/json.hpp"

namespace orrery_testing {

namespace {

using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;

// The value of `key` in a query text (no decoding beyond "+" and %XX of ASCII).
std::optional<std::string> query_value(std::string_view target, std::string_view key) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == key) {
      std::string out;
      const std::string_view raw = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '+') {
          out.push_back(' ');
        } else if (raw[i] == '%' && i + 2 < raw.size()) {
          out.push_back(
              static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16)));
          i += 2;
        } else {
          out.push_back(raw[i]);
        }
      }
      return out;
    }
    if (amp == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace

struct FakeLeaseRelay::State {
  std::mutex mutex;
  std::condition_variable released;
  bool hold_results = false;
  std::string lease_id;
  std::vector<JsValue> pending;               // deposited, not yet claimed
  std::optional<std::string> outstanding_id;  // the claim not yet acknowledged
  std::vector<JsValue> outstanding;           // its calls
  std::optional<JsValue> lease;
  std::size_t failing_results = 0;
  int failing_status = 503;
  int refuse_status = 0;
  std::string refuse_code;
  std::string refuse_error;
  std::map<std::string, JsValue> audits;
  std::vector<JsValue> delivered;
  std::size_t posts = 0;
  std::vector<std::string> queries;
  unsigned next_claim = 0;
};

FakeLeaseRelay::FakeLeaseRelay(FakeCloud& cloud, std::string lease_id)
    : state_(std::make_shared<State>()) {
  state_->lease_id = lease_id;
  const std::string base = fmt::format("/api/vuzed-avov/leases/{}", lease_id);
  cloud.handle(exact("GET", base + "/calls"), [state = state_](const FakeRequest& request) {
    std::lock_guard lock(state->mutex);
    const std::size_t q = request.target.find('?');
    state->queries.push_back(q == std::string::npos ? "" : request.target.substr(q + 1));
    if (state->refuse_status != 0) {
      JsObject body;
      body.set("code", JsValue(state->refuse_code));
      body.set("error", JsValue(state->refuse_error));
      return FakeResponse::json(state->refuse_status, base::js::stringify(JsValue(body)));
    }
    const auto ack = query_value(request.target, "ack");
    if (state->outstanding_id && ack && *ack == *state->outstanding_id) {
      state->outstanding_id.reset();
      state->outstanding.clear();
    }
    JsObject answer;
    JsObject claim;
    if (state->outstanding_id) {
      claim.set("id", JsValue(*state->outstanding_id));
      claim.set("redelivered", JsValue(true));
    } else if (!state->pending.empty()) {
      state->outstanding_id = fmt::format("clm_{}", ++state->next_claim);
      state->outstanding = std::move(state->pending);
      state->pending.clear();
      claim.set("id", JsValue(*state->outstanding_id));
      claim.set("redelivered", JsValue(false));
    }
    if (!claim.empty()) {
      answer.set("claim", JsValue(std::move(claim)));
    }
    answer.set("calls", JsValue(JsArray(state->outstanding)));
    if (state->lease) {
      answer.set("lease", *state->lease);
    }
    return FakeResponse::json(200, base::js::stringify(JsValue(std::move(answer))));
  });
  cloud.handle(exact("POST", base + "/results"), [state = state_](const FakeRequest& request) {
    std::unique_lock lock(state->mutex);
    ++state->posts;
    if (state->hold_results) {
      // Held without an answer until released; the Cloud then never took it.
      state->released.wait(lock, [&] { return !state->hold_results; });
      return FakeResponse::json(503, R"({"error":"relay busy"})");
    }
    if (state->failing_results > 0) {
      --state->failing_results;
      return FakeResponse::json(state->failing_status, R"({"error":"relay busy"})");
    }
    auto body = base::js::parse(request.body);
    const JsValue* envelope = body ? body->prop("envelope") : nullptr;
    if (envelope == nullptr) {
      return FakeResponse::json(400, R"({"code":"bad_request","error":"no envelope"})");
    }
    state->delivered.push_back(*envelope);
    return FakeResponse::json(200, R"({"ok":true})");
  });
  cloud.handle(exact("GET", base + "/audit"), [state = state_](const FakeRequest& request) {
    std::lock_guard lock(state->mutex);
    const auto call = query_value(request.target, "callId");
    auto it = call ? state->audits.find(*call) : state->audits.end();
    if (it == state->audits.end()) {
      return FakeResponse::json(404, R"({"code":"call_unknown","error":"no such call"})");
    }
    return FakeResponse::json(200, base::js::stringify(it->second));
  });
}

void FakeLeaseRelay::deposit(JsValue call) {
  std::lock_guard lock(state_->mutex);
  state_->pending.push_back(std::move(call));
}

void FakeLeaseRelay::set_lease(std::optional<JsValue> lease) {
  std::lock_guard lock(state_->mutex);
  state_->lease = std::move(lease);
}

FakeLeaseRelay::~FakeLeaseRelay() { hold_results(false); }

void FakeLeaseRelay::hold_results(bool hold) {
  {
    std::lock_guard lock(state_->mutex);
    state_->hold_results = hold;
  }
  state_->released.notify_all();
}

void FakeLeaseRelay::fail_results(std::size_t count, int status) {
  std::lock_guard lock(state_->mutex);
  state_->failing_results = count;
  state_->failing_status = status;
}

void FakeLeaseRelay::refuse_claims(int status, std::string code, std::string error) {
  std::lock_guard lock(state_->mutex);
  state_->refuse_status = status;
  state_->refuse_code = std::move(code);
  state_->refuse_error = std::move(error);
}

void FakeLeaseRelay::set_audit(std::string call_id, JsValue record) {
  std::lock_guard lock(state_->mutex);
  state_->audits[std::move(call_id)] = std::move(record);
}

std::vector<JsValue> FakeLeaseRelay::delivered() const {
  std::lock_guard lock(state_->mutex);
  return state_->delivered;
}

std::size_t FakeLeaseRelay::result_posts() const {
  std::lock_guard lock(state_->mutex);
  return state_->posts;
}

std::vector<std::string> FakeLeaseRelay::claim_queries() const {
  std::lock_guard lock(state_->mutex);
  return state_->queries;
}

}  // namespace orrery_testing
