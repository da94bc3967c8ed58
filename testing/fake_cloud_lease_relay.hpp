#pragma once
// The Cloud's lease relay routes for one lease, as a stateful scenario on a FakeCloud: calls the
// Derod deposited are claimed (a claim stays outstanding, and is offered again as redelivered,
// until the next claim acknowledges it), results are posted (optionally failing a scripted number
// of times first) and a call's audit record is answered. Internally locked; the routes share the
// state with this object.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/js/value.hpp"
#include "testing/fake_cloud.hpp"

namespace orrery_testing {

class FakeLeaseRelay {
public:
  // Registers GET .../calls, POST .../results and GET .../audit of `lease_id` on `cloud`.
  FakeLeaseRelay(FakeCloud& cloud, std::string lease_id);
  // Releases held result posts.
  ~FakeLeaseRelay();
  FakeLeaseRelay(const FakeLeaseRelay&) = delete;
  FakeLeaseRelay& operator=(const FakeLeaseRelay&) = delete;

  // Queues a call envelope for the next claim.
  void deposit(base::js::JsValue call);
  // The Cloud's lease document sent with every claim (none: the member is left out).
  void set_lease(std::optional<base::js::JsValue> lease);
  // The next `count` result posts are answered with `status` (and a JSON error body).
  void fail_results(std::size_t count, int status);
  // While held, result posts get no answer; once released each held one is answered 503 and the
  // Cloud keeps nothing of it.
  void hold_results(bool hold);
  // Every claim is answered with `status` and {"code","error"} until cleared (status 0).
  void refuse_claims(int status, std::string code, std::string error);
  // The audit record answered for a call id.
  void set_audit(std::string call_id, base::js::JsValue record);

  // The envelopes of accepted result posts, in order.
  [[nodiscard]] std::vector<base::js::JsValue> delivered() const;
  // Result posts received, accepted or not.
  [[nodiscard]] std::size_t result_posts() const;
  // The query texts of the claims received, in order.
  [[nodiscard]] std::vector<std::string> claim_queries() const;

private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace orrery_testing
