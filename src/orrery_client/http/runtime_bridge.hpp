#pragma once
// The service runtime of the serving process: the process's one LocalRuntime (configuration,
// workspace files, command table) seen through the routes' interface, with the live
// configuration edits and the status report the routes ask for.

#include <expected>
#include <memory>

#include "orrery_client/http/runtime_port.hpp"

namespace local_runtime::runtime {
class LocalRuntime;
}  // namespace local_runtime::runtime

namespace orrery_client::http {

// Builds the process's LocalRuntime from a validated configuration (errors: the runtime's, for
// example a workspace root that is not a directory) and wraps it. Command sessions run on a
// thread the wrapper owns, so they outlive any server that uses it; the destructor cancels what
// still runs.
[[nodiscard]] std::expected<std::shared_ptr<ServiceRuntime>, RuntimeError> make_service_runtime(
    local_runtime::ClientConfig config);

// The LocalRuntime behind a ServiceRuntime made by make_service_runtime (null for any other
// implementation), so the service's tests can plant runtime state that no route creates.
[[nodiscard]] std::shared_ptr<local_runtime::runtime::LocalRuntime> local_runtime_for_test(
    const ServiceRuntime& service);

}  // namespace orrery_client::http
