#pragma once
// Node's path.join in the flavour of an inventory snapshot: the Windows join on the Windows
// flavour, the POSIX join otherwise. Pure; safe from any thread.

#include <initializer_list>
#include <string>
#include <string_view>

#include "local_gateway/satellite/inventory_env.hpp"

namespace local_gateway::satellite::flavour_path {

// Node's path.posix.join: empty parts dropped, the rest joined with "/" and normalised; "." when
// nothing is left.
[[nodiscard]] std::string posix_join(std::initializer_list<std::string_view> parts);

// Node's path.win32.join or path.posix.join, chosen by `platform`.
[[nodiscard]] std::string join(inventory_env::Platform platform,
                               std::initializer_list<std::string_view> parts);

}  // namespace local_gateway::satellite::flavour_path
