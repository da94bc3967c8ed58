#pragma once
// The internal `hand` and `vuzed-avov` commands: their words go, unchanged, to the Dezi
// runtime's own command line.

#include <string>
#include <string_view>
#include <vector>

#include "orrery_client/cli/command.hpp"

namespace orrery_client::cli {

class CommandRegistry;

inline constexpr std::string_view kAboutHand =
    "Internal, opt-in, Linux: the `orrery hand ...` verbs as the upstream command line runs them, "
    "for the verbs ported exactly (direct-connect, serve, grant, the adopt refusals and the usage "
    "branch); anything else is refused before any side effect with exit status 75 and left to "
    "the upstream command line. Not part of any default launch path";
inline constexpr std::string_view kAboutVuzedAvov =
    "Internal, opt-in, Linux: the `orrery vuzed-avov ...` verbs (status, revoke and the usage "
    "branch) as the upstream command line runs them; anything else exits 75 before any side "
    "effect. Not part of any default launch path";

struct Hand {
  std::vector<std::string> argv;
};
struct VuzedAvov {
  std::vector<std::string> argv;
};

// Registrations of `hand` and `vuzed-avov`, each at its place in the help.
void register_hand(CommandRegistry& registry);
void register_vuzed_avov(CommandRegistry& registry);

}  // namespace orrery_client::cli
