#include "orrery_protocol/wire/brain_allocation.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"

namespace orrery_protocol::wire::brain_allocation {
namespace {

using hand::ReadResult;
using nlohmann::json;
using nlohmann::ordered_json;
using record_json::FieldReader;

// A list member read element by element; absent reads as empty unless `required`.
template <typename T>
ReadResult<std::vector<T>> read_list(const FieldReader& f, std::string_view key, bool required) {
  std::vector<T> out;
  const json* member = f.find(key);
  if (member == nullptr) {
    if (required) {
      return std::unexpected(f.need(key).error());
    }
    return out;
  }
  if (!member->is_array()) {
    return std::unexpected(record_json::invalid_type(*member, "a sequence"));
  }
  for (const auto& element : *member) {
    ORRERY_PROTOCOL_TRY(item, T::read(element));
    out.push_back(std::move(item));
  }
  return out;
}

// An optional record member; absent or null reads as none.
template <typename T>
ReadResult<std::optional<T>> read_optional(const FieldReader& f, std::string_view key) {
  const json* member = f.find(key);
  if (member == nullptr || member->is_null()) {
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

ReadResult<TurnToolCall> TurnToolCall::read(const json& value) {
  ORRERY_PROTOCOL_TRY(
      f, FieldReader::open(value, "TurnToolCall", {"id", "name", "arguments", "extra"}));
  ORRERY_PROTOCOL_TRY(id, f.string("id"));
  ORRERY_PROTOCOL_TRY(name, f.string("name"));
  ORRERY_PROTOCOL_TRY(arguments, f.need("arguments"));
  TurnToolCall call{std::move(id), std::move(name), JsonValue(*arguments), std::nullopt};
  if (const json* extra = f.find("extra"); extra != nullptr && !extra->is_null()) {
    call.extra = JsonValue(*extra);
  }
  return call;
}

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

ReadResult<TurnImage> TurnImage::read(const json& value) {
  ORRERY_PROTOCOL_TRY(f, FieldReader::open(value, "TurnImage", {"mimeType", "data"}));
  ORRERY_PROTOCOL_TRY(mime, f.string("mimeType"));
  ORRERY_PROTOCOL_TRY(data, f.string("data"));
  return TurnImage{std::move(mime), std::move(data)};
}

ordered_json TurnImage::to_ordered() const {
  ordered_json out;
  out["mimeType"] = mime_type;
  out["data"] = data;
  return out;
}

ReadResult<TurnMessage> TurnMessage::read(const json& value) {
  ORRERY_PROTOCOL_TRY(
      f, FieldReader::open(value, "TurnMessage",
                           {"role", "content", "toolCalls", "toolCallId", "reasoning", "images"}));
  TurnMessage m;
  ORRERY_PROTOCOL_TRY(role, f.string("role"));
  ORRERY_PROTOCOL_TRY(content, f.string_or_empty("content"));
  ORRERY_PROTOCOL_TRY(calls, read_list<TurnToolCall>(f, "toolCalls", false));
  ORRERY_PROTOCOL_TRY(call_id, f.opt_string("toolCallId"));
  ORRERY_PROTOCOL_TRY(reasoning, f.opt_string("reasoning"));
  ORRERY_PROTOCOL_TRY(images, read_list<TurnImage>(f, "images", false));
  m.role = std::move(role);
  m.content = std::move(content);
  m.tool_calls = std::move(calls);
  m.tool_call_id = std::move(call_id);
  m.reasoning = std::move(reasoning);
  m.images = std::move(images);
  return m;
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

ReadResult<TurnTool> TurnTool::read(const json& value) {
  ORRERY_PROTOCOL_TRY(f,
                      FieldReader::open(value, "TurnTool", {"name", "description", "inputSchema"}));
  ORRERY_PROTOCOL_TRY(name, f.string("name"));
  ORRERY_PROTOCOL_TRY(description, f.string_or_empty("description"));
  ORRERY_PROTOCOL_TRY(schema, f.need("inputSchema"));
  return TurnTool{std::move(name), std::move(description), JsonValue(*schema)};
}

ordered_json TurnTool::to_ordered() const {
  ordered_json out;
  out["name"] = name;
  out["description"] = description;
  out["inputSchema"] = to_ordered_value(input_schema.get());
  return out;
}

ReadResult<ToolTurn> ToolTurn::read(const json& value) {
  ORRERY_PROTOCOL_TRY(f, FieldReader::open(value, "ToolTurn", {"system", "messages", "tools"}));
  ORRERY_PROTOCOL_TRY(system, f.string_or_empty("system"));
  ORRERY_PROTOCOL_TRY(messages, read_list<TurnMessage>(f, "messages", true));
  ORRERY_PROTOCOL_TRY(tools, read_list<TurnTool>(f, "tools", true));
  return ToolTurn{std::move(system), std::move(messages), std::move(tools)};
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

ReadResult<NativeWork> NativeWork::read(const json& value) {
  ORRERY_PROTOCOL_TRY(f, FieldReader::open(value, "NativeWork", {"prompt"}));
  ORRERY_PROTOCOL_TRY(prompt, f.string("prompt"));
  return NativeWork{std::move(prompt)};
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

ReadResult<AgentLimits> AgentLimits::read(const json& value) {
  ORRERY_PROTOCOL_TRY(f, FieldReader::open(value, "AgentLimits", {"maxTurns", "tools"}));
  ORRERY_PROTOCOL_TRY(turns, f.opt_u32("maxTurns"));
  AgentLimits limits;
  limits.max_turns = turns;
  if (const json* tools = f.find("tools"); tools != nullptr && !tools->is_null()) {
    ORRERY_PROTOCOL_TRY(names, f.strings_or_empty("tools"));
    limits.tools = std::move(names);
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

ReadResult<AllocatedCall> AllocatedCall::read(const json& value) {
  ORRERY_PROTOCOL_TRY(f, FieldReader::open(value, "AllocatedCall",
                                           {"allocationId", "callId", "runId", "nodeId", "attempt",
                                            "model", "prompt", "dagProposals", "session", "judge",
                                            "agent", "native", "turn"}));
  AllocatedCall c;
  ORRERY_PROTOCOL_TRY(allocation_id, f.string("allocationId"));
  ORRERY_PROTOCOL_TRY(call_id, f.string("callId"));
  ORRERY_PROTOCOL_TRY(run_id, f.string("runId"));
  ORRERY_PROTOCOL_TRY(node_id, f.string("nodeId"));
  ORRERY_PROTOCOL_TRY(attempt, f.u32("attempt"));
  ORRERY_PROTOCOL_TRY(model, f.string("model"));
  ORRERY_PROTOCOL_TRY(prompt, f.string("prompt"));
  ORRERY_PROTOCOL_TRY(proposals, f.flag_or("dagProposals", true));
  ORRERY_PROTOCOL_TRY(session, f.opt_string("session"));
  ORRERY_PROTOCOL_TRY(judge, f.flag_or("judge", false));
  ORRERY_PROTOCOL_TRY(agent, read_optional<AgentLimits>(f, "agent"));
  ORRERY_PROTOCOL_TRY(native, read_optional<NativeWork>(f, "native"));
  ORRERY_PROTOCOL_TRY(turn, read_optional<ToolTurn>(f, "turn"));
  c.allocation_id = std::move(allocation_id);
  c.call_id = std::move(call_id);
  c.run_id = std::move(run_id);
  c.node_id = std::move(node_id);
  c.attempt = attempt;
  c.model = std::move(model);
  c.prompt = std::move(prompt);
  c.dag_proposals = proposals;
  c.session = std::move(session);
  c.judge = judge;
  c.agent = std::move(agent);
  c.native = std::move(native);
  c.turn = std::move(turn);
  return c;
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
  ORRERY_PROTOCOL_TRY(calls, read_list<TurnToolCall>(f, "toolCalls", false));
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
