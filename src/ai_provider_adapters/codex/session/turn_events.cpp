#include "ai_provider_adapters/codex/session/turn_events.hpp"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/codex/link.hpp"

namespace ai_provider_adapters::codex::session {

using nlohmann::json;

namespace {

// A member that counts only when it is a string.
std::optional<std::string> string_member(const json& value, std::string_view name) {
  if (!value.is_object()) {
    return std::nullopt;
  }
  const auto it = value.find(name);
  if (it == value.end() || !it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

// The value under the member names `path`, each step into an object; null when absent.
const json& nested(const json& value, std::initializer_list<std::string_view> path) {
  static const json kNull;
  const json* at = &value;
  for (std::string_view name : path) {
    if (!at->is_object()) {
      return kNull;
    }
    const auto it = at->find(name);
    if (it == at->end()) {
      return kNull;
    }
    at = &*it;
  }
  return *at;
}

std::optional<std::string> string_at(const json& value,
                                     std::initializer_list<std::string_view> path) {
  const json& found = nested(value, path);
  return found.is_string() ? std::optional<std::string>(found.get<std::string>()) : std::nullopt;
}

bool is_agent_message(const json& item) {
  return string_member(item, "type") == std::optional<std::string>(kAgentMessage);
}

}  // namespace

std::optional<std::string> turn_id_of_start_answer(const json& answer) {
  return string_at(answer, {"turn", "id"});
}

TurnEvents::TurnEvents(std::string thread, std::optional<std::string> turn_id)
    : thread_(std::move(thread)), turn_id_(std::move(turn_id)) {}

std::string& TurnEvents::text_of(const std::string& id) {
  auto [it, inserted] = texts_.try_emplace(id);
  if (inserted) {
    order_.push_back(id);
  }
  return it->second;
}

std::string TurnEvents::joined() const {
  std::string out;
  for (const auto& id : order_) {
    out += texts_.at(id);
  }
  return out;
}

bool TurnEvents::for_this_turn(const json& params) const {
  if (auto thread = string_member(params, "threadId"); thread && *thread != thread_) {
    return false;
  }
  auto named = string_member(params, "turnId");
  if (!named) {
    named = string_at(params, {"turn", "id"});
  }
  return !(named && turn_id_ && !turn_id_->empty() && *named != *turn_id_);
}

void TurnEvents::on_delta(const json& params, const CodexSession::Observer& observer) {
  const std::string id = string_member(params, "itemId").value_or(std::string(kAnonymousItem));
  const auto delta = string_member(params, "delta");
  if (!delta || delta->empty()) {
    return;
  }
  text_of(id) += *delta;
  observer(*delta);
}

void TurnEvents::on_item_completed(const json& params, const CodexSession::Observer& observer) {
  const json& item = nested(params, {"item"});
  if (!item.is_object() || !is_agent_message(item)) {
    return;
  }
  const auto completed = string_member(item, "text");
  if (!completed) {
    return;
  }
  const std::string id = string_member(item, "id")
                             .or_else([&] { return string_member(params, "itemId"); })
                             .value_or(std::string(kAnonymousItem));
  std::string& streamed = text_of(id);
  if (streamed.empty()) {
    streamed = *completed;
    observer(*completed);
  } else if (*completed == streamed || streamed.starts_with(*completed)) {
    return;  // nothing new, or the streamed text is longer
  } else if (completed->starts_with(streamed)) {
    const std::string rest = completed->substr(streamed.size());
    streamed = *completed;
    observer(rest);
  } else {
    streamed = *completed;  // contradicts what was streamed: passed on again in full
    observer(*completed);
  }
}

std::expected<CodexTurnDone, CodexError> TurnEvents::on_turn_completed(const json& params) {
  const link::CloseResult closed =
      link::TurnScope::close_turn(string_at(params, {"turn", "status"}));
  if (std::holds_alternative<link::TurnStatusMissing>(closed)) {
    return std::unexpected(
        make_codex_error(CodexErrorCode::Protocol,
                         fmt::format(fmt::runtime(kMissingStatusFormat),
                                     params.dump(-1, ' ', false, json::error_handler_t::replace))));
  }
  if (const auto* unknown = std::get_if<link::TurnStatusUnknown>(&closed)) {
    return std::unexpected(
        make_codex_error(CodexErrorCode::Protocol,
                         fmt::format(fmt::runtime(kUnknownStatusFormat), unknown->status)));
  }
  if (const json& items = nested(params, {"turn", "items"}); items.is_array()) {
    for (const json& entry : items) {
      if (!is_agent_message(entry)) {
        continue;
      }
      const auto text = string_member(entry, "text");
      if (!text) {
        continue;
      }
      const std::string id = string_member(entry, "id").value_or(std::string(kTurnItem));
      if (!texts_.contains(id)) {
        text_of(id) = *text;
      }
    }
  }
  return CodexTurnDone{joined(), std::get<link::TurnClosed>(closed).status, turn_id_,
                       string_at(params, {"turn", "error", "message"})};
}

std::optional<std::expected<CodexTurnDone, CodexError>> TurnEvents::handle(
    const json& message, const CodexSession::Observer& observer) {
  const std::string method = string_member(message, "method").value_or("");
  const json no_params = json::object();
  const bool has_params = message.is_object() && message.contains("params");
  const json& params = has_params ? message.at("params") : no_params;
  if (!for_this_turn(params)) {
    return std::nullopt;
  }
  if (method == kAgentMessageDelta) {
    on_delta(params, observer);
  } else if (method == kItemCompleted) {
    on_item_completed(params, observer);
  } else if (method == kTurnCompleted) {
    return on_turn_completed(params);
  }
  return std::nullopt;
}

}  // namespace ai_provider_adapters::codex::session
