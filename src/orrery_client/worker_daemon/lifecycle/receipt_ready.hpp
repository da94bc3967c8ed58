#pragma once
// Whether a current Device-bound Authority receipt is ready, which lets new lanes poll
// instructions. Pure.

#include <expected>

#include "base/js/value.hpp"
#include "orrery_client/worker_daemon/lifecycle/lifecycle_error.hpp"

namespace orrery_client::worker_daemon::lifecycle {

// Not ready while the provider is unverified. With a Codex personal binding: ready exactly when
// the node id and the binding's runtime, connection and lifecycle match the seat's fixed form
// and its manifest digest is 64 lower-case hex digits. Otherwise: ready when the lifecycle is
// "ready", accepted by the Authority and signed. Fails as String() does on the node id.
[[nodiscard]] std::expected<bool, LifecycleError> authority_receipt_ready(
    const base::js::JsValue& node_id,
    const base::js::JsValue* unverified,
    const base::js::JsValue* lifecycle,
    const base::js::JsValue* codex_binding);

}  // namespace orrery_client::worker_daemon::lifecycle
