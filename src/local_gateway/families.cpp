#include "local_gateway/families.hpp"

namespace local_gateway {

std::optional<TaskLiveRoute> live_route(std::string_view path) {
  constexpr std::string_view kPrefix = "/api/local/tasks/";
  if (!path.starts_with(kPrefix)) {
    return std::nullopt;
  }
  const std::string_view rest = path.substr(kPrefix.size());
  const auto slash = rest.find('/');
  if (slash == 0 || slash == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view tail = rest.substr(slash);
  if (tail == "/live/files") {
    return TaskLiveRoute{std::string(rest.substr(0, slash)), TaskLiveKind::Files};
  }
  if (tail == "/live/file") {
    return TaskLiveRoute{std::string(rest.substr(0, slash)), TaskLiveKind::File};
  }
  return std::nullopt;
}

}  // namespace local_gateway
