#include "orrery_client/mcp/serve.hpp"

namespace orrery_client::mcp {

std::expected<void, std::string> serve_delegation(const std::filesystem::path& /*home*/) {
  return std::unexpected(std::string(kDelegationMcpUnavailable));
}

std::expected<void, std::string> serve_hand(const std::filesystem::path& /*home*/,
                                            const std::string& /*run*/) {
  return std::unexpected(std::string(kHandMcpUnavailable));
}

std::expected<void, std::string> serve_worker_hand(const WorkerHandOptions& /*options*/) {
  return std::unexpected(std::string(kWorkerHandMcpUnavailable));
}

}  // namespace orrery_client::mcp
