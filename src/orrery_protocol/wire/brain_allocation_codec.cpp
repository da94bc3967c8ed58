#include "orrery_protocol/wire/brain_allocation_codec.hpp"

namespace workflow_protocol::codec {

namespace ba = orrery_protocol::wire::brain_allocation;

// Every allocated-call record is a request body: keys not listed are skipped, and a positional
// array may end once the required fields are given.

const RecordOps& RecordTraits<ba::TurnToolCall>::ops() {
  static constexpr FieldOps kFields[] = {
      field<&ba::TurnToolCall::id>("id"),
      field<&ba::TurnToolCall::name>("name"),
      field<&ba::TurnToolCall::arguments>("arguments"),
      field<&ba::TurnToolCall::extra>("extra"),
  };
  static const RecordOps kOps = record_ops("TurnToolCall", kFields, UnknownKeys::Skip,
                                           Forms::ObjectOrArray, ArrayTail::MayOmitOptional);
  return kOps;
}

const RecordOps& RecordTraits<ba::TurnImage>::ops() {
  static constexpr FieldOps kFields[] = {
      field<&ba::TurnImage::mime_type>("mimeType"),
      field<&ba::TurnImage::data>("data"),
  };
  static const RecordOps kOps = record_ops("TurnImage", kFields, UnknownKeys::Skip,
                                           Forms::ObjectOrArray, ArrayTail::MayOmitOptional);
  return kOps;
}

const RecordOps& RecordTraits<ba::TurnMessage>::ops() {
  static constexpr FieldOps kFields[] = {
      field<&ba::TurnMessage::role>("role"),
      field<&ba::TurnMessage::content>("content", Presence::Defaulted),
      field<&ba::TurnMessage::tool_calls>("toolCalls", Presence::Defaulted),
      field<&ba::TurnMessage::tool_call_id>("toolCallId"),
      field<&ba::TurnMessage::reasoning>("reasoning"),
      field<&ba::TurnMessage::images>("images", Presence::Defaulted),
  };
  static const RecordOps kOps = record_ops("TurnMessage", kFields, UnknownKeys::Skip,
                                           Forms::ObjectOrArray, ArrayTail::MayOmitOptional);
  return kOps;
}

const RecordOps& RecordTraits<ba::TurnTool>::ops() {
  static constexpr FieldOps kFields[] = {
      field<&ba::TurnTool::name>("name"),
      field<&ba::TurnTool::description>("description", Presence::Defaulted),
      field<&ba::TurnTool::input_schema>("inputSchema"),
  };
  static const RecordOps kOps = record_ops("TurnTool", kFields, UnknownKeys::Skip,
                                           Forms::ObjectOrArray, ArrayTail::MayOmitOptional);
  return kOps;
}

const RecordOps& RecordTraits<ba::ToolTurn>::ops() {
  static constexpr FieldOps kFields[] = {
      field<&ba::ToolTurn::system>("system", Presence::Defaulted),
      field<&ba::ToolTurn::messages>("messages"),
      field<&ba::ToolTurn::tools>("tools"),
  };
  static const RecordOps kOps = record_ops("ToolTurn", kFields, UnknownKeys::Skip,
                                           Forms::ObjectOrArray, ArrayTail::MayOmitOptional);
  return kOps;
}

const RecordOps& RecordTraits<ba::NativeWork>::ops() {
  static constexpr FieldOps kFields[] = {field<&ba::NativeWork::prompt>("prompt")};
  static const RecordOps kOps = record_ops("NativeWork", kFields, UnknownKeys::Skip,
                                           Forms::ObjectOrArray, ArrayTail::MayOmitOptional);
  return kOps;
}

const RecordOps& RecordTraits<ba::AgentLimits>::ops() {
  static constexpr FieldOps kFields[] = {
      field<&ba::AgentLimits::max_turns>("maxTurns"),
      field<&ba::AgentLimits::tools>("tools"),
  };
  static const RecordOps kOps = record_ops("AgentLimits", kFields, UnknownKeys::Skip,
                                           Forms::ObjectOrArray, ArrayTail::MayOmitOptional);
  return kOps;
}

const RecordOps& RecordTraits<ba::AllocatedCall>::ops() {
  static constexpr FieldOps kFields[] = {
      field<&ba::AllocatedCall::allocation_id>("allocationId"),
      field<&ba::AllocatedCall::call_id>("callId"),
      field<&ba::AllocatedCall::run_id>("runId"),
      field<&ba::AllocatedCall::node_id>("nodeId"),
      field<&ba::AllocatedCall::attempt>("attempt"),
      field<&ba::AllocatedCall::model>("model"),
      field<&ba::AllocatedCall::prompt>("prompt"),
      field<&ba::AllocatedCall::dag_proposals>("dagProposals", Presence::Defaulted),
      field<&ba::AllocatedCall::session>("session"),
      field<&ba::AllocatedCall::judge>("judge", Presence::Defaulted),
      field<&ba::AllocatedCall::agent>("agent"),
      field<&ba::AllocatedCall::native>("native"),
      field<&ba::AllocatedCall::turn>("turn"),
  };
  static const RecordOps kOps = record_ops("AllocatedCall", kFields, UnknownKeys::Skip,
                                           Forms::ObjectOrArray, ArrayTail::MayOmitOptional);
  return kOps;
}

}  // namespace workflow_protocol::codec
