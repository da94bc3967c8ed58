#include "http_server/descriptor_limit.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <system_error>

namespace http_server {

namespace {

ServerError limit_error(int errno_value) {
  return make_server_error(ServerErrorCode::DescriptorLimit,
                           std::error_code(errno_value, std::generic_category()).message());
}

}  // namespace

std::expected<std::uint64_t, ServerError> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return std::unexpected(limit_error(errno));
  }
  if (limit.rlim_cur == limit.rlim_max) {
    return static_cast<std::uint64_t>(limit.rlim_cur);
  }
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return std::unexpected(limit_error(errno));
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace http_server
