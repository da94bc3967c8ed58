#pragma once
// The browser table of a runtime: sessions of all owners, each held through a shared handle.
// Launching and connecting browsers are not built yet; the table is what releases act on.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "local_runtime/hand_files/hand_file_error.hpp"
#include "local_runtime/hand_io_calls.hpp"
#include "local_runtime/owned_table.hpp"

namespace local_runtime::hand_browser {

// One browser session. `stop` ends what the Dezi started for it (a launched browser, a changed
// download behaviour); it runs after the session left the table.
struct BrowserSession {
  std::string id;
  std::string owner;
  std::shared_ptr<CancelSignal> cancel = std::make_shared<CancelSignal>();
  std::function<boost::asio::awaitable<std::expected<void, hand_files::HandFileError>>()> stop;
};

// Sessions by id under the lock "browser handles". Internally locked.
class BrowserHandles {
public:
  // Registers a session.
  void insert(std::shared_ptr<BrowserSession> session);
  // Number of registered sessions.
  [[nodiscard]] std::size_t size() const;
  // Copies of every session selected by `select` (under the lock).
  [[nodiscard]] std::vector<std::shared_ptr<BrowserSession>> snapshot(
      const std::function<bool(const BrowserSession&)>& select) const;
  // Raises the session's cancel signal, removes it from the table, then runs its stop.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, hand_files::HandFileError>> close(
      std::shared_ptr<BrowserSession> session);

private:
  OwnedTable<BrowserSession> table_;  // under the lock "browser handles"
};

}  // namespace local_runtime::hand_browser
