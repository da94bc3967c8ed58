#pragma once
// The service runtime of the serving process: the process's one LocalRuntime (configuration,
// workspace files, command table) seen through the routes' interface, with the live
// configuration edits and the status report the routes ask for.

#include <expected>
#include <memory>

#include "orrery_client/http/runtime_port.hpp"

namespace orrery_client::http {

// Builds the process's LocalRuntime from a validated configuration (errors: the runtime's, for
// example a workspace root that is not a directory) and wraps it. Command sessions run on a
// thread the wrapper owns, so they outlive any server that uses it; the destructor cancels what
// still runs.
[[nodiscard]] std::expected<std::shared_ptr<ServiceRuntime>, RuntimeError> make_service_runtime(
    local_runtime::ClientConfig config);

}  // namespace orrery_client::http
