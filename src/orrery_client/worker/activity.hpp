#pragma once
// The activity log of an instruction as the provider lanes feed it: streamed provider text
// (pending until flushed into an entry), executor events, and activities queued for posting.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orrery_client::worker::activity {

// Confined to its holder; shared through SharedActivityLog.
class ActivityLog {
public:
  using Instant = std::chrono::steady_clock::time_point;

  // Appends a non-empty piece of provider text, stamping the first (once) and latest text.
  void push_text(std::string_view piece);
  // Turns the pending text into an entry; nothing when none is pending.
  void flush_text();
  // Records one executor event.
  void record_executor_event(nlohmann::json event);
  // Queues one activity for posting.
  void enqueue(nlohmann::json activity);
  // Stamps the time of the last activity.
  void stamp_activity() { last_activity_ = std::chrono::steady_clock::now(); }

  [[nodiscard]] const std::string& pending_text() const { return pending_; }
  [[nodiscard]] const std::vector<std::string>& entries() const { return entries_; }
  [[nodiscard]] const std::vector<nlohmann::json>& executor_events() const { return events_; }
  [[nodiscard]] const std::vector<nlohmann::json>& queued() const { return queued_; }
  [[nodiscard]] std::optional<Instant> first_text_at() const { return first_text_; }
  [[nodiscard]] std::optional<Instant> last_text_at() const { return last_text_; }
  [[nodiscard]] std::optional<Instant> last_activity_at() const { return last_activity_; }

private:
  std::string pending_;
  std::vector<std::string> entries_;
  std::vector<nlohmann::json> events_;
  std::vector<nlohmann::json> queued_;
  std::optional<Instant> first_text_;
  std::optional<Instant> last_text_;
  std::optional<Instant> last_activity_;
};

// The log shared between a run and its agent's reader.
struct SharedActivityLog {
  std::mutex mutex;
  ActivityLog log;  // guarded by mutex
};

// The activity an ACP session update stands for (a tool call or its update), if any.
[[nodiscard]] std::optional<nlohmann::json> acp_update_activity(const nlohmann::json& update);

}  // namespace orrery_client::worker::activity
