#pragma once
// The Cloud routes of pairing and leases, in one place. Each gives the request path with its
// parameters percent-encoded as encodeURIComponent does; the callers send them.

#include <string>
#include <string_view>

namespace local_gateway::satellite::brain_hand::routes {

inline constexpr std::string_view kApiRoot = "/api/vuzed-avov";
inline constexpr std::string_view kLeases = "/api/vuzed-avov/leases";

// Setup statuses, in the order a pairing moves through them.
inline constexpr std::string_view kProposed = "proposed";
inline constexpr std::string_view kHandConfirmed = "hand_confirmed";
inline constexpr std::string_view kBrainConfirmed = "brain_confirmed";
inline constexpr std::string_view kConsumed = "consumed";
inline constexpr std::string_view kAdopted = "adopted";

// GET: the setup.
[[nodiscard]] std::string pairing(std::string_view setup_id);
// POST: the sealed deposit.
[[nodiscard]] std::string pairing_sealed(std::string_view setup_id);
// POST: takes the deposit, once.
[[nodiscard]] std::string pairing_consume(std::string_view setup_id);
// POST: records the adoption.
[[nodiscard]] std::string pairing_adopted(std::string_view setup_id);
// POST: records a failure.
[[nodiscard]] std::string pairing_fail(std::string_view setup_id);
// GET: the Cloud's lease.
[[nodiscard]] std::string lease(std::string_view lease_id);
// GET: the canonical lease for the Dezi.
[[nodiscard]] std::string lease_hand_admission(std::string_view lease_id);
// POST: revokes the lease and fences its epoch.
[[nodiscard]] std::string lease_revoke(std::string_view lease_id);
// POST: a signed call envelope on a direct route.
[[nodiscard]] std::string connect_calls(std::string_view route_id);
// GET: a call's result; POST with `ack`: its acknowledgement.
[[nodiscard]] std::string connect_result(std::string_view route_id, std::string_view call_id);
[[nodiscard]] std::string connect_result_ack(std::string_view route_id, std::string_view call_id);
// PUT: the Dezi's direct-connect switch.
[[nodiscard]] std::string hand_direct_connect(std::string_view device_id);

}  // namespace local_gateway::satellite::brain_hand::routes
