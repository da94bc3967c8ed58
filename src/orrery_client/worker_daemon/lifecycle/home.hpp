#pragma once
// Reading the provider lifecycle a Worker Home's config.json records, and the decision whether
// that stored lifecycle replaces the one the daemon holds. Reading never fails: anything wrong
// with the folder or the file reads as no lifecycle. Blocking file reads; no state.

#include <expected>
#include <optional>
#include <string_view>

#include "base/fsio.hpp"
#include "base/js/value.hpp"
#include "orrery_client/worker_daemon/lifecycle/lifecycle_error.hpp"

namespace orrery_client::worker_daemon::lifecycle {

// The stored lifecycle (a truthy value) of the Worker Home at `path`, or null. The path must be
// absolute; it resolves against `env.base_dir` and must be a ".orrery-worker-<name>" folder
// directly in `env.home`, or the server gateway home `env` names. Neither the folder nor its
// config.json may be a symbolic link. The lifecycle is `providerLifecycle` of the first identity
// under `identities`, else of the document itself.
[[nodiscard]] base::js::JsValue read_worker_home_lifecycle(std::string_view path,
                                                           const base::fsio::HomeEnv& env);

// The lifecycle the daemon holds from now on: the stored one when it carries the same receipt
// at the same time as `current`, or when it is newer and reports the connection disabled or
// degraded (or neither side does); otherwise a copy of `current` (empty when there is none). A
// healthy stored lifecycle never replaces a signed ready receipt. Fails only on the receipt
// comparison's and the time comparison's errors.
[[nodiscard]] std::expected<std::optional<base::js::JsValue>, LifecycleError>
reload_home_lifecycle_from_home(std::string_view path,
                                const base::fsio::HomeEnv& env,
                                const base::js::JsValue* current);

}  // namespace orrery_client::worker_daemon::lifecycle
