#include "orrery_client/direct_sidecar.hpp"

#include <fmt/format.h>

namespace orrery_client::direct_sidecar {

int run(const std::vector<std::string>& /*words*/) {
  fmt::print(stderr, "{}\n", kDirectSessionsUnavailable);
  return 1;
}

}  // namespace orrery_client::direct_sidecar
