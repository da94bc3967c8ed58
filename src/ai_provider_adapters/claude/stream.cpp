#include "ai_provider_adapters/claude/stream.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/api/error.hpp"
#include "base/js/utf8.hpp"
#include "base/text.hpp"

namespace ai_provider_adapters::claude::stream {

using nlohmann::json;

namespace {

const json& member(const json& value, std::string_view name) {
  static const json kNull;
  if (!value.is_object()) {
    return kNull;
  }
  const auto it = value.find(name);
  return it == value.end() ? kNull : *it;
}

std::optional<std::string> text_member(const json& value, std::string_view name) {
  const json& found = member(value, name);
  return found.is_string() ? std::optional<std::string>(found.get<std::string>()) : std::nullopt;
}

bool blank(std::string_view text) {
  return base::js::trim_unicode(text).empty();
}

bool is_subagent_tool(const json& name) {
  return name.is_string() && (name == "Agent" || name == "Task");
}

// "content" of "message", else the event's own "content".
const json& message_content(const json& event) {
  const json& message = member(event, "message");
  if (message.is_object() && message.contains("content")) {
    return message.at("content");
  }
  return member(event, "content");
}

// The text of an assistant message's content: a text whole, or the "text" blocks joined.
std::string content_text(const json& content) {
  if (content.is_string()) {
    return content.get<std::string>();
  }
  std::string out;
  if (content.is_array()) {
    for (const json& block : content) {
      if (member(block, "type") == "text") {
        if (const json& text = member(block, "text"); text.is_string()) {
          out += text.get_ref<const std::string&>();
        }
      }
    }
  }
  return out;
}

void add_once(std::vector<std::string>& list, const std::string& item) {
  if (std::ranges::find(list, item) == list.end()) {
    list.push_back(item);
  }
}

bool is_init(std::string_view type, const json& event) {
  return type == "system" && member(event, "subtype") == "init";
}

void take_init(StreamJsonResult& state, const json& event) {
  state.cli_version =
      first_string(event, {"claude_code_version", "version", "cli_version", "cliVersion"});
  if (!state.session_id) {
    state.session_id = first_string(event, {"session_id", "sessionId"});
  }
}

// The members of a "result" event both decoders read alike.
void take_result(StreamJsonResult& state, const json& event) {
  state.subtype = text_member(event, "subtype");
  state.terminal_reason = text_member(event, "terminal_reason");
  state.result.reset();
  if (auto result = text_member(event, "result")) {
    if (const std::string_view trimmed = base::js::trim_unicode(*result); !trimmed.empty()) {
      state.result = std::string(trimmed);
    }
  }
  if (!state.session_id) {
    state.session_id = first_string(event, {"session_id", "sessionId"});
  }
}

// The event on a trimmed line, or none for a blank line or one that is not JSON.
std::optional<json> parse_event(std::string_view line) {
  const std::string_view trimmed = base::js::trim_unicode(line);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  json event = json::parse(trimmed, nullptr, false);
  if (event.is_discarded()) {
    return std::nullopt;
  }
  return event;
}

}  // namespace

std::optional<std::string> first_string(const json& event,
                                        std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto text = text_member(event, key)) {
      if (const std::string_view trimmed = base::js::trim_unicode(*text); !trimmed.empty()) {
        return std::string(trimmed);
      }
    }
  }
  return std::nullopt;
}

std::string merge_public(std::string_view current, std::string_view next) {
  if (next.empty() || current.starts_with(next)) {
    return std::string(current);
  }
  return std::string(next);
}

void SubagentEvidence::observe(std::string_view type,
                               const json& event,
                               const std::optional<std::string>& session_id) {
  if (is_init(type, event)) {
    if (const json& tools = member(event, "tools"); tools.is_array()) {
      for (const json& tool : tools) {
        if (is_subagent_tool(tool)) {
          add_once(subagent_tools, tool.get<std::string>());
        }
      }
    }
  }
  if (const json& parent = member(event, "parent_tool_use_id");
      parent.is_string() && !parent.get_ref<const std::string&>().empty()) {
    ++child_events;
  }
  if (session_id) {
    if (auto seen = first_string(event, {"session_id", "sessionId"});
        seen && *seen != *session_id) {
      add_once(foreign_sessions, *seen);
    }
  }
  if (type == "assistant") {
    if (const json& content = message_content(event); content.is_array()) {
      for (const json& block : content) {
        if (member(block, "type") == "tool_use" && is_subagent_tool(member(block, "name"))) {
          ++subagent_calls;
        }
      }
    }
  }
}

bool SubagentEvidence::any() const {
  return !subagent_tools.empty() || !foreign_sessions.empty() || subagent_calls > 0 ||
         child_events > 0;
}

std::uint64_t SubagentEvidence::count() const {
  const std::uint64_t larger = std::max<std::uint64_t>(foreign_sessions.size(), subagent_calls);
  return larger == 0 && child_events > 0 ? 1 : larger;
}

void StreamJsonCursor::push(std::string_view bytes) {
  buffer_.append(bytes);
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = buffer_.find('\n', start);
    if (at == std::string::npos) {
      break;
    }
    take_line(std::string_view(buffer_).substr(start, at - start));
    start = at + 1;
  }
  buffer_.erase(0, start);
}

std::string StreamJsonCursor::public_text() const {
  return std::string(base::js::trim_unicode(public_text_));
}

void StreamJsonCursor::take_line(std::string_view line) {
  auto parsed = parse_event(line);
  if (!parsed) {
    return;
  }
  const json& event = *parsed;
  const std::string type = text_member(event, "type").value_or("");
  state_.evidence.observe(type, event, state_.session_id);
  if (type == "stream_event") {
    const json& inner = event.contains("event") ? event.at("event") : event;
    const json& delta = member(inner, "delta");
    if (member(delta, "type") != "thinking_delta") {
      if (auto text = text_member(delta, "text"); text && !text->empty()) {
        public_text_ += *text;
      }
    }
  } else if (is_init(type, event)) {
    take_init(state_, event);
  } else if (type == "result") {
    result_seen_ = true;
    take_result(state_, event);
    const json& is_error = member(event, "is_error");
    state_.is_error = is_error.is_boolean() && is_error.get<bool>();
    if (state_.result) {
      public_text_ = merge_public(public_text_, *state_.result);
    }
  } else if (type == "assistant") {
    if (auto error = text_member(event, "error")) {
      state_.error = std::move(error);
    }
    const std::string text = content_text(message_content(event));
    if (!blank(text)) {
      public_text_ = merge_public(public_text_, text);
    }
  }
}

std::expected<StreamJsonResult, std::string> decode_stream_json(std::string_view output) {
  StreamJsonResult state;
  bool result_seen = false;
  for (std::string_view line : base::split_lines_keep(output)) {
    if (line.ends_with('\n')) {
      line.remove_suffix(1);
      if (line.ends_with('\r')) {
        line.remove_suffix(1);
      }
    }
    auto parsed = parse_event(line);
    if (!parsed) {
      continue;
    }
    const json& event = *parsed;
    const std::string type = text_member(event, "type").value_or("");
    state.evidence.observe(type, event, state.session_id);
    if (type == "assistant") {
      if (auto error = text_member(event, "error")) {
        state.error = std::move(error);
      }
    } else if (is_init(type, event)) {
      take_init(state, event);
    } else if (type == "result") {
      const json& is_error = member(event, "is_error");
      if (!is_error.is_boolean()) {
        return std::unexpected(std::string(kMissingIsError));
      }
      result_seen = true;
      state.is_error = is_error.get<bool>();
      take_result(state, event);
    }
  }
  if (!result_seen) {
    return std::unexpected(std::string(kMissingResult));
  }
  return state;
}

TurnVerdict interpret_turn(std::string_view state,
                           std::optional<int> exit_code,
                           std::string_view stdout_text,
                           std::string_view stderr_text,
                           std::string_view api_key,
                           bool canceled) {
  if (state == kStateCanceled ||
      (state == kStateExited && exit_code == kSigtermExitCode && canceled)) {
    return TurnFailure{std::string(kCanceled), FailureKind::Canceled};
  }
  auto decoded = decode_stream_json(stdout_text);
  if (!decoded) {
    return TurnFailure{api::error::redact_text(decoded.error(), api_key),
                       FailureKind::InvalidResponse};
  }
  if (state == kStateExited && exit_code == 0 && decoded->subtype == "success" &&
      !decoded->is_error && decoded->result) {
    return TurnAnswer{*decoded->result, decoded->cli_version, decoded->session_id};
  }
  std::string message;
  if (decoded->result) {
    message = *decoded->result;
  } else if (decoded->terminal_reason) {
    message = *decoded->terminal_reason;
  } else if (decoded->error) {
    message = *decoded->error;
  } else {
    message = fmt::format(fmt::runtime(kDidNotSucceedFormat), state,
                          exit_code ? std::to_string(*exit_code) : std::string("none"));
  }
  if (decoded->is_error && decoded->terminal_reason &&
      message.find(*decoded->terminal_reason) == std::string::npos) {
    message = *decoded->terminal_reason + ": " + message;
  }
  if (const std::string_view err = base::js::trim_unicode(stderr_text); !err.empty()) {
    message += kStderrSuffix;
    // Masked before the cut too, so that a key straddling the cut shows no part of itself.
    message += base::first_code_points(api::error::redact_text(err, api_key), kStderrShown);
  }
  return TurnFailure{api::error::redact_text(message, api_key), FailureKind::Provider};
}

}  // namespace ai_provider_adapters::claude::stream
