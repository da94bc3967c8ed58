#pragma once
// The desktop senders of a runtime and their release. The native desktop thread and the desktop
// tools are not built yet; the table is what releases act on.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "local_runtime/hand_files/hand_file_error.hpp"
#include "local_runtime/owned_table.hpp"

namespace local_runtime::hand_desktop {

inline constexpr std::string_view kExecutorStopped = "desktop_executor_stopped";
inline constexpr std::string_view kExecutorStoppedMessage =
    "native desktop thread stopped; no action was replayed";

// One desktop sender. `release` sends the release command for its owner to the native desktop
// thread and completes with its answer: false when it could not be sent or never answered.
struct DesktopSender {
  std::string owner;
  std::function<boost::asio::awaitable<bool>()> release;
};

// Senders by key under the lock "desktop senders". Internally locked.
class DesktopHandles {
public:
  // Registers a sender under `key`.
  void insert(std::string key, std::shared_ptr<DesktopSender> sender);
  // Number of registered senders.
  [[nodiscard]] std::size_t size() const;
  // Takes the selected senders out (owner_selected) and releases them in turn without deadline;
  // the first that fails ends the walk with kExecutorStopped and the rest are dropped unsent.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, hand_files::HandFileError>> release(
      std::string owner, bool binding);

private:
  OwnedTable<DesktopSender> table_;  // under the lock "desktop senders"
};

}  // namespace local_runtime::hand_desktop
