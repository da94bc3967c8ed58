#include "orrery_client/server_entrypoint.hpp"

#include <fmt/format.h>

namespace orrery_client::server_entrypoint {

int run(const Options& /*options*/) {
  fmt::print(stderr, "{}\n", kServerEntrypointUnavailable);
  return 1;
}

int run_installer() {
  fmt::print(stderr, "{}\n", kServerInstallerUnavailable);
  return 1;
}

}  // namespace orrery_client::server_entrypoint
