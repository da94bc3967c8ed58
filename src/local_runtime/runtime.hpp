#pragma once
// The one runtime object of a serving process. This holds what the Dezi file-watch tool needs:
// the subscription table and the in-flight call registry, with the release and re-check
// entries the runtime's owners call.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "local_runtime/hand_io_calls.hpp"
#include "local_runtime/hand_watch/subscriptions.hpp"
#include "local_runtime/hand_watch/tool.hpp"

namespace local_runtime {

// Internally locked; shared by every task of the serving process and outliving them.
class LocalRuntime {
public:
  LocalRuntime() = default;
  LocalRuntime(const LocalRuntime&) = delete;
  LocalRuntime& operator=(const LocalRuntime&) = delete;

  // Runs one `file_watch` tool call (see hand_watch::execute_hand_watch).
  [[nodiscard]] boost::asio::awaitable<std::expected<nlohmann::json, hand_files::HandFileError>>
  execute_hand_watch_authorized(hand_watch::WatchCall call);
  // Ends every file-watch subscription of `owner` (all with the empty owner).
  [[nodiscard]] std::expected<void, hand_files::HandFileError> close_file_watch_owner(
      std::string_view owner);
  // Ends every file-watch subscription whose owner belongs to `binding`.
  [[nodiscard]] std::expected<void, hand_files::HandFileError> close_file_watch_binding(
      std::string_view binding);
  // Re-checks the subscriptions of `binding` (all without one) after a permission change.
  [[nodiscard]] std::expected<void, hand_files::HandFileError> reconcile_file_watches(
      const std::optional<std::string>& binding,
      const std::optional<hand_watch::Authority>& authority);

  [[nodiscard]] hand_watch::FileWatches& file_watches() { return file_watches_; }
  [[nodiscard]] HandIoCalls& io_calls() { return io_calls_; }

private:
  HandIoCalls io_calls_;
  hand_watch::FileWatches file_watches_;
};

}  // namespace local_runtime
