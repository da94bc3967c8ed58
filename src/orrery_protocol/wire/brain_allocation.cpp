#include "orrery_protocol/wire/brain_allocation.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "orrery_protocol/wire/brain_allocation_codec.hpp"

namespace orrery_protocol::wire::brain_allocation {
namespace {

using hand::ReadResult;
using nlohmann::json;
using nlohmann::ordered_json;
using record_json::FieldReader;

// The reply's tool calls through the allocated-call records' codec table; absent reads as empty.
ReadResult<std::vector<TurnToolCall>> read_tool_calls(const FieldReader& f) {
  const workflow_protocol::codec::Buffered* member = f.find("toolCalls");
  if (member == nullptr) {
    return std::vector<TurnToolCall>();
  }
  auto calls = workflow_protocol::codec::read_buffered<std::vector<TurnToolCall>>(*member);
  if (!calls) {
    return std::unexpected(hand::ReadError{std::move(calls.error().message)});
  }
  return std::move(*calls);
}

// An optional record member; absent or null reads as none.
template <typename T>
ReadResult<std::optional<T>> read_optional(const FieldReader& f, std::string_view key) {
  const workflow_protocol::codec::Buffered* member = f.find(key);
  if (member == nullptr || member->kind == workflow_protocol::codec::Buffered::Kind::Null) {
    return std::optional<T>();
  }
  ORRERY_PROTOCOL_TRY(item, T::read(*member));
  return std::optional<T>(std::move(item));
}

template <typename T>
ordered_json list_to_ordered(const std::vector<T>& items) {
  ordered_json out = ordered_json::array();
  for (const auto& item : items) {
    out.push_back(item.to_ordered());
  }
  return out;
}

ordered_json to_ordered_value(const json& value) {
  return ordered_json::parse(value.dump());
}

std::optional<JsonValue> proposal_of(const json& doc) {
  if (doc.is_object()) {
    const auto it = doc.find("dagProposal");
    if (it != doc.end() && it->is_object()) {
      return JsonValue(*it);
    }
  }
  return std::nullopt;
}

}  // namespace

ordered_json TurnToolCall::to_ordered() const {
  ordered_json out;
  out["id"] = id;
  out["name"] = name;
  out["arguments"] = to_ordered_value(arguments.get());
  if (extra) {
    out["extra"] = to_ordered_value(extra->get());
  }
  return out;
}

ordered_json TurnImage::to_ordered() const {
  ordered_json out;
  out["mimeType"] = mime_type;
  out["data"] = data;
  return out;
}

ordered_json TurnMessage::to_ordered() const {
  ordered_json out;
  out["role"] = role;
  out["content"] = content;
  if (!tool_calls.empty()) {
    out["toolCalls"] = list_to_ordered(tool_calls);
  }
  if (tool_call_id) {
    out["toolCallId"] = *tool_call_id;
  }
  if (reasoning) {
    out["reasoning"] = *reasoning;
  }
  if (!images.empty()) {
    out["images"] = list_to_ordered(images);
  }
  return out;
}

ordered_json TurnTool::to_ordered() const {
  ordered_json out;
  out["name"] = name;
  out["description"] = description;
  out["inputSchema"] = to_ordered_value(input_schema.get());
  return out;
}

ordered_json ToolTurn::to_ordered() const {
  ordered_json out;
  if (!system.empty()) {
    out["system"] = system;
  }
  out["messages"] = list_to_ordered(messages);
  out["tools"] = list_to_ordered(tools);
  return out;
}

ordered_json NativeWork::to_ordered() const {
  ordered_json out;
  out["prompt"] = prompt;
  return out;
}

std::optional<AgentLimits> AgentLimits::of_step_agent(const json& agent) {
  AgentLimits limits;
  if (agent.is_object()) {
    const auto turns = agent.find("maxTurns");
    if (turns != agent.end()) {
      auto n = record_json::as_u32(*turns);
      if (n) {
        limits.max_turns = *n;
      }
    }
    const auto tools = agent.find("tools");
    if (tools != agent.end() && tools->is_object()) {
      const auto allow = tools->find("allow");
      if (allow != tools->end() && allow->is_array()) {
        std::vector<std::string> names;
        for (const auto& element : *allow) {
          if (element.is_string()) {
            names.push_back(element.get<std::string>());
          }
        }
        limits.tools = std::move(names);
      }
    }
  }
  if (!limits.max_turns && !limits.tools) {
    return std::nullopt;
  }
  return limits;
}

ordered_json AgentLimits::to_ordered() const {
  ordered_json out = ordered_json::object();
  if (max_turns) {
    out["maxTurns"] = *max_turns;
  }
  if (tools) {
    out["tools"] = *tools;
  }
  return out;
}

ordered_json AllocatedCall::to_ordered() const {
  ordered_json out;
  out["allocationId"] = allocation_id;
  out["callId"] = call_id;
  out["runId"] = run_id;
  out["nodeId"] = node_id;
  out["attempt"] = attempt;
  out["model"] = model;
  out["prompt"] = prompt;
  out["dagProposals"] = dag_proposals;
  if (session) {
    out["session"] = *session;
  }
  if (judge) {
    out["judge"] = true;
  }
  if (agent) {
    out["agent"] = agent->to_ordered();
  }
  if (native) {
    out["native"] = native->to_ordered();
  }
  if (turn) {
    out["turn"] = turn->to_ordered();
  }
  return out;
}

ReadResult<BrainReply> BrainReply::read(const json& value) {
  return read(record_json::buffered_of(value));
}

ReadResult<BrainReply> BrainReply::read(const workflow_protocol::codec::Buffered& value) {
  ORRERY_PROTOCOL_TRY(
      f, FieldReader::open(value, "BrainReply",
                           {"ok", "code", "output", "error", "receipt", "sessionContinued",
                            "native", "formal", "toolCalls", "reasoning"}));
  BrainReply r;
  ORRERY_PROTOCOL_TRY(ok, f.flag("ok"));
  ORRERY_PROTOCOL_TRY(code, f.opt_string("code"));
  ORRERY_PROTOCOL_TRY(output, f.opt_string("output"));
  ORRERY_PROTOCOL_TRY(error, f.opt_string("error"));
  ORRERY_PROTOCOL_TRY(receipt, read_optional<provider_link::UsageReceipt>(f, "receipt"));
  ORRERY_PROTOCOL_TRY(continued, f.flag_or("sessionContinued", false));
  ORRERY_PROTOCOL_TRY(native, f.flag_or("native", false));
  ORRERY_PROTOCOL_TRY(formal, f.flag_or("formal", false));
  ORRERY_PROTOCOL_TRY(calls, read_tool_calls(f));
  ORRERY_PROTOCOL_TRY(reasoning, f.opt_string("reasoning"));
  r.ok = ok;
  r.code = std::move(code);
  r.output = std::move(output);
  r.error = std::move(error);
  r.receipt = std::move(receipt);
  r.session_continued = continued;
  r.native = native;
  r.formal = formal;
  r.tool_calls = std::move(calls);
  r.reasoning = std::move(reasoning);
  return r;
}

ordered_json BrainReply::to_ordered() const {
  ordered_json out;
  out["ok"] = ok;
  if (code) {
    out["code"] = *code;
  }
  if (output) {
    out["output"] = *output;
  }
  if (error) {
    out["error"] = *error;
  }
  if (receipt) {
    out["receipt"] = receipt->to_ordered();
  }
  if (session_continued) {
    out["sessionContinued"] = true;
  }
  if (native) {
    out["native"] = true;
  }
  if (formal) {
    out["formal"] = true;
  }
  if (!tool_calls.empty()) {
    out["toolCalls"] = list_to_ordered(tool_calls);
  }
  if (reasoning) {
    out["reasoning"] = *reasoning;
  }
  return out;
}

json AcquireAttempt::to_value() const {
  json out = {{"requestId", request_id}, {"model", model ? json(*model) : json(nullptr)}};
  if (allocation_id) {
    out["allocationId"] = *allocation_id;
  }
  if (code) {
    out["code"] = *code;
  }
  return out;
}

std::string allocated_prompt(const AllocatedCall& call) {
  std::string out;
  if (call.judge) {
    out = kJudgePreamble;
  } else if (call.dag_proposals) {
    out.append(kDagProposalPreambleHead)
        .append(kDagProposalExample)
        .append(kDagProposalPreambleTail);
  } else {
    out = kNodePreamble;
  }
  out.append("\n\n").append(call.prompt);
  return out;
}

bool loopback_endpoint(std::string_view endpoint) {
  std::string_view rest;
  if (endpoint.starts_with("http://")) {
    rest = endpoint.substr(7);
  } else if (endpoint.starts_with("https://")) {
    rest = endpoint.substr(8);
  } else {
    return false;
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string host;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    host = std::string(
        authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  } else {
    const auto colon = authority.rfind(':');
    host = std::string(authority.substr(0, colon));
  }
  if (host == "localhost") {
    return true;
  }
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    return std::memcmp(&v6, &in6addr_loopback, sizeof(v6)) == 0;
  }
  return false;
}

std::vector<std::optional<std::string>> policy_candidates(const json* policy,
                                                          std::string_view role,
                                                          const std::vector<std::string>& allowed) {
  std::vector<std::optional<std::string>> out;
  const json* candidates = nullptr;
  if (policy != nullptr && policy->is_object()) {
    const auto roles = policy->find("roles");
    if (roles != policy->end() && roles->is_object()) {
      const auto entry = roles->find(role);
      if (entry != roles->end() && entry->is_object()) {
        const auto list = entry->find("candidates");
        if (list != entry->end()) {
          candidates = &*list;
        }
      }
    }
  }
  if (candidates != nullptr && candidates->is_array()) {
    for (const auto& element : *candidates) {
      if (!element.is_string()) {
        continue;
      }
      const auto model = element.get<std::string>();
      if (allowed.empty() || std::find(allowed.begin(), allowed.end(), model) != allowed.end()) {
        out.emplace_back(model);
      }
    }
  }
  if (out.empty()) {
    out.emplace_back(std::nullopt);
  }
  return out;
}

std::optional<JsonValue> extract_dag_proposal(std::string_view answer) {
  const json whole = json::parse(base::js::trim_unicode(answer), nullptr, false);
  if (!whole.is_discarded()) {
    if (auto found = proposal_of(whole)) {
      return found;
    }
  }
  for (std::size_t at = answer.find('{'); at != std::string_view::npos;
       at = answer.find('{', at + 1)) {
    // A non-strict parse reads one value and leaves whatever follows it.
    json value;
    nlohmann::detail::json_sax_dom_parser<json> sax(value, false);
    const bool parsed = json::sax_parse(answer.begin() + static_cast<std::ptrdiff_t>(at),
                                        answer.end(), &sax, json::input_format_t::json, false);
    if (!parsed) {
      continue;
    }
    if (auto found = proposal_of(value)) {
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace orrery_protocol::wire::brain_allocation
