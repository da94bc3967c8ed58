#include "local_runtime/runtime.hpp"

namespace local_runtime::runtime {

std::expected<LocalRuntime, RuntimeError> LocalRuntime::from_config(
    config::ClientConfig /*config*/) {
  return std::unexpected(
      RuntimeError{std::string(kCodeUnavailable), std::string(kRuntimeUnavailable)});
}

}  // namespace local_runtime::runtime
