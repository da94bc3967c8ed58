#pragma once
// The Vuzed-Avov lease routes of the fake Cloud, as one stateful scenario on a FakeCloud:
// admission with a one-time secret (a repeated admission for the same Dezi, workspace and task
// is answered as `reused`, without a secret), the Cloud's lease and the Dezi's canonical
// hand-admission view of it, and revocation, which fences the lease's epoch. Internally locked;
// the routes share the state with this object.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/js/value.hpp"
#include "testing/fake_cloud.hpp"

namespace orrery_testing {

class FakeVuzedAvov {
public:
  // Registers the routes on `cloud`; admitted leases name `brain_worker_node_id` as their Derod
  // (the Cloud knows it from the caller's credentials).
  explicit FakeVuzedAvov(FakeCloud& cloud, std::string brain_worker_node_id = "wn_fake_brain");

  // The Cloud's record of a lease, if admitted.
  [[nodiscard]] std::optional<base::js::JsValue> lease(std::string_view lease_id) const;
  // Changes one member of an admitted lease (for a Cloud that moved on: a grant added, ...).
  void set_lease_member(std::string_view lease_id, std::string_view key, base::js::JsValue value);

  // Pairing setups. A new setup ("bhs_fake<n>") is "proposed" with the given members (the
  // Derod's and Dezi's ids, workspace root, capabilities, task...); the Dezi's confirm moves it
  // to "hand_confirmed" with its one-time key and nonce. The routes then take the Derod's sealed
  // deposit ("brain_confirmed"), hand the deposit out exactly once ("consumed"), record the
  // adoption ("adopted") and failure reports ("failed").
  [[nodiscard]] std::string create_setup(base::js::JsValue members);
  void hand_confirm(std::string_view setup_id, std::string public_key, std::string nonce);
  // The Cloud's record of a setup, if any.
  [[nodiscard]] std::optional<base::js::JsValue> setup(std::string_view setup_id) const;
  // Takes the deposit as a consume would, without anyone receiving it (a consume whose answer
  // was lost on the way).
  void consume_unseen(std::string_view setup_id);
  // The answer of the pairing routes, for tests that override a route and later restore it.
  [[nodiscard]] FakeResponse pairing_route(const FakeRequest& request);

private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the route handlers
};

}  // namespace orrery_testing
