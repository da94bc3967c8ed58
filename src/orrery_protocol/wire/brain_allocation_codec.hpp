#pragma once
// The allocated-call records under the workflow record codec: the tables that read an allocated
// call's body with the key path named in each refusal (codec::read_text<AllocatedCall>(text,
// codec::Paths::Tracked)), and write it back in declaration order.

#include "orrery_protocol/wire/brain_allocation.hpp"
#include "orrery_protocol/wire/json_value.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace workflow_protocol::codec {

// Any JSON value held in a record box; null included.
template <>
struct Codec<orrery_protocol::wire::JsonValue> {
  static Status read(Source& in, orrery_protocol::wire::JsonValue& out) {
    return Codec<nlohmann::json>::read(in, out.get());
  }
  static void write(JsonOut& out, const orrery_protocol::wire::JsonValue& value) {
    out.json(value.get());
  }
};

template <>
struct RecordTraits<orrery_protocol::wire::brain_allocation::TurnToolCall> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<orrery_protocol::wire::brain_allocation::TurnImage> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<orrery_protocol::wire::brain_allocation::TurnMessage> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<orrery_protocol::wire::brain_allocation::TurnTool> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<orrery_protocol::wire::brain_allocation::ToolTurn> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<orrery_protocol::wire::brain_allocation::NativeWork> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<orrery_protocol::wire::brain_allocation::AgentLimits> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<orrery_protocol::wire::brain_allocation::AllocatedCall> {
  static const RecordOps& ops();
};

}  // namespace workflow_protocol::codec
