// Readers of the Cloud's answer records and of lease answers.

#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "orrery_protocol/hand/authorization.hpp"
#include "orrery_wire/http.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace orrery_wire::http {
namespace {

using Json = nlohmann::json;
namespace reader = orrery_protocol::hand::reader;
namespace codec = workflow_protocol::codec;
using orrery_protocol::hand::ReadError;
namespace codes = orrery_protocol::wire::codes;

codec::Status read_authorization(codec::Source& in, void* record) {
  auto tree = codec::read_nullable_tree_refusing_repeats(in);
  if (!tree) {
    return std::unexpected(std::move(tree.error()));
  }
  auto& out = static_cast<PublicLease*>(record)->authorization;
  out.reset();
  if (*tree) {
    out = std::make_shared<const Json>(std::move(**tree));
  }
  return {};
}

void write_authorization(codec::JsonOut& out, std::string_view key, const void* record) {
  const auto& authorization = static_cast<const PublicLease*>(record)->authorization;
  out.key(key);
  if (authorization) {
    out.json(*authorization);
  } else {
    out.null();
  }
}

template <typename T>
orrery_protocol::hand::ReadResult<T> read_answer(const Json& value) {
  return reader::read_record_value<T>(value);
}

}  // namespace
}  // namespace orrery_wire::http

// The answer records skip keys they do not know.
namespace workflow_protocol::codec {

template <>
struct RecordTraits<orrery_wire::http::DepositAck> {
  static const RecordOps& ops() {
    using R = orrery_wire::http::DepositAck;
    static constexpr FieldOps kFields[] = {
        field<&R::lease_id>("leaseId"), field<&R::call_id>("callId"), field<&R::status>("status")};
    static const RecordOps kOps = record_ops("DepositAck", kFields);
    return kOps;
  }
};

template <>
struct RecordTraits<orrery_wire::http::PublicLease> {
  static const RecordOps& ops() {
    using R = orrery_wire::http::PublicLease;
    static constexpr FieldOps kFields[] = {
        field<&R::id>("id"),
        field<&R::tenant_id>("tenantId"),
        field<&R::account_id>("accountId"),
        field<&R::task_id>("taskId"),
        field<&R::hand_device_id>("handDeviceId"),
        field<&R::capabilities>("capabilities", Presence::Defaulted),
        FieldOps{"authorization", Presence::Optional, &orrery_wire::http::read_authorization,
                 &orrery_wire::http::write_authorization},
        field<&R::workspace_root>("workspaceRoot"),
        field<&R::epoch>("epoch"),
        field<&R::status>("status"),
    };
    static const RecordOps kOps = record_ops("PublicLease", kFields, UnknownKeys::Skip,
                                             Forms::ObjectOrArray, ArrayTail::MayOmitOptional);
    return kOps;
  }
};

template <>
struct RecordTraits<orrery_wire::http::CreatedLease> {
  static const RecordOps& ops() {
    using R = orrery_wire::http::CreatedLease;
    static constexpr FieldOps kFields[] = {field<&R::lease>("lease"), field<&R::secret>("secret")};
    static const RecordOps kOps = record_ops("CreatedLease", kFields);
    return kOps;
  }
};

template <>
struct RecordTraits<orrery_wire::http::ClaimedCalls> {
  static const RecordOps& ops() {
    using R = orrery_wire::http::ClaimedCalls;
    static constexpr FieldOps kFields[] = {field<&R::lease>("lease"), field<&R::calls>("calls")};
    static const RecordOps kOps = record_ops("ClaimedCalls", kFields);
    return kOps;
  }
};

template <>
struct RecordTraits<orrery_wire::http::OrreryDevice> {
  static const RecordOps& ops() {
    using R = orrery_wire::http::OrreryDevice;
    static constexpr FieldOps kFields[] = {
        field<&R::id>("id"),
        field<&R::tenant_id>("tenantId"),
        field<&R::name>("name"),
        field<&R::fingerprint>("fingerprint"),
        field<&R::declared_state>("declaredState"),
    };
    static const RecordOps kOps = record_ops("OrreryDevice", kFields, UnknownKeys::Skip,
                                             Forms::ObjectOrArray, ArrayTail::MayOmitOptional);
    return kOps;
  }
};

}  // namespace workflow_protocol::codec

namespace orrery_wire::http {

orrery_protocol::hand::ReadResult<DepositAck> read_deposit_ack(const Json& value) {
  return read_answer<DepositAck>(value);
}

orrery_protocol::hand::ReadResult<PublicLease> read_public_lease(const Json& value) {
  return read_answer<PublicLease>(value);
}

orrery_protocol::hand::ReadResult<CreatedLease> read_created_lease(const Json& value) {
  return read_answer<CreatedLease>(value);
}

orrery_protocol::hand::ReadResult<ClaimedCalls> read_claimed_calls(const Json& value) {
  return read_answer<ClaimedCalls>(value);
}

orrery_protocol::hand::ReadResult<OrreryDevice> read_orrery_device(const Json& value) {
  return read_answer<OrreryDevice>(value);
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
