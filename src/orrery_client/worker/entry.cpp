#include "orrery_client/worker/entry.hpp"

#include <fmt/format.h>

namespace orrery_client::worker {

std::expected<void, std::string> run(const std::filesystem::path& /*home*/, bool /*once*/) {
  return std::unexpected(std::string(kWorkerUnavailable));
}

std::int32_t brain_hand_relay_mcp(const std::vector<std::string>& /*args*/) {
  fmt::print(stderr, "{}\n", kRelayMcpUnavailable);
  return 1;
}

}  // namespace orrery_client::worker
