#pragma once
// The one runtime object of a serving process, built from the client configuration.

#include <expected>
#include <string>
#include <string_view>

#include "local_runtime/config.hpp"

namespace local_runtime::runtime {

inline constexpr std::string_view kCodeUnavailable = "unavailable";
inline constexpr std::string_view kRuntimeUnavailable =
    "the headless local service is not available in this build";

// An error of the local runtime: a stable code and a message (its display text).
struct RuntimeError {
  std::string code;
  std::string message;
};

// The runtime of the serving process; owns the configuration.
class LocalRuntime {
public:
  // Builds the runtime from the configuration. Not part of this build yet: always refuses with
  // `kRuntimeUnavailable`, before anything is started or written.
  [[nodiscard]] static std::expected<LocalRuntime, RuntimeError> from_config(
      config::ClientConfig config);

  [[nodiscard]] const config::ClientConfig& config() const { return config_; }

private:
  explicit LocalRuntime(config::ClientConfig config) : config_(std::move(config)) {}
  config::ClientConfig config_;
};

}  // namespace local_runtime::runtime
