#include "orrery_protocol/wire/provider_link.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "workflow_protocol/codec/source.hpp"

namespace orrery_protocol::wire::provider_link {
namespace {

using hand::ReadResult;
using nlohmann::json;
using record_json::FieldReader;

template <typename T>
json optional_to_json(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

}  // namespace

std::string_view wire_text(UplinkKind kind) {
  switch (kind) {
    case UplinkKind::Hello:
      return "hello";
    case UplinkKind::Heartbeat:
      return "heartbeat";
    case UplinkKind::Goodbye:
      return "goodbye";
    case UplinkKind::BrainAcquire:
      return "brain.acquire";
    case UplinkKind::BrainRenew:
      return "brain.renew";
    case UplinkKind::BrainRelease:
      return "brain.release";
    case UplinkKind::UsageReceipt:
      return "usage.receipt";
  }
  return "heartbeat";
}

std::string_view wire_text(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::Dezi:
      return "hand";
    case ProviderKind::BrainCli:
      return "brain.cli";
    case ProviderKind::BrainApi:
      return "brain.api";
    case ProviderKind::BrainHosted:
      return "brain.hosted";
  }
  return "hand";
}

std::string_view display_name(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::Dezi:
      return "Dezi";
    case ProviderKind::BrainCli:
      return "BrainCli";
    case ProviderKind::BrainApi:
      return "BrainApi";
    case ProviderKind::BrainHosted:
      return "BrainHosted";
  }
  return "Dezi";
}

json UplinkMessage::to_value() const {
  return json{{"kind", wire_text(kind)}, {"seq", seq}, {"body", body.get()}};
}

json FanOut::to_value() const {
  return json{{"groupId", group_id}, {"branchIndex", branch_index}, {"branches", branches}};
}

json BrainAcquire::to_value() const {
  json out = {{"requestId", request_id},
              {"role", role},
              {"runId", run_id},
              {"nodeId", node_id},
              {"attempt", attempt}};
  if (!models.empty()) {
    out["models"] = models;
  }
  if (estimated_micros) {
    out["estimatedMicros"] = *estimated_micros;
  }
  if (task_id) {
    out["taskId"] = *task_id;
  }
  if (parent_allocation_id) {
    out["parentAllocationId"] = *parent_allocation_id;
  }
  if (fan_out) {
    out["fanOut"] = fan_out->to_value();
  }
  if (prefer_brain_worker_node_id) {
    out["preferBrainWorkerNodeId"] = *prefer_brain_worker_node_id;
  }
  if (!avoid_brain_worker_node_ids.empty()) {
    out["avoidBrainWorkerNodeIds"] = avoid_brain_worker_node_ids;
  }
  if (device_seats) {
    out["deviceSeats"] = true;
  }
  return out;
}

UsageReceipt UsageReceipt::make(std::string receipt_id,
                                std::string allocation_id,
                                std::string agent_id,
                                std::string model,
                                std::string mode) {
  UsageReceipt r;
  r.schema = std::string(kUsageReceiptSchema);
  r.receipt_id = std::move(receipt_id);
  r.allocation_id = std::move(allocation_id);
  r.agent_id = std::move(agent_id);
  r.model = std::move(model);
  r.mode = std::move(mode);
  return r;
}

nlohmann::ordered_json UsageReceipt::to_ordered() const {
  nlohmann::ordered_json out;
  out["schema"] = schema;
  out["receiptId"] = receipt_id;
  out["allocationId"] = allocation_id;
  out["agentId"] = agent_id;
  out["parentAgentId"] = parent_agent_id ? nlohmann::ordered_json(*parent_agent_id) : nullptr;
  out["model"] = model;
  out["mode"] = mode;
  const auto counter = [](const std::optional<std::uint64_t>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  out["inputTokens"] = counter(input_tokens);
  out["outputTokens"] = counter(output_tokens);
  out["cachedTokens"] = counter(cached_tokens);
  out["executionMs"] = counter(execution_ms);
  out["platformRetry"] = platform_retry;
  out["cliInternal"] = cli_internal;
  if (call_id) {
    out["callId"] = *call_id;
  }
  out["subAgents"] = sub_agents;
  return out;
}

json UsageReceipt::to_value() const {
  json out = {{"schema", schema},
              {"receiptId", receipt_id},
              {"allocationId", allocation_id},
              {"agentId", agent_id},
              {"parentAgentId", optional_to_json(parent_agent_id)},
              {"model", model},
              {"mode", mode},
              {"inputTokens", optional_to_json(input_tokens)},
              {"outputTokens", optional_to_json(output_tokens)},
              {"cachedTokens", optional_to_json(cached_tokens)},
              {"executionMs", optional_to_json(execution_ms)},
              {"platformRetry", platform_retry},
              {"cliInternal", cli_internal},
              {"subAgents", sub_agents}};
  if (call_id) {
    out["callId"] = *call_id;
  }
  return out;
}

ReadResult<UsageReceipt> UsageReceipt::read(const json& value) {
  return read(record_json::buffered_of(value));
}

ReadResult<UsageReceipt> UsageReceipt::read(const workflow_protocol::codec::Buffered& value) {
  ORRERY_PROTOCOL_TRY(
      f, FieldReader::open(value, "UsageReceipt",
                           {"schema", "receiptId", "allocationId", "agentId", "parentAgentId",
                            "model", "mode", "inputTokens", "outputTokens", "cachedTokens",
                            "executionMs", "platformRetry", "cliInternal", "callId", "subAgents"}));
  UsageReceipt r;
  ORRERY_PROTOCOL_TRY(schema, f.string("schema"));
  ORRERY_PROTOCOL_TRY(receipt_id, f.string("receiptId"));
  ORRERY_PROTOCOL_TRY(allocation_id, f.string("allocationId"));
  ORRERY_PROTOCOL_TRY(agent_id, f.string("agentId"));
  ORRERY_PROTOCOL_TRY(parent, f.opt_string("parentAgentId"));
  ORRERY_PROTOCOL_TRY(model, f.string("model"));
  ORRERY_PROTOCOL_TRY(mode, f.string("mode"));
  ORRERY_PROTOCOL_TRY(input, f.opt_u64("inputTokens"));
  ORRERY_PROTOCOL_TRY(output, f.opt_u64("outputTokens"));
  ORRERY_PROTOCOL_TRY(cached, f.opt_u64("cachedTokens"));
  ORRERY_PROTOCOL_TRY(execution, f.opt_u64("executionMs"));
  ORRERY_PROTOCOL_TRY(retry, f.flag_or("platformRetry", false));
  ORRERY_PROTOCOL_TRY(internal, f.flag_or("cliInternal", false));
  ORRERY_PROTOCOL_TRY(call_id, f.opt_string("callId"));
  ORRERY_PROTOCOL_TRY(sub_agents, f.u64_or("subAgents", 0));
  r.schema = std::move(schema);
  r.receipt_id = std::move(receipt_id);
  r.allocation_id = std::move(allocation_id);
  r.agent_id = std::move(agent_id);
  r.parent_agent_id = std::move(parent);
  r.model = std::move(model);
  r.mode = std::move(mode);
  r.input_tokens = input;
  r.output_tokens = output;
  r.cached_tokens = cached;
  r.execution_ms = execution;
  r.platform_retry = retry;
  r.cli_internal = internal;
  r.call_id = std::move(call_id);
  r.sub_agents = sub_agents;
  return r;
}

ReadResult<Allocation> Allocation::read(const json& value) {
  return read(record_json::buffered_of(value));
}

ReadResult<Allocation> Allocation::read(const workflow_protocol::codec::Buffered& value) {
  ORRERY_PROTOCOL_TRY(f, FieldReader::open(value, "Allocation",
                                           {"allocationId", "brainWorkerNodeId", "runId", "nodeId",
                                            "attempt", "role", "model", "state", "tokenExpiresAt",
                                            "policyVersion", "token", "endpoint"}));
  Allocation a;
  ORRERY_PROTOCOL_TRY(allocation_id, f.string("allocationId"));
  ORRERY_PROTOCOL_TRY(worker, f.string("brainWorkerNodeId"));
  ORRERY_PROTOCOL_TRY(run_id, f.string("runId"));
  ORRERY_PROTOCOL_TRY(node_id, f.string("nodeId"));
  ORRERY_PROTOCOL_TRY(attempt, f.u32("attempt"));
  ORRERY_PROTOCOL_TRY(role, f.string("role"));
  ORRERY_PROTOCOL_TRY(model, f.string("model"));
  ORRERY_PROTOCOL_TRY(state, f.string("state"));
  ORRERY_PROTOCOL_TRY(expires, f.string("tokenExpiresAt"));
  ORRERY_PROTOCOL_TRY(policy, f.u64_or("policyVersion", 0));
  ORRERY_PROTOCOL_TRY(token, f.opt_string("token"));
  ORRERY_PROTOCOL_TRY(endpoint, f.opt_string("endpoint"));
  a.allocation_id = std::move(allocation_id);
  a.brain_worker_node_id = std::move(worker);
  a.run_id = std::move(run_id);
  a.node_id = std::move(node_id);
  a.attempt = attempt;
  a.role = std::move(role);
  a.model = std::move(model);
  a.state = std::move(state);
  a.token_expires_at = std::move(expires);
  a.policy_version = policy;
  a.token = std::move(token);
  a.endpoint = std::move(endpoint);
  return a;
}

ReadResult<Ack> Ack::read(const json& value) {
  return read(record_json::buffered_of(value));
}

ReadResult<Ack> Ack::read(const workflow_protocol::codec::Buffered& value) {
  ORRERY_PROTOCOL_TRY(
      f,
      FieldReader::open(value, "Ack", {"seq", "ok", "replay", "kind", "code", "error", "result"}));
  Ack a;
  ORRERY_PROTOCOL_TRY(seq, f.opt_u64("seq"));
  ORRERY_PROTOCOL_TRY(ok, f.flag("ok"));
  ORRERY_PROTOCOL_TRY(replay, f.flag_or("replay", false));
  ORRERY_PROTOCOL_TRY(kind, f.opt_string("kind"));
  ORRERY_PROTOCOL_TRY(code, f.opt_string("code"));
  ORRERY_PROTOCOL_TRY(error, f.opt_string("error"));
  a.seq = seq;
  a.ok = ok;
  a.replay = replay;
  a.kind = std::move(kind);
  a.code = std::move(code);
  a.error = std::move(error);
  if (const workflow_protocol::codec::Buffered* result = f.find("result");
      result != nullptr && result->kind != workflow_protocol::codec::Buffered::Kind::Null) {
    ORRERY_PROTOCOL_TRY(tree, record_json::tree_of(*result));
    a.result = JsonValue(std::move(tree));
  }
  return a;
}

std::optional<Allocation> Ack::allocation() const {
  if (!result || !result->get().is_object()) {
    return std::nullopt;
  }
  const auto it = result->get().find("allocation");
  if (it == result->get().end()) {
    return std::nullopt;
  }
  auto read = Allocation::read(*it);
  if (!read) {
    return std::nullopt;
  }
  return std::move(*read);
}

ReadResult<Presence> read_presence(const json& value) {
  return read_presence(record_json::buffered_of(value));
}

ReadResult<Presence> read_presence(const workflow_protocol::codec::Buffered& value) {
  static constexpr std::array<std::string_view, 3> kNames = {"online", "suspect", "offline"};
  static constexpr std::array<Presence, 3> kValues = {Presence::Online, Presence::Suspect,
                                                      Presence::Offline};
  auto index = workflow_protocol::codec::buffered_source(value)->read_variant(kNames);
  if (!index) {
    return std::unexpected(hand::ReadError{index.error().text()});
  }
  return kValues[*index];
}

ReadResult<UplinkResponse> UplinkResponse::read(const json& value) {
  return read(record_json::buffered_of(value));
}

ReadResult<UplinkResponse> UplinkResponse::read(const workflow_protocol::codec::Buffered& value) {
  ORRERY_PROTOCOL_TRY(
      f, FieldReader::open(value, "UplinkResponse", {"providerId", "lastSeq", "acks", "presence"}));
  UplinkResponse r;
  ORRERY_PROTOCOL_TRY(provider_id, f.string("providerId"));
  ORRERY_PROTOCOL_TRY(last_seq, f.i64("lastSeq"));
  ORRERY_PROTOCOL_TRY(acks, f.need("acks"));
  if (acks->kind != workflow_protocol::codec::Buffered::Kind::Array) {
    return std::unexpected(record_json::invalid_type(*acks, "a sequence"));
  }
  for (const auto& element : acks->elements) {
    ORRERY_PROTOCOL_TRY(ack, Ack::read(element));
    r.acks.push_back(std::move(ack));
  }
  ORRERY_PROTOCOL_TRY(presence_value, f.need("presence"));
  ORRERY_PROTOCOL_TRY(presence, read_presence(*presence_value));
  r.provider_id = std::move(provider_id);
  r.last_seq = last_seq;
  r.presence = presence;
  return r;
}

std::uint64_t LinkOutbox::push(UplinkKind kind, JsonValue body) {
  const std::uint64_t seq = next_seq_++;
  queue_.push_back(UplinkMessage{kind, seq, std::move(body)});
  return seq;
}

std::uint64_t LinkOutbox::hello(ProviderKind kind, std::string_view link_epoch) {
  return push(UplinkKind::Hello,
              json{{"providerKind", wire_text(kind)}, {"linkEpoch", link_epoch}});
}

std::uint64_t LinkOutbox::heartbeat() {
  return push(UplinkKind::Heartbeat, json::object());
}

std::uint64_t LinkOutbox::goodbye() {
  return push(UplinkKind::Goodbye, json::object());
}

std::uint64_t LinkOutbox::renew(std::string_view allocation_id) {
  return push(UplinkKind::BrainRenew, json{{"allocationId", allocation_id}});
}

std::vector<UplinkMessage> LinkOutbox::batch() const {
  const std::size_t n = std::min(queue_.size(), kMaxBatch);
  return std::vector<UplinkMessage>(queue_.begin(),
                                    queue_.begin() + static_cast<std::ptrdiff_t>(n));
}

void LinkOutbox::acknowledge(std::int64_t last_seq) {
  while (!queue_.empty() && static_cast<std::int64_t>(queue_.front().seq) <= last_seq) {
    queue_.pop_front();
  }
}

}  // namespace orrery_protocol::wire::provider_link
