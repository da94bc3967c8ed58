#pragma once
// The native start-up of the Worker daemon from the Worker Home: which identity it serves,
// under which credential, with which connection, lifecycle and runtime (the start-up facts),
// and the start-up document `orrery.worker-startup.v1` built from them; also the native Enable
// of one provider connection (the activation hook).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/js/value.hpp"
#include "orrery_cli/env.hpp"

namespace orrery_client::worker_daemon::native_startup {

inline constexpr std::string_view kActivationUnavailable =
    "native provider activation is not available in this build";
inline constexpr std::string_view kStartupSchema = "orrery.worker-startup.v1";
inline constexpr std::string_view kPreAuthorityVariable = "ORRERY_ENABLE_PRE_AUTHORITY";
inline constexpr std::string_view kBundleRootVariable = "ORRERY_BUNDLE_ROOT";
// Fixed domain tag of the Codex personal seat manifest digest (38 ASCII characters).
inline constexpr std::string_view kCodexManifestDigestTag =
    "orrery.codex-personal-seat-manifest.v1";
// The Claude personal admission in this build: seats are refused.
inline constexpr std::string_view kClaudeSeatsUnavailable =
    "Claude personal seats are not available in this build";

// Runs the native Enable of exactly that connection and waits until it is ready; a report
// object whose `ok` is true, or an error text. Not part of this build yet: always the error.
[[nodiscard]] std::expected<nlohmann::json, std::string> activate(const orrery_cli::Env& env,
                                                                  std::string_view connection_id,
                                                                  const nlohmann::json& snapshot);

// What `read` gives: the start-up document, an error message (printed "orrery: <message>",
// exit 2), or a quiet refusal whose line was written (exit 1).
struct ReadResult {
  std::optional<base::js::JsValue> snapshot;
  std::optional<std::string> message;
  std::optional<int> exit_status;
};

// Reads the start-up facts of the Worker Home for `env` (its args are the words after `cli`)
// and serves the start-up document. Makes the Cloud's quota calls. Blocks.
[[nodiscard]] ReadResult read(const orrery_cli::Env& env);

// The resolved runtime of a provider connection for the named model: its executable (for
// "cli"), command environment and runtime resolution; or an error text. Reads file metadata.
[[nodiscard]] std::expected<base::js::JsValue, std::string> runtime(
    const orrery_cli::Env& env,
    const base::js::JsValue& connection,
    const std::optional<std::string>& model);

// Succeeds when `path` names a regular file (links followed) with an execute bit; else
// "<path>: <error>" or "<path> is not executable".
[[nodiscard]] std::expected<void, std::string> runnable(std::string_view path);

// `ORRERY_BUNDLE_ROOT` when set and non-empty, else two folders above the running program;
// "cannot locate native bundle" when neither exists.
[[nodiscard]] std::expected<std::string, std::string> bundle_root(const orrery_cli::Env& env);

}  // namespace orrery_client::worker_daemon::native_startup
