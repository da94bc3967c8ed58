#pragma once
// Execution of one verified, admitted call on this device, as far as this runtime's tools go: the
// lease's authority and effective workspace scope are settled, then the file tools run inside the
// lease's workspace. Tool families whose runtimes are not part of this process answer as not
// started.

#include <string_view>

#include "base/js/value.hpp"
#include "local_gateway/satellite/brain_hand/serve/transport.hpp"
#include "local_gateway/satellite/brain_hand/serve/transport_admitted.hpp"

namespace local_gateway::satellite::brain_hand::serve::transport {

inline constexpr std::string_view kBatchPaid = "batch actions on a cash Dezi call";
inline constexpr std::string_view kProvenanceReview = "code provenance review for write calls";
inline constexpr std::string_view kScopeNotObject = "workspace scope is not an object";
inline constexpr std::string_view kNoWorkspace = "the lease names no workspace root";
inline constexpr std::string_view kToolNotHere = "the {} tool on this Dezi runtime";
inline constexpr std::string_view kScopePathInvalid =
    "the path is not a relative path inside the lease's workspace";
inline constexpr std::string_view kScopeRefused = "{} is outside the lease's workspace scope";

// Runs the call's tool. Blocking; never call it on an asynchronous worker.
[[nodiscard]] RunOutcome run_call(const RoundCtx& ctx, const base::js::JsValue& call, bool paid);

}  // namespace local_gateway::satellite::brain_hand::serve::transport
