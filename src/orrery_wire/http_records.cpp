// Readers of the Cloud's answer records and of lease answers.

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "orrery_protocol/hand/authorization.hpp"
#include "orrery_wire/http.hpp"

namespace orrery_wire::http {
namespace {

using Json = nlohmann::json;
namespace reader = orrery_protocol::hand::reader;
using orrery_protocol::hand::ReadError;
namespace codes = orrery_protocol::wire::codes;

constexpr std::array<std::string_view, 3> kDepositAckFields = {"leaseId", "callId", "status"};
constexpr std::array<std::string_view, 10> kPublicLeaseFields = {
    "id",           "tenantId",      "accountId",     "taskId", "handDeviceId",
    "capabilities", "authorization", "workspaceRoot", "epoch",  "status"};
constexpr std::array<std::string_view, 2> kCreatedLeaseFields = {"lease", "secret"};
constexpr std::array<std::string_view, 2> kClaimedCallsFields = {"lease", "calls"};
constexpr std::array<std::string_view, 5> kOrreryDeviceFields = {"id", "tenantId", "name",
                                                                 "fingerprint", "declaredState"};

orrery_protocol::hand::ReadResult<std::string> required_string(const reader::Fields& f,
                                                               std::size_t index) {
  ORRERY_PROTOCOL_TRY(value, f.require(index));
  return reader::read_string(*value);
}

orrery_protocol::hand::ReadResult<std::optional<std::string>> optional_string(
    const reader::Fields& f, std::size_t index) {
  const Json* value = f.get(index);
  if (value == nullptr || value->is_null()) {
    return std::optional<std::string>();
  }
  ORRERY_PROTOCOL_TRY(text, reader::read_string(*value));
  return std::optional<std::string>(std::move(text));
}

}  // namespace

orrery_protocol::hand::ReadResult<DepositAck> read_deposit_ack(const Json& value) {
  ORRERY_PROTOCOL_TRY(f,
                      reader::Fields::open(value, "struct DepositAck", kDepositAckFields, false));
  ORRERY_PROTOCOL_TRY(lease_id, required_string(f, 0));
  ORRERY_PROTOCOL_TRY(call_id, required_string(f, 1));
  ORRERY_PROTOCOL_TRY(status, required_string(f, 2));
  return DepositAck{std::move(lease_id), std::move(call_id), std::move(status)};
}

orrery_protocol::hand::ReadResult<PublicLease> read_public_lease(const Json& value) {
  ORRERY_PROTOCOL_TRY(f,
                      reader::Fields::open(value, "struct PublicLease", kPublicLeaseFields, false));
  PublicLease lease;
  ORRERY_PROTOCOL_TRY(id, required_string(f, 0));
  ORRERY_PROTOCOL_TRY(tenant_id, optional_string(f, 1));
  ORRERY_PROTOCOL_TRY(account_id, optional_string(f, 2));
  ORRERY_PROTOCOL_TRY(task_id, optional_string(f, 3));
  ORRERY_PROTOCOL_TRY(hand_device_id, required_string(f, 4));
  if (const Json* caps = f.get(5)) {
    ORRERY_PROTOCOL_TRY(list, reader::read_strings(*caps));
    lease.capabilities = std::move(list);
  }
  if (const Json* authorization = f.get(6); authorization != nullptr && !authorization->is_null()) {
    lease.authorization = std::make_shared<const Json>(*authorization);
  }
  ORRERY_PROTOCOL_TRY(workspace_root, required_string(f, 7));
  ORRERY_PROTOCOL_TRY(epoch_value, f.require(8));
  ORRERY_PROTOCOL_TRY(epoch,
                      reader::read_integer(*epoch_value, std::numeric_limits<std::int64_t>::min(),
                                           std::numeric_limits<std::int64_t>::max(), "i64"));
  ORRERY_PROTOCOL_TRY(status, required_string(f, 9));
  lease.id = std::move(id);
  lease.tenant_id = std::move(tenant_id);
  lease.account_id = std::move(account_id);
  lease.task_id = std::move(task_id);
  lease.hand_device_id = std::move(hand_device_id);
  lease.workspace_root = std::move(workspace_root);
  lease.epoch = epoch;
  lease.status = std::move(status);
  return lease;
}

orrery_protocol::hand::ReadResult<CreatedLease> read_created_lease(const Json& value) {
  ORRERY_PROTOCOL_TRY(
      f, reader::Fields::open(value, "struct CreatedLease", kCreatedLeaseFields, false));
  ORRERY_PROTOCOL_TRY(lease_value, f.require(0));
  ORRERY_PROTOCOL_TRY(lease, read_public_lease(*lease_value));
  ORRERY_PROTOCOL_TRY(secret, required_string(f, 1));
  return CreatedLease{std::move(lease), std::move(secret)};
}

orrery_protocol::hand::ReadResult<ClaimedCalls> read_claimed_calls(const Json& value) {
  ORRERY_PROTOCOL_TRY(
      f, reader::Fields::open(value, "struct ClaimedCalls", kClaimedCallsFields, false));
  ORRERY_PROTOCOL_TRY(lease_value, f.require(0));
  ORRERY_PROTOCOL_TRY(lease, read_public_lease(*lease_value));
  ORRERY_PROTOCOL_TRY(calls, f.require(1));
  if (!calls->is_array()) {
    return std::unexpected(reader::invalid_type(*calls, "a sequence"));
  }
  ClaimedCalls claimed{std::move(lease), {}};
  claimed.calls.assign(calls->begin(), calls->end());
  return claimed;
}

orrery_protocol::hand::ReadResult<OrreryDevice> read_orrery_device(const Json& value) {
  ORRERY_PROTOCOL_TRY(
      f, reader::Fields::open(value, "struct OrreryDevice", kOrreryDeviceFields, false));
  ORRERY_PROTOCOL_TRY(id, required_string(f, 0));
  ORRERY_PROTOCOL_TRY(tenant_id, required_string(f, 1));
  ORRERY_PROTOCOL_TRY(name, required_string(f, 2));
  ORRERY_PROTOCOL_TRY(fingerprint, optional_string(f, 3));
  ORRERY_PROTOCOL_TRY(declared_state, optional_string(f, 4));
  return OrreryDevice{std::move(id), std::move(tenant_id), std::move(name), std::move(fingerprint),
                      std::move(declared_state)};
}

std::expected<PublicLease, orrery_protocol::wire::WireError> decode_public_lease(Json value) {
  if (value.is_object() && value.contains("authorization")) {
    if (value.contains("capabilities") || value.contains("workspaceScope")) {
      return std::unexpected(orrery_protocol::wire::WireError::protocol(
          std::string(codes::kAuthorizationInvalid), std::string(kMixedAuthorizationMessage)));
    }
    const auto permissions = orrery_protocol::hand::binding_permissions(value["authorization"]);
    if (!permissions) {
      return std::unexpected(orrery_protocol::wire::WireError::protocol(
          std::string(permissions.error().code_text()), permissions.error().message));
    }
  }
  auto lease = read_public_lease(value);
  if (!lease) {
    return std::unexpected(orrery_protocol::wire::WireError::protocol(
        std::string(codes::kInvalidResponse),
        std::string(kLeaseResponsePrefix) + lease.error().message));
  }
  return std::move(*lease);
}

}  // namespace orrery_wire::http
