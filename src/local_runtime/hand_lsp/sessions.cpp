#include "local_runtime/hand_lsp/sessions.hpp"

#include <chrono>
#include <vector>

#include <nlohmann/json.hpp>

namespace local_runtime::hand_lsp {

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
  config::JsonValue copy;
  {
    std::lock_guard lock(facts_mu);
    copy = facts;
  }
  const nlohmann::json& value = copy.get();
  if (value.is_object()) {
    const auto pid = value.find(std::string(kPidKey));
    const auto exited = value.find(std::string(kExitedKey));
    const bool has_pid = pid != value.end() && pid->is_number();
    const bool has_exited = exited != value.end() && exited->is_boolean() && exited->get<bool>();
    if (has_pid && !has_exited) {
      co_return std::unexpected(HandFileError{std::string(kReleaseFailed), value.dump()});
    }
  }
  co_return copy;
}

void LspSessions::insert(std::shared_ptr<Entry> entry) {
  Key key{entry->owner, entry->server};
  table_.insert(std::move(key), std::move(entry));
}

std::size_t LspSessions::size() const {
  return table_.size();
}

asio::awaitable<std::expected<config::JsonValue, HandFileError>> LspSessions::close_matching(
    std::string owner, bool binding) {
  const auto taken = table_.take_owned(owner, binding);
  nlohmann::json released = nlohmann::json::array();
  for (const auto& entry : taken) {
    auto facts = co_await entry->close();
    if (!facts) {
      co_return std::unexpected(std::move(facts.error()));
    }
    released.push_back(facts->get());
  }
  nlohmann::json out = nlohmann::json::object();
  out[std::string(kReleasedKey)] = std::move(released);
  co_return config::JsonValue(std::move(out));
}

std::vector<std::shared_ptr<Entry>> LspSessions::take_if(
    const std::function<bool(const Entry&)>& select) {
  return table_.take_if(select);
}

}  // namespace local_runtime::hand_lsp
