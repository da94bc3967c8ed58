#include "local_runtime/hand_browser/handles.hpp"

#include <utility>
#include <vector>

namespace local_runtime::hand_browser {

namespace asio = boost::asio;
using hand_files::HandFileError;

void BrowserHandles::insert(std::shared_ptr<BrowserSession> session) {
  std::string id = session->id;
  table_.insert(std::move(id), std::move(session));
}

std::size_t BrowserHandles::size() const {
  return table_.size();
}

std::vector<std::shared_ptr<BrowserSession>> BrowserHandles::snapshot(
    const std::function<bool(const BrowserSession&)>& select) const {
  return table_.snapshot(select);
}

asio::awaitable<std::expected<void, HandFileError>> BrowserHandles::close(
    std::shared_ptr<BrowserSession> session) {
  session->cancel->raise();
  table_.erase(session->id);
  if (session->stop) {
    co_return co_await session->stop();
  }
  co_return std::expected<void, HandFileError>();
}

}  // namespace local_runtime::hand_browser
