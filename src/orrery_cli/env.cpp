#include "orrery_cli/env.hpp"

#include <utility>

namespace orrery_cli {

Env Env::live(std::vector<std::string> args) {
  return Env{std::move(args)};
}

}  // namespace orrery_cli
