#include "local_runtime/hand_http/websocket.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include <boost/asio/use_awaitable.hpp>

namespace local_runtime::hand_http::websocket {

namespace asio = boost::asio;
using hand_files::HandFileError;

asio::awaitable<std::expected<std::string, HandFileError>> Connection::close() {
  cancel->raise();
  switch (co_await released->wait(std::chrono::seconds(3))) {
    case ReleaseOutcome::TimedOut:
      co_return std::unexpected(
          HandFileError{std::string(kReleaseFailed), std::string(kNotConfirmed)});
    case ReleaseOutcome::Dropped:
      co_return std::unexpected(
          HandFileError{std::string(kReleaseFailed), std::string(kTaskEnded)});
    case ReleaseOutcome::Confirmed:
      break;
  }
  std::lock_guard lock(queue_mu);
  co_return terminal;
}

void WebSockets::insert(std::string key, std::shared_ptr<Connection> connection) {
  table_.insert(std::move(key), std::move(connection));
}

std::size_t WebSockets::size() const {
  return table_.size();
}

asio::awaitable<std::expected<void, HandFileError>> WebSockets::close_matching(std::string owner,
                                                                               bool binding) {
  const auto taken = table_.take_owned(owner, binding);
  for (const auto& connection : taken) {
    connection->cancel->raise();
  }
  std::string failures;
  for (const auto& connection : taken) {
    auto closed = co_await connection->close();
    if (!closed) {
      append_failure(failures, closed.error().display());
    }
  }
  if (!failures.empty()) {
    co_return std::unexpected(HandFileError{std::string(kReleaseFailed), std::string(failures)});
  }
  co_return std::expected<void, HandFileError>();
}

std::vector<std::shared_ptr<Connection>> WebSockets::take_if(
    const std::function<bool(const Connection&)>& select) {
  return table_.take_if(select);
}

}  // namespace local_runtime::hand_http::websocket
