#include "orrery_client/gateway/entry.hpp"

#include <fmt/format.h>

namespace orrery_client::gateway {

std::expected<void, std::string> run(GatewayArgs /*args*/) {
  return std::unexpected(std::string(kGatewayUnavailable));
}

int run_native_gateway(const std::vector<std::string>& /*words*/) {
  fmt::print(stderr, "error: {}\n", kGatewayUnavailable);
  return 1;
}

}  // namespace orrery_client::gateway
