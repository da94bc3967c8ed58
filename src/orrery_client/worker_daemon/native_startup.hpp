#pragma once
// Native Enable of one provider connection of the Worker Home (the activation hook).

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orrery_cli/env.hpp"

namespace orrery_client::worker_daemon::native_startup {

inline constexpr std::string_view kActivationUnavailable =
    "native provider activation is not available in this build";

// Runs the native Enable of exactly that connection and waits until it is ready; a report
// object whose `ok` is true, or an error text. Not part of this build yet: always the error.
[[nodiscard]] std::expected<nlohmann::json, std::string> activate(const orrery_cli::Env& env,
                                                                  std::string_view connection_id,
                                                                  const nlohmann::json& snapshot);

}  // namespace orrery_client::worker_daemon::native_startup
