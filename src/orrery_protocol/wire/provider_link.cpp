#include "orrery_protocol/wire/provider_link.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace orrery_protocol::wire::provider_link {
namespace {

using nlohmann::json;
using record_json::FieldReader;
using record_json::Read;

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

Read<UsageReceipt> UsageReceipt::read(const json& value) {
  ORRERY_READ_OR_RETURN(
      f, FieldReader::open(value, "UsageReceipt",
                           {"schema", "receiptId", "allocationId", "agentId", "parentAgentId",
                            "model", "mode", "inputTokens", "outputTokens", "cachedTokens",
                            "executionMs", "platformRetry", "cliInternal", "callId", "subAgents"}));
  UsageReceipt r;
  ORRERY_READ_OR_RETURN(schema, f->string("schema"));
  ORRERY_READ_OR_RETURN(receipt_id, f->string("receiptId"));
  ORRERY_READ_OR_RETURN(allocation_id, f->string("allocationId"));
  ORRERY_READ_OR_RETURN(agent_id, f->string("agentId"));
  ORRERY_READ_OR_RETURN(parent, f->opt_string("parentAgentId"));
  ORRERY_READ_OR_RETURN(model, f->string("model"));
  ORRERY_READ_OR_RETURN(mode, f->string("mode"));
  ORRERY_READ_OR_RETURN(input, f->opt_u64("inputTokens"));
  ORRERY_READ_OR_RETURN(output, f->opt_u64("outputTokens"));
  ORRERY_READ_OR_RETURN(cached, f->opt_u64("cachedTokens"));
  ORRERY_READ_OR_RETURN(execution, f->opt_u64("executionMs"));
  ORRERY_READ_OR_RETURN(retry, f->flag_or("platformRetry", false));
  ORRERY_READ_OR_RETURN(internal, f->flag_or("cliInternal", false));
  ORRERY_READ_OR_RETURN(call_id, f->opt_string("callId"));
  ORRERY_READ_OR_RETURN(sub_agents, f->u64_or("subAgents", 0));
  r.schema = std::move(*schema);
  r.receipt_id = std::move(*receipt_id);
  r.allocation_id = std::move(*allocation_id);
  r.agent_id = std::move(*agent_id);
  r.parent_agent_id = std::move(*parent);
  r.model = std::move(*model);
  r.mode = std::move(*mode);
  r.input_tokens = *input;
  r.output_tokens = *output;
  r.cached_tokens = *cached;
  r.execution_ms = *execution;
  r.platform_retry = *retry;
  r.cli_internal = *internal;
  r.call_id = std::move(*call_id);
  r.sub_agents = *sub_agents;
  return r;
}

Read<Allocation> Allocation::read(const json& value) {
  ORRERY_READ_OR_RETURN(
      f, FieldReader::open(
             value, "Allocation",
             {"allocationId", "brainWorkerNodeId", "runId", "nodeId", "attempt", "role", "model",
              "state", "tokenExpiresAt", "policyVersion", "token", "endpoint"}));
  Allocation a;
  ORRERY_READ_OR_RETURN(allocation_id, f->string("allocationId"));
  ORRERY_READ_OR_RETURN(worker, f->string("brainWorkerNodeId"));
  ORRERY_READ_OR_RETURN(run_id, f->string("runId"));
  ORRERY_READ_OR_RETURN(node_id, f->string("nodeId"));
  ORRERY_READ_OR_RETURN(attempt, f->u32("attempt"));
  ORRERY_READ_OR_RETURN(role, f->string("role"));
  ORRERY_READ_OR_RETURN(model, f->string("model"));
  ORRERY_READ_OR_RETURN(state, f->string("state"));
  ORRERY_READ_OR_RETURN(expires, f->string("tokenExpiresAt"));
  ORRERY_READ_OR_RETURN(policy, f->u64_or("policyVersion", 0));
  ORRERY_READ_OR_RETURN(token, f->opt_string("token"));
  ORRERY_READ_OR_RETURN(endpoint, f->opt_string("endpoint"));
  a.allocation_id = std::move(*allocation_id);
  a.brain_worker_node_id = std::move(*worker);
  a.run_id = std::move(*run_id);
  a.node_id = std::move(*node_id);
  a.attempt = *attempt;
  a.role = std::move(*role);
  a.model = std::move(*model);
  a.state = std::move(*state);
  a.token_expires_at = std::move(*expires);
  a.policy_version = *policy;
  a.token = std::move(*token);
  a.endpoint = std::move(*endpoint);
  return a;
}

Read<Ack> Ack::read(const json& value) {
  ORRERY_READ_OR_RETURN(
      f,
      FieldReader::open(value, "Ack", {"seq", "ok", "replay", "kind", "code", "error", "result"}));
  Ack a;
  ORRERY_READ_OR_RETURN(seq, f->opt_u64("seq"));
  ORRERY_READ_OR_RETURN(ok, f->flag("ok"));
  ORRERY_READ_OR_RETURN(replay, f->flag_or("replay", false));
  ORRERY_READ_OR_RETURN(kind, f->opt_string("kind"));
  ORRERY_READ_OR_RETURN(code, f->opt_string("code"));
  ORRERY_READ_OR_RETURN(error, f->opt_string("error"));
  a.seq = *seq;
  a.ok = *ok;
  a.replay = *replay;
  a.kind = std::move(*kind);
  a.code = std::move(*code);
  a.error = std::move(*error);
  if (const json* result = f->find("result"); result != nullptr && !result->is_null()) {
    a.result = JsonValue(*result);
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

Read<Presence> read_presence(const json& value) {
  static constexpr std::array<std::pair<std::string_view, Presence>, 3> kVariants = {{
      {"online", Presence::Online},
      {"suspect", Presence::Suspect},
      {"offline", Presence::Offline},
  }};
  std::string text;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    text = value.begin().key();
  } else {
    return std::unexpected(record_json::invalid_type(value, "string or map"));
  }
  for (const auto& [word, presence] : kVariants) {
    if (text == word) {
      return presence;
    }
  }
  return std::unexpected(record_json::RecordError{
      "unknown variant `" + text + "`, expected one of `online`, `suspect`, `offline`"});
}

Read<UplinkResponse> UplinkResponse::read(const json& value) {
  ORRERY_READ_OR_RETURN(
      f, FieldReader::open(value, "UplinkResponse", {"providerId", "lastSeq", "acks", "presence"}));
  UplinkResponse r;
  ORRERY_READ_OR_RETURN(provider_id, f->string("providerId"));
  ORRERY_READ_OR_RETURN(last_seq, f->i64("lastSeq"));
  ORRERY_READ_OR_RETURN(acks, f->need("acks"));
  if (!(*acks)->is_array()) {
    return std::unexpected(record_json::invalid_type(**acks, "a sequence"));
  }
  for (const auto& element : **acks) {
    ORRERY_READ_OR_RETURN(ack, Ack::read(element));
    r.acks.push_back(std::move(*ack));
  }
  ORRERY_READ_OR_RETURN(presence_value, f->need("presence"));
  ORRERY_READ_OR_RETURN(presence, read_presence(**presence_value));
  r.provider_id = std::move(*provider_id);
  r.last_seq = *last_seq;
  r.presence = *presence;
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
