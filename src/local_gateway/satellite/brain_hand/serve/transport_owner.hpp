#pragma once
// The owner's confirmation of a call whose run was refused with authorization_required: whether
// the person at this computer can be asked, the question, and what the answer makes of the call
// (a second run after Allow, else the answer to send).

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/js/value.hpp"
#include "local_gateway/platform/owner_dialog.hpp"
#include "local_gateway/satellite/brain_hand/serve/catalog.hpp"
#include "local_gateway/satellite/brain_hand/serve/envelope.hpp"
#include "local_gateway/satellite/brain_hand/serve/fail.hpp"
#include "local_gateway/satellite/brain_hand/serve/transport_admitted.hpp"

namespace local_gateway::satellite::brain_hand::serve::transport {

inline constexpr std::string_view kBatchTool = "hand_batch";
inline constexpr std::string_view kPermissionDenied = "permission_denied";
inline constexpr std::string_view kOwnerDeclined =
    "the device owner declined this operation on the device; nothing was done";
inline constexpr std::string_view kOwnerNoAnswer =
    " (the device owner was asked on this computer and did not answer within {} s; nothing was "
    "done)";
inline constexpr std::string_view kOwnerUnavailable =
    " (no confirmation could be shown on this computer: no desktop session or dialog program, or "
    "ORRERY_HAND_ASK_TIMEOUT_S=0)";
inline constexpr std::string_view kOwnerLog =
    "[gateway] vuzed-avov: owner confirmation for {} on {}: {}";

// What the confirmation needs beyond the admitted round.
struct OwnerConfirmPorts {
  // The lease's configured authority for the call (none for a legacy lease), or the lookup's
  // failure. Asked only for HTTP tools.
  std::function<std::expected<catalog::MaybeAuthority, fail::Fail>()> configured_authority;
  // The dialog; null: this process's Linux dialog.
  platform::OwnerDialog* dialog = nullptr;
};

// Asks the owner about `call`, refused first with `refused` (authorization_required) on a call
// that is not paid. Gives the second run's outcome after Allow, the first refusal when no
// question can be asked, or the answer's refusal; an error is the second run's executor failure
// text. Blocks (the dialog and the second run); call it on a blocking thread.
[[nodiscard]] std::expected<RunOutcome, std::string> owner_confirmation(
    AdmittedRound& round,
    const base::js::JsValue& call,
    const envelope::RemoteToolError& refused,
    const OwnerConfirmPorts& ports);

}  // namespace local_gateway::satellite::brain_hand::serve::transport
