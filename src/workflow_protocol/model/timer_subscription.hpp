#pragma once
// The state requests of kind "timer" (a duration) and "subscription" (a topic), with their
// readers over JSON text, buffered values and JSON trees and their writers. Every key is
// required and none accepts null.

#include <cstdint>
#include <string>

#include "workflow_protocol/codec/record.hpp"
#include "workflow_protocol/model/common.hpp"

namespace workflow_protocol::model {

struct TimerStateRequest {
  std::string state_request_id;
  std::string activation_id;
  std::int64_t generation = 0;
  std::int64_t duration_ms = 0;
  std::string timeout_route;
  OpaqueDocument completion_contract;
  OpaqueDocument cancellation_policy;
  std::string intent_digest;
  bool operator==(const TimerStateRequest&) const = default;
};

struct SubscriptionStateRequest {
  std::string state_request_id;
  std::string activation_id;
  std::int64_t generation = 0;
  std::string topic_reference;
  std::string filter_digest;
  OpaqueDocument cursor_policy;
  std::string wait_identity;
  OpaqueDocument completion_contract;
  OpaqueDocument cancellation_policy;
  std::string intent_digest;
  bool operator==(const SubscriptionStateRequest&) const = default;
};

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

template <>
struct RecordTraits<model::TimerStateRequest> {
  static const RecordOps& ops();
};

template <>
struct RecordTraits<model::SubscriptionStateRequest> {
  static const RecordOps& ops();
};

}  // namespace workflow_protocol::codec
