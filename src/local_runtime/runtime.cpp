#include "local_runtime/runtime.hpp"

#include <nlohmann/json.hpp>

namespace local_runtime {

boost::asio::awaitable<std::expected<nlohmann::json, hand_files::HandFileError>>
LocalRuntime::execute_hand_watch_authorized(hand_watch::WatchCall call) {
  return hand_watch::execute_hand_watch(file_watches_, io_calls_, std::move(call));
}

std::expected<void, hand_files::HandFileError> LocalRuntime::close_file_watch_owner(
    std::string_view owner) {
  return file_watches_.close_matching(owner, false);
}

std::expected<void, hand_files::HandFileError> LocalRuntime::close_file_watch_binding(
    std::string_view binding) {
  return file_watches_.close_matching(binding, true);
}

std::expected<void, hand_files::HandFileError> LocalRuntime::reconcile_file_watches(
    const std::optional<std::string>& binding,
    const std::optional<hand_watch::Authority>& authority) {
  return file_watches_.reconcile(binding, authority);
}

}  // namespace local_runtime
