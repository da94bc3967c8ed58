#include "local_runtime/hand_browser/handles.hpp"

#include <utility>
#include <vector>

namespace local_runtime::hand_browser {

namespace asio = boost::asio;
using hand_files::HandFileError;

void BrowserHandles::insert(std::shared_ptr<BrowserSession> session) {
  std::lock_guard lock(mu_);
  std::string id = session->id;
  table_[std::move(id)] = std::move(session);
}

std::size_t BrowserHandles::size() const {
  std::lock_guard lock(mu_);
  return table_.size();
}

std::vector<std::shared_ptr<BrowserSession>> BrowserHandles::snapshot(
    const std::function<bool(const BrowserSession&)>& select) const {
  std::vector<std::shared_ptr<BrowserSession>> out;
  std::lock_guard lock(mu_);
  for (const auto& [_, session] : table_) {
    if (select(*session)) {
      out.push_back(session);
    }
  }
  return out;
}

asio::awaitable<std::expected<void, HandFileError>> BrowserHandles::close(
    std::shared_ptr<BrowserSession> session) {
  session->cancel->raise();
  {
    std::lock_guard lock(mu_);
    table_.erase(session->id);
  }
  if (session->stop) {
    co_return co_await session->stop();
  }
  co_return std::expected<void, HandFileError>();
}

}  // namespace local_runtime::hand_browser
