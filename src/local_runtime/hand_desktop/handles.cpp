#include "local_runtime/hand_desktop/handles.hpp"

#include <utility>
#include <vector>

#include "local_runtime/release_signal.hpp"

namespace local_runtime::hand_desktop {

namespace asio = boost::asio;
using hand_files::HandFileError;

void DesktopHandles::insert(std::string key, std::shared_ptr<DesktopSender> sender) {
  table_.insert(std::move(key), std::move(sender));
}

std::size_t DesktopHandles::size() const {
  return table_.size();
}

asio::awaitable<std::expected<void, HandFileError>> DesktopHandles::release(std::string owner,
                                                                            bool binding) {
  const auto taken = table_.take_owned(owner, binding);
  for (const auto& sender : taken) {
    const bool answered = sender->release ? co_await sender->release() : false;
    if (!answered) {
      co_return std::unexpected(
          HandFileError{std::string(kExecutorStopped), std::string(kExecutorStoppedMessage)});
    }
  }
  co_return std::expected<void, HandFileError>();
}

}  // namespace local_runtime::hand_desktop
