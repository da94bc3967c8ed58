#include "orrery_client/http/mod.hpp"

namespace orrery_client::http {

std::expected<void, std::string> serve(
    std::shared_ptr<local_runtime::runtime::LocalRuntime> /*runtime*/,
    const client_access::device::DeviceIdentity& /*device*/,
    const std::string& /*listen*/,
    const std::filesystem::path& /*runtime_dir*/,
    const std::filesystem::path& /*home*/) {
  return std::unexpected(std::string(kServiceUnavailable));
}

}  // namespace orrery_client::http
