#pragma once
// Which worker-service token an Authority may see: a loopback Authority with an owner session
// sees none; any other sees the configured token, else the environment's. Pure.

#include <expected>

#include "base/js/value.hpp"
#include "orrery_client/worker_daemon/lifecycle/lifecycle_error.hpp"

namespace orrery_client::worker_daemon::lifecycle {

// Whether `host` (lower case) is "localhost", "::1" (with or without brackets) or "127."
// followed by three dot-separated parts of one to three decimal digits.
[[nodiscard]] bool loopback_host(std::string_view host);

// The token value (a string or null) for the Authority at `cloud`: null when the Authority is
// on loopback and `session` is a non-blank text; else the first truthy of `token` and
// `env_token`, else null. Fails as String() does on the cloud or session values.
[[nodiscard]] std::expected<base::js::JsValue, LifecycleError>
daemon_worker_service_token_for_authority(const base::js::JsValue* cloud,
                                          const base::js::JsValue* session,
                                          const base::js::JsValue* token,
                                          const base::js::JsValue* env_token);

}  // namespace orrery_client::worker_daemon::lifecycle
