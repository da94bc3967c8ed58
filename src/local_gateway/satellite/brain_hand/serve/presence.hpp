#pragma once
// The presence file a process writes while it serves this device's Dezi leases, so that other
// local processes (the pairing agent) can see which Worker Homes are being served.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/js/value.hpp"

namespace base {
class Clock;
}  // namespace base

namespace local_gateway::satellite::brain_hand::serve {

inline constexpr std::string_view kPresenceSchema = "orrery.hand-serve-presence.v1";
inline constexpr std::string_view kNoPresenceHome = "no home directory for the presence registry";
inline constexpr std::string_view kPresenceNotPublished =
    "[hand] serve presence could not be published: ";

// What a presence file says of its process.
struct PresenceFacts {
  std::optional<std::filesystem::path> dir;  // the presence directory; none without a home
  std::string state_dir;                     // the serve loop's state directory, as configured
  std::int64_t pid = 0;
  std::optional<base::js::JsValue> device_id;  // the configuration's values, as read
  std::optional<base::js::JsValue> tenant_id;
  std::optional<base::js::JsValue> cloud;
  std::optional<std::string> worker_home;  // the explicit Worker Home setting
};

// One process's presence file. Written only by its owner (the refresh timer after publishing);
// the last written document is guarded by a lock held only to replace or copy it.
class HandServePresence {
public:
  using Log = std::function<void(std::string_view line)>;

  // Writes the file once and gives the presence; a failed first write is logged as
  // "[hand] serve presence could not be published: <error>" and the presence is still given.
  // `clock` must outlive the presence.
  [[nodiscard]] static std::unique_ptr<HandServePresence> publish(PresenceFacts facts,
                                                                  const base::Clock& clock,
                                                                  const Log& log);
  HandServePresence(const HandServePresence&) = delete;
  HandServePresence& operator=(const HandServePresence&) = delete;

  // Writes the file again with a fresh heartbeat; a failure is dropped without a message.
  void refresh();
  // Deletes the file; a missing file or any error is ignored.
  void retire();

  // The presence file ("<pid>.json" in the presence directory), none without a directory.
  [[nodiscard]] const std::optional<std::filesystem::path>& path() const { return path_; }
  // The last document written, none before the first successful write.
  [[nodiscard]] std::optional<base::js::JsValue> last_document() const;
  // (Re)writes the file: the document written, or an error text.
  [[nodiscard]] std::expected<base::js::JsValue, std::string> write();

private:
  HandServePresence(PresenceFacts facts, const base::Clock& clock);
  [[nodiscard]] base::js::JsValue document() const;

  PresenceFacts facts_;
  const base::Clock& clock_;
  std::optional<std::filesystem::path> path_;
  mutable std::mutex mutex_;
  std::optional<base::js::JsValue> last_;  // guarded by mutex_
};

}  // namespace local_gateway::satellite::brain_hand::serve
