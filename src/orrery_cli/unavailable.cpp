#include "orrery_cli/unavailable.hpp"

#include <cstdio>

namespace orrery_cli {
namespace {

int refuse(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  return 1;
}

}  // namespace

int control::run(const Env& /*env*/) {
  return refuse(kControlUnavailable);
}

int run_with_activation(const std::vector<std::string>& /*words*/, ActivationHook /*hook*/) {
  return refuse(kVerbsUnavailable);
}

int packs::main(const std::vector<std::string>& /*words*/) {
  return refuse(kPacksUnavailable);
}

int hand_keeper::main(const std::vector<std::string>& /*words*/) {
  return refuse(kHandKeeperUnavailable);
}

int hand_keeper::update_main(const std::vector<std::string>& /*words*/) {
  return refuse(kHandUpdateUnavailable);
}

int hand_grants_cli::run(const std::vector<std::string>& /*words*/) {
  return refuse(kHandGrantsUnavailable);
}

}  // namespace orrery_cli
