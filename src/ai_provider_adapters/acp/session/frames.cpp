#include "ai_provider_adapters/acp/session/frames.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/text.hpp"

namespace ai_provider_adapters::acp::session {

using nlohmann::json;

namespace {

bool blank_line(std::string_view line) {
  return base::js::trim_unicode(line).empty();
}

std::optional<std::uint64_t> decimal_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

json selected_outcome(std::string option_id) {
  return json{{"outcome", {{"optionId", std::move(option_id)}, {"outcome", "selected"}}}};
}

json cancelled_outcome() {
  return json{{"outcome", {{"outcome", "cancelled"}}}};
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

void LineSplitter::feed(std::string_view bytes) {
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
    scanned_ = 0;
  } else if (start_ > 64 * 1024 && start_ * 2 > buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<std::string> LineSplitter::next_line() {
  const std::size_t at = buffer_.find('\n', start_ + scanned_);
  if (at == std::string::npos) {
    scanned_ = buffer_.size() - start_;
    return std::nullopt;
  }
  std::size_t end = at;
  if (end > start_ && buffer_[end - 1] == '\r') {
    --end;
  }
  std::string line = buffer_.substr(start_, end - start_);
  start_ = at + 1;
  scanned_ = 0;
  return line;
}

std::optional<std::string> LineSplitter::finish() {
  if (start_ >= buffer_.size()) {
    return std::nullopt;
  }
  std::string line = buffer_.substr(start_);
  buffer_.clear();
  start_ = 0;
  scanned_ = 0;
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return line;
}

FrameKind classify_line(std::string_view line, json& message) {
  if (!base::js::is_valid_utf8(line)) {
    return FrameKind::End;
  }
  if (blank_line(line)) {
    return FrameKind::Skip;
  }
  json parsed = json::parse(line, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return FrameKind::Skip;
  }
  const auto method = parsed.find("method");
  const bool has_method = method != parsed.end() && method->is_string();
  const bool has_id = parsed.contains("id");
  const bool reply_candidate = parsed.contains("result") || parsed.contains("error");
  FrameKind kind = FrameKind::Skip;
  if (has_method && has_id) {
    kind = FrameKind::AgentRequest;
  } else if (has_method) {
    kind = FrameKind::Notification;
  } else if (has_id && reply_candidate) {
    kind = FrameKind::Reply;
  }
  if (kind != FrameKind::Skip) {
    message = std::move(parsed);
  }
  return kind;
}

std::optional<std::uint64_t> msg_id_u64(const json& message) {
  if (!message.is_object()) {
    return std::nullopt;
  }
  const auto id = message.find("id");
  if (id == message.end()) {
    return std::nullopt;
  }
  if (id->is_number_unsigned()) {
    return id->get<std::uint64_t>();
  }
  if (id->is_number_integer()) {
    return static_cast<std::uint64_t>(id->get<std::int64_t>());
  }
  if (id->is_string()) {
    return decimal_id(id->get_ref<const std::string&>());
  }
  return std::nullopt;
}

AcpError reply_error(const json& message) {
  const json& error = message.at("error");
  std::string text(kDefaultErrorText);
  std::optional<std::int64_t> code;
  if (error.is_object()) {
    if (auto m = error.find("message"); m != error.end() && m->is_string()) {
      text = m->get<std::string>();
    }
    if (auto c = error.find("code"); c != error.end() && c->is_number_integer()) {
      code = c->get<std::int64_t>();
    }
  }
  if (base::ascii_lower(text).find("auth") != std::string::npos) {
    return make_acp_error(AcpErrorKind::Auth, std::move(text));
  }
  if (code == kInvalidParamsCode) {
    return make_acp_error(AcpErrorKind::Protocol,
                          fmt::format(fmt::runtime(kInvalidParamsFormat), text));
  }
  return make_acp_error(AcpErrorKind::Protocol, std::move(text));
}

std::optional<std::string> permission_option_id(const json& params, std::string_view kind) {
  if (!params.is_object()) {
    return std::nullopt;
  }
  const auto options = params.find("options");
  if (options == params.end() || !options->is_array()) {
    return std::nullopt;
  }
  for (const json& option : *options) {
    if (!option.is_object()) {
      continue;
    }
    const auto k = option.find("kind");
    if (k == option.end() || !k->is_string() || k->get_ref<const std::string&>() != kind) {
      continue;
    }
    const auto id = option.find("optionId");
    if (id != option.end() && id->is_string()) {
      return id->get<std::string>();
    }
    return std::nullopt;
  }
  return std::nullopt;
}

json handle_server_request(std::string_view method,
                           const json& params,
                           const PermissionHandler& handler,
                           std::string_view vendor_extension_prefix) {
  const bool permission = method == kSessionRequestPermission ||
                          ends_with(method, std::string("/").append(kRequestPermission)) ||
                          method.find(kRequestPermission) != std::string_view::npos;
  if (permission) {
    const bool refuse = handler && handler(params);
    if (refuse) {
      if (auto id = permission_option_id(params, kRejectOnce)) {
        return selected_outcome(std::move(*id));
      }
      return cancelled_outcome();
    }
    if (auto id = permission_option_id(params, kAllowOnce)) {
      return selected_outcome(std::move(*id));
    }
    const json* options = nullptr;
    if (params.is_object()) {
      if (auto it = params.find("options"); it != params.end()) {
        options = &*it;
      }
    }
    if (options != nullptr && options->is_array() && !options->empty()) {
      return cancelled_outcome();
    }
    return selected_outcome(std::string(kFallbackAllowOptionId));
  }
  const bool extension =
      method.find(kHooksMarker) != std::string_view::npos ||
      (!vendor_extension_prefix.empty() && method.starts_with(vendor_extension_prefix));
  if (extension) {
    if (handler && handler(params)) {
      return json{{"decision", "deny"}, {"systemMessage", kExtensionDenyMessage}};
    }
    return json{{"decision", "allow"}};
  }
  return cancelled_outcome();
}

std::optional<std::string> mcp_event_session_id(const json& first, const json& second) {
  const json* holder = nullptr;
  if (first.is_object() && first.contains("sessionId")) {
    holder = &first;
  } else if (second.is_object() && second.contains("sessionId")) {
    holder = &second;
  }
  if (holder == nullptr) {
    return std::nullopt;
  }
  const json& id = holder->at("sessionId");
  if (!id.is_string()) {
    return std::nullopt;
  }
  return id.get<std::string>();
}

std::optional<std::string> extract_agent_message_chunk(const json& value) {
  if (!value.is_object()) {
    return std::nullopt;
  }
  const json* update = &value;
  if (!value.contains("sessionUpdate")) {
    if (auto it = value.find("update"); it != value.end()) {
      update = &*it;
    }
  }
  if (!update->is_object()) {
    return std::nullopt;
  }
  const auto kind = update->find("sessionUpdate");
  if (kind == update->end() || !kind->is_string() ||
      kind->get_ref<const std::string&>() != kAgentMessageChunk) {
    return std::nullopt;
  }
  const auto content = update->find("content");
  if (content == update->end() || !content->is_object()) {
    return std::nullopt;
  }
  if (auto type = content->find("type"); type != content->end() && type->is_string() &&
                                         type->get_ref<const std::string&>() != "text") {
    return std::nullopt;
  }
  const auto text = content->find("text");
  if (text == content->end() || !text->is_string()) {
    return std::nullopt;
  }
  return text->get<std::string>();
}

json request_frame(std::uint64_t id, std::string_view method, const json& params) {
  return json{{"id", id}, {"jsonrpc", kJsonRpcVersion}, {"method", method}, {"params", params}};
}

std::expected<std::string, AcpError> encode_line(const json& frame,
                                                 std::string_view failure_format) {
  try {
    std::string line = frame.dump();
    line.push_back('\n');
    return line;
  } catch (const json::exception& e) {
    return std::unexpected(make_acp_error(AcpErrorKind::Transport,
                                          fmt::format(fmt::runtime(failure_format), e.what())));
  }
}

}  // namespace ai_provider_adapters::acp::session
