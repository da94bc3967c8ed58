#pragma once
// The table of server-sent event subscriptions of a runtime and their release. The subscription
// reader and the tool itself are not built yet; the table is what releases act on.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "local_runtime/hand_files/hand_file_error.hpp"
#include "local_runtime/hand_io_calls.hpp"
#include "local_runtime/owned_table.hpp"
#include "local_runtime/release_signal.hpp"

namespace local_runtime::hand_http::sse {

inline constexpr std::string_view kReleaseFailed = "sse_release_failed";
inline constexpr std::string_view kNotConfirmed = "SSE connection release not confirmed within 5s";
inline constexpr std::string_view kReaderEnded = "SSE reader ended without confirming release";
inline constexpr std::string_view kCanceledReason = "canceled";

// One subscription. The reader task obeys `cancel` and confirms `released` once it let go.
struct Subscription {
  std::string owner;
  std::string target;
  std::shared_ptr<CancelSignal> cancel = std::make_shared<CancelSignal>();
  std::shared_ptr<ReleaseSignal> released = std::make_shared<ReleaseSignal>();
  std::mutex queue_mu;  // "SSE queue": guards queued_bytes and terminal
  std::size_t queued_bytes = 0;
  std::optional<std::string> terminal;  // the reason once closed

  // Raises the cancel signal and waits at most 5 s for the reader's confirmation; on success
  // empties the queue and records `reason` as the terminal. Errors: kReleaseFailed.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, hand_files::HandFileError>> close(
      std::string reason);
};

// Subscriptions by key under the lock "SSE handles". Internally locked.
class SseHandles {
public:
  // Registers a subscription under `key`.
  void insert(std::string key, std::shared_ptr<Subscription> subscription);
  // Takes every entry for which `select` is true out of the table (under the table lock, which
  // `select` must not take again) and gives them.
  [[nodiscard]] std::vector<std::shared_ptr<Subscription>> take_if(
      const std::function<bool(const Subscription&)>& select);
  // Number of registered subscriptions.
  [[nodiscard]] std::size_t size() const;
  // Takes every subscription selected by `owner` and `binding` (owner_selected) out of the
  // table, raises all their cancel signals, then closes them one after another with the reason
  // "canceled". Every one is attempted; failures are joined with "; " into one kReleaseFailed.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, hand_files::HandFileError>>
  close_matching(std::string owner, bool binding);

private:
  OwnedTable<Subscription> table_;  // under the lock "SSE handles"
};

}  // namespace local_runtime::hand_http::sse
