#pragma once
// The native command environment: the arguments and the live process the native verbs and the
// control command line run with. Only the argument list is carried so far.

#include <string>
#include <vector>

namespace orrery_cli {

// Environment of one native command run. Immutable once built.
struct Env {
  std::vector<std::string> args;

  // The environment of the running process for the given argument list.
  [[nodiscard]] static Env live(std::vector<std::string> args);
};

}  // namespace orrery_cli
