#include "orrery_client/worker/activity.hpp"

namespace orrery_client::worker::activity {

void ActivityLog::push_text(std::string_view piece) {
  if (piece.empty()) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!first_text_) {
    first_text_ = now;
  }
  pending_.append(piece);
  last_text_ = now;
}

void ActivityLog::flush_text() {
  if (pending_.empty()) {
    return;
  }
  entries_.push_back(std::move(pending_));
  pending_.clear();
}

void ActivityLog::record_executor_event(nlohmann::json event) {
  events_.push_back(std::move(event));
}

void ActivityLog::enqueue(nlohmann::json activity) {
  queued_.push_back(std::move(activity));
}

std::optional<nlohmann::json> acp_update_activity(const nlohmann::json& update) {
  if (!update.is_object()) {
    return std::nullopt;
  }
  const auto kind = update.find("sessionUpdate");
  if (kind == update.end() || !kind->is_string()) {
    return std::nullopt;
  }
  const std::string& name = kind->get_ref<const std::string&>();
  if (name != "tool_call" && name != "tool_call_update") {
    return std::nullopt;
  }
  nlohmann::json activity = {{"kind", name}};
  for (const char* key : {"toolCallId", "title", "status"}) {
    if (auto found = update.find(key); found != update.end() && found->is_string()) {
      activity[key] = *found;
    }
  }
  return activity;
}

}  // namespace orrery_client::worker::activity
