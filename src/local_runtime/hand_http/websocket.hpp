#pragma once
// The table of WebSocket connections of a runtime and their release. The connection driver and
// the tool itself are not built yet; the table is what releases act on.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "local_runtime/hand_files/hand_file_error.hpp"
#include "local_runtime/hand_io_calls.hpp"
#include "local_runtime/owned_table.hpp"
#include "local_runtime/release_signal.hpp"

namespace local_runtime::hand_http::websocket {

inline constexpr std::string_view kReleaseFailed = "websocket_release_failed";
inline constexpr std::string_view kNotConfirmed = "socket release not confirmed within 3s";
inline constexpr std::string_view kTaskEnded = "socket task ended without confirming release";

// One connection. The socket task obeys `cancel`, records `terminal` (compact JSON) and then
// confirms `released`.
struct Connection {
  std::string owner;
  std::string target;
  std::shared_ptr<CancelSignal> cancel = std::make_shared<CancelSignal>();
  std::shared_ptr<ReleaseSignal> released = std::make_shared<ReleaseSignal>();
  std::mutex queue_mu;  // "WS queue": guards terminal
  std::string terminal = "null";

  // Raises the cancel signal and waits at most 3 s for the socket task's confirmation; gives a
  // copy of the terminal. Errors: kReleaseFailed.
  [[nodiscard]] boost::asio::awaitable<std::expected<std::string, hand_files::HandFileError>>
  close();
};

// Connections by key under the lock "WS handles". Internally locked.
class WebSockets {
public:
  // Registers a connection under `key`.
  void insert(std::string key, std::shared_ptr<Connection> connection);
  // Takes every entry for which `select` is true out of the table (under the table lock, which
  // `select` must not take again) and gives them.
  [[nodiscard]] std::vector<std::shared_ptr<Connection>> take_if(
      const std::function<bool(const Connection&)>& select);
  // Number of registered connections.
  [[nodiscard]] std::size_t size() const;
  // As sse::SseHandles::close_matching, with Connection::close and kReleaseFailed.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, hand_files::HandFileError>>
  close_matching(std::string owner, bool binding);

private:
  OwnedTable<Connection> table_;  // under the lock "WS handles"
};

}  // namespace local_runtime::hand_http::websocket
