#pragma once
// The records of the collaboration store file and their JSON form: a strict reader (unknown keys
// dropped, duplicate or missing keys and wrong types refused) and the pretty writer. Plain values.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery_protocol/wire/json_value.hpp"

namespace collab_store {

// The role that marks the side serving calls, the role that holds every role, the separator of
// a combined role and the lease state that this device serves.
inline constexpr std::string_view kRoleHand = "hand";
inline constexpr std::string_view kRoleBoth = "both";
inline constexpr std::string_view kActiveState = "active";
// The connection state of a store that has no file yet.
inline constexpr std::string_view kNotConfigured = "not_configured";
// The writer's message for a path it cannot write as JSON text.
inline constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";

// One admitted collaboration lease.
struct StoredLease {
  std::string lease_id;
  std::string role;
  std::string hand_device_id;
  std::filesystem::path workspace_root;
  std::vector<std::string> capabilities;
  // Absent: the lease has no authorization and the key is left out; present (JSON null
  // included): written back as read.
  std::optional<orrery_protocol::wire::JsonValue> authorization;
  std::int64_t epoch = 0;
  std::string state;
  std::string secret_ref;
  std::int64_t last_seq = 0;
  std::int64_t last_hand_seq = 0;
  std::string tenant_id;
  std::string base_url;

  // True when `role` equals the lease's role, the lease's role is "both", or one of the
  // "+"-separated pieces of the lease's role equals `role`. Exact byte comparisons.
  [[nodiscard]] bool has_role(std::string_view role) const;
  // Adds `role`: nothing when already held, the role itself on an empty role, else "both".
  void add_role(std::string_view role);
};

// The outcome of one finished remote call.
struct StoredReceipt {
  std::string call_id;
  std::string lease_id;
  std::string tool;
  bool ok = false;
  // JSON null and absent both mean no result; written as null.
  orrery_protocol::wire::JsonValue result;
  std::optional<std::string> error_code;
  orrery_protocol::wire::JsonValue receipt;
  std::string outcome;
};

// A remote call sent and not yet answered.
struct PendingCall {
  std::string call_id;
  std::string lease_id;
  std::int64_t seq = 0;
  std::string tool;
  bool deposited = false;
};

// A result this device returned whose delivery is not confirmed.
struct UnconfirmedReturn {
  std::string lease_id;
  std::string call_id;
  orrery_protocol::wire::JsonValue envelope;
  std::filesystem::path workspace_root;
};

// The last collaboration error.
struct ErrorView {
  std::string code;
  std::string message;
  friend bool operator==(const ErrorView&, const ErrorView&) = default;
};

// The whole store document.
struct CollabState {
  std::vector<StoredLease> leases;
  std::vector<StoredReceipt> receipts;
  std::vector<PendingCall> pending;
  std::vector<UnconfirmedReturn> unconfirmed;
  std::optional<ErrorView> last_error;
  std::string connection_state;
};

// Reads the document text: any key order, absent keys take their defaults, unknown keys are
// dropped; a duplicate key ("duplicate field `k`"), a missing required key ("missing field
// `k`"), a wrong type or an integer outside the signed 64-bit range gives the reader's message.
[[nodiscard]] std::expected<CollabState, std::string> parse_collab_state(std::string_view text);

// The document as JSON text: two-space indentation, keys in record order, no final line feed.
// Fails only for a path that is not valid UTF-8 (kPathNotUtf8).
[[nodiscard]] std::expected<std::string, std::string> write_collab_state(const CollabState& state);

}  // namespace collab_store
