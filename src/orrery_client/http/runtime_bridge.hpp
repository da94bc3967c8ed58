#pragma once
// The service runtime of the serving process over the client configuration, the workspace
// files and command sessions: the live configuration, the pause switch, file operations under
// the live workspace root and the one command table of the process.

#include <memory>

#include "orrery_client/http/runtime_port.hpp"

namespace orrery_client::http {

inline constexpr std::size_t kCommandCaptureLimit = 8388608;
inline constexpr std::string_view kPausedMessage =
    "backend is paused; new executions are refused, in-flight query and cancel still work";
inline constexpr std::string_view kEmptyArgvMessage = "command argv must start with a program";
inline constexpr std::string_view kNotOwnedFormat = "operation {} is not owned by this client";

// Builds the runtime from a validated configuration. Command sessions run on a thread the
// runtime owns, so they outlive any server that uses it; the destructor cancels what still runs.
[[nodiscard]] std::shared_ptr<ServiceRuntime> make_service_runtime(
    local_runtime::ClientConfig config);

}  // namespace orrery_client::http
