#include "local_runtime/hand_mcp/sessions.hpp"

#include <chrono>
#include <vector>

#include <nlohmann/json.hpp>

namespace local_runtime::hand_mcp {

namespace asio = boost::asio;
using hand_files::HandFileError;

asio::awaitable<std::expected<config::JsonValue, HandFileError>> Entry::close() {
  cancel->raise();
  std::shared_ptr<ReleaseSignal> registered;
  {
    std::lock_guard lock(registration_mu);
    registered = monitor;
  }
  if (registered) {
    switch (co_await registered->wait(std::chrono::seconds(6))) {
      case ReleaseOutcome::TimedOut:
        co_return std::unexpected(
            HandFileError{std::string(kReleaseFailed), std::string(kNotConfirmed)});
      case ReleaseOutcome::Dropped:
        co_return std::unexpected(
            HandFileError{std::string(kReleaseFailed), std::string(kMonitorEnded)});
      case ReleaseOutcome::Confirmed:
        break;
    }
  }
  std::lock_guard lock(facts_mu);
  co_return facts;
}

void McpSessions::insert(std::shared_ptr<Entry> entry) {
  Key key{entry->owner, entry->server};
  table_.insert(std::move(key), std::move(entry));
}

std::size_t McpSessions::size() const {
  return table_.size();
}

asio::awaitable<std::expected<config::JsonValue, HandFileError>> McpSessions::close_matching(
    std::string owner, bool binding) {
  const auto taken = table_.take_owned(owner, binding);
  for (const auto& entry : taken) {
    entry->cancel->raise();
  }
  nlohmann::json released = nlohmann::json::array();
  for (const auto& entry : taken) {
    auto facts = co_await entry->close();
    if (!facts) {
      co_return std::unexpected(std::move(facts.error()));
    }
    const nlohmann::json& value = facts->get();
    if (value.is_object()) {
      const auto it = value.find(std::string(kCleanupErrorKey));
      if (it != value.end() && !it->is_null()) {
        co_return std::unexpected(HandFileError{std::string(kReleaseFailed), value.dump()});
      }
    }
    released.push_back(value);
  }
  nlohmann::json out = nlohmann::json::object();
  out[std::string(kReleasedKey)] = std::move(released);
  co_return config::JsonValue(std::move(out));
}

std::vector<std::shared_ptr<Entry>> McpSessions::take_if(
    const std::function<bool(const Entry&)>& select) {
  return table_.take_if(select);
}

}  // namespace local_runtime::hand_mcp
