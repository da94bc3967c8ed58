#pragma once
// Records on the Derod allocation path: the allocated call a requester sends to the Derod seat,
// the Derod's reply, the acquisition history and request, and the pure helpers around them
// (agent limits of a plan step, the seat prompt, loopback test, policy candidates, DAG proposal).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orrery_protocol/wire/json_value.hpp"
#include "orrery_protocol/wire/provider_link.hpp"
#include "orrery_protocol/wire/record_json.hpp"

namespace orrery_protocol::wire::brain_allocation {

inline constexpr std::string_view kJudgePreamble =
    "Orrery Derod allocation: you are a judgment node. Do not use any tool, file, command or "
    "sub-agent. Read the request and answer with exactly one JSON object that matches the schema "
    "given below, and nothing else.";
inline constexpr std::string_view kDagProposalPreambleHead =
    "Orrery Derod allocation: you are one agent seat. Internal sub-agents (Task/Agent tools, "
    "agent spawning, parallel sessions) are disabled. If this work needs several agents or "
    "parallel work, do not spawn agents: finish what one agent can do and include one JSON "
    "object ";
inline constexpr std::string_view kDagProposalExample =
    R"x({"dagProposal": {"nodes": [{"id": "...", "prompt": "...", "dependsOn": [], )x"
    R"x("role": "(optional)", "model": "(optional)"}], "reason": "..."}})x";
inline constexpr std::string_view kDagProposalPreambleTail =
    " in your answer. Orrery checks it and runs each node on its own seat.";
inline constexpr std::string_view kNodePreamble =
    "Orrery Derod allocation: you are one agent seat running one node of an adopted plan. "
    "Internal sub-agents (Task/Agent tools, agent spawning, parallel sessions) are disabled. Do "
    "this node's work only; do not propose further plans.";

// Every record below has `to_ordered` (the record in its declared key order, optional parts left
// out as the record says). The request records are read through their codec tables
// (orrery_protocol/wire/brain_allocation_codec.hpp); `BrainReply` has its own `read`.

// A tool call requested by the model (or carried in a turn message).
struct TurnToolCall {
  std::string id;
  std::string name;
  JsonValue arguments;
  std::optional<JsonValue> extra;

  bool operator==(const TurnToolCall&) const = default;
  // {id, name, arguments, extra?} in that order.
  [[nodiscard]] nlohmann::ordered_json to_ordered() const;
};

// An image attached to a turn message.
struct TurnImage {
  std::string mime_type;
  std::string data;

  bool operator==(const TurnImage&) const = default;
  [[nodiscard]] nlohmann::ordered_json to_ordered() const;
};

// One message of a tool turn.
struct TurnMessage {
  std::string role;
  std::string content;
  std::vector<TurnToolCall> tool_calls;
  std::optional<std::string> tool_call_id;
  std::optional<std::string> reasoning;
  std::vector<TurnImage> images;

  bool operator==(const TurnMessage&) const = default;
  [[nodiscard]] nlohmann::ordered_json to_ordered() const;
};

// One tool offered in a tool turn.
struct TurnTool {
  std::string name;
  std::string description;
  JsonValue input_schema;

  bool operator==(const TurnTool&) const = default;
  [[nodiscard]] nlohmann::ordered_json to_ordered() const;
};

// A chat turn with tools.
struct ToolTurn {
  std::string system;
  std::vector<TurnMessage> messages;
  std::vector<TurnTool> tools;

  bool operator==(const ToolTurn&) const = default;
  [[nodiscard]] nlohmann::ordered_json to_ordered() const;
};

// Work the Derod runs natively with its own prompt.
struct NativeWork {
  std::string prompt;

  bool operator==(const NativeWork&) const = default;
  [[nodiscard]] nlohmann::ordered_json to_ordered() const;
};

// Limits of an agent seat.
struct AgentLimits {
  std::optional<std::uint32_t> max_turns;
  std::optional<std::vector<std::string>> tools;

  // The limits in a plan step's `agent` block; none when neither is given.
  [[nodiscard]] static std::optional<AgentLimits> of_step_agent(const nlohmann::json& agent);
  bool operator==(const AgentLimits&) const = default;
  [[nodiscard]] nlohmann::ordered_json to_ordered() const;
};

// The body a requester sends to the Derod's allocated-call endpoint.
struct AllocatedCall {
  std::string allocation_id;
  std::string call_id;
  std::string run_id;
  std::string node_id;
  std::uint32_t attempt = 0;
  std::string model;
  std::string prompt;
  bool dag_proposals = true;
  std::optional<std::string> session;
  bool judge = false;
  std::optional<AgentLimits> agent;
  std::optional<NativeWork> native;
  std::optional<ToolTurn> turn;

  bool operator==(const AllocatedCall&) const = default;
  [[nodiscard]] nlohmann::ordered_json to_ordered() const;
};

// The Derod's answer to one allocated call; `ok` false is a refusal named by `code`.
struct BrainReply {
  bool ok = false;
  std::optional<std::string> code;
  std::optional<std::string> output;
  std::optional<std::string> error;
  std::optional<provider_link::UsageReceipt> receipt;
  bool session_continued = false;
  bool native = false;
  bool formal = false;
  std::vector<TurnToolCall> tool_calls;
  std::optional<std::string> reasoning;

  [[nodiscard]] static hand::ReadResult<BrainReply> read(const nlohmann::json& value);
  [[nodiscard]] static hand::ReadResult<BrainReply> read(
      const workflow_protocol::codec::Buffered& value);
  [[nodiscard]] nlohmann::ordered_json to_ordered() const;
};

// One line of an acquisition's attempt history.
struct AcquireAttempt {
  std::string request_id;
  std::optional<std::string> model;
  std::optional<std::string> allocation_id;
  std::optional<std::string> code;

  // {allocationId?, code?, model (null when absent), requestId} (keys sorted).
  [[nodiscard]] nlohmann::json to_value() const;
};

// The failure of a whole acquisition.
struct AcquireRefused {
  std::string code;
  std::string message;
  std::vector<AcquireAttempt> attempts;
};

// What the DAG projection path asks to acquire for one node.
struct NodeAcquire {
  std::string run_id;
  std::string node_id;
  std::string role;
  std::uint32_t attempt = 0;
  std::vector<std::string> models;
  std::vector<std::string> avoid_brain_worker_node_ids;
  std::optional<std::uint64_t> estimated_micros;
  std::optional<std::string> task_id;
  std::optional<provider_link::FanOut> fan_out;
  std::optional<std::string> prefer_brain_worker_node_id;
  bool device_seats = false;
};

// The preamble chosen by the call's flags, two line feeds, then the call's prompt.
[[nodiscard]] std::string allocated_prompt(const AllocatedCall& call);

// True when an http(s) endpoint's host is localhost, 127.0.0.0/8 or ::1.
[[nodiscard]] bool loopback_endpoint(std::string_view endpoint);

// The models to try for `role`, in order; a single absent entry lets the Cloud choose.
[[nodiscard]] std::vector<std::optional<std::string>> policy_candidates(
    const nlohmann::json* policy, std::string_view role, const std::vector<std::string>& allowed);

// The `dagProposal` object carried by a model's answer, if any.
[[nodiscard]] std::optional<JsonValue> extract_dag_proposal(std::string_view answer);

}  // namespace orrery_protocol::wire::brain_allocation
