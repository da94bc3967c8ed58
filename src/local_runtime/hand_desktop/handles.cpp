#include "local_runtime/hand_desktop/handles.hpp"

#include <utility>
#include <vector>

#include "local_runtime/release_signal.hpp"

namespace local_runtime::hand_desktop {

namespace asio = boost::asio;
using hand_files::HandFileError;

void DesktopHandles::insert(std::string key, std::shared_ptr<DesktopSender> sender) {
  std::lock_guard lock(mu_);
  table_[std::move(key)] = std::move(sender);
}

std::size_t DesktopHandles::size() const {
  std::lock_guard lock(mu_);
  return table_.size();
}

asio::awaitable<std::expected<void, HandFileError>> DesktopHandles::release(std::string owner,
                                                                            bool binding) {
  std::vector<std::shared_ptr<DesktopSender>> taken;
  {
    std::lock_guard lock(mu_);
    for (auto it = table_.begin(); it != table_.end();) {
      if (owner_selected(it->second->owner, owner, binding)) {
        taken.push_back(std::move(it->second));
        it = table_.erase(it);
      } else {
        ++it;
      }
    }
  }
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
