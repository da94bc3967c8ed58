#include "local_runtime/hand_http/sse.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include <boost/asio/use_awaitable.hpp>

namespace local_runtime::hand_http::sse {

namespace asio = boost::asio;
using hand_files::HandFileError;

asio::awaitable<std::expected<void, HandFileError>> Subscription::close(std::string reason) {
  cancel->raise();
  switch (co_await released->wait(std::chrono::seconds(5))) {
    case ReleaseOutcome::TimedOut:
      co_return std::unexpected(
          HandFileError{std::string(kReleaseFailed), std::string(kNotConfirmed)});
    case ReleaseOutcome::Dropped:
      co_return std::unexpected(
          HandFileError{std::string(kReleaseFailed), std::string(kReaderEnded)});
    case ReleaseOutcome::Confirmed:
      break;
  }
  std::lock_guard lock(queue_mu);
  queued_bytes = 0;
  terminal = std::move(reason);
  co_return std::expected<void, HandFileError>();
}

void SseHandles::insert(std::string key, std::shared_ptr<Subscription> subscription) {
  table_.insert(std::move(key), std::move(subscription));
}

std::size_t SseHandles::size() const {
  return table_.size();
}

asio::awaitable<std::expected<void, HandFileError>> SseHandles::close_matching(std::string owner,
                                                                               bool binding) {
  const auto taken = table_.take_owned(owner, binding);
  for (const auto& sub : taken) {
    sub->cancel->raise();
  }
  std::string failures;
  for (const auto& sub : taken) {
    auto closed = co_await sub->close(std::string(kCanceledReason));
    if (!closed) {
      append_failure(failures, closed.error().display());
    }
  }
  if (!failures.empty()) {
    co_return std::unexpected(HandFileError{std::string(kReleaseFailed), std::string(failures)});
  }
  co_return std::expected<void, HandFileError>();
}

std::vector<std::shared_ptr<Subscription>> SseHandles::take_if(
    const std::function<bool(const Subscription&)>& select) {
  return table_.take_if(select);
}

}  // namespace local_runtime::hand_http::sse
