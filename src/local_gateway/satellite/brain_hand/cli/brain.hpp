#pragma once
// The Derod's verbs: `brain lease` (admit a VidudOdede at the Cloud, store the Derod's record and
// write the one-time 0600 pairing file) and `brain region` (the egress region verdict), with the
// region gate wired to the command line's environment and the system proxy.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/js/value.hpp"
#include "local_gateway/satellite/brain_hand/cli.hpp"
#include "region_gate/verdict.hpp"

namespace local_gateway::satellite::brain_hand::cli::brain {

inline constexpr std::string_view kLeaseUsage =
    "usage: orrery brain lease --hand-device <dev_\u2026> --workspace </abs/path/on/hand> "
    "[--capabilities read,write] [--workspace-scope-file <json>] [--task <id>]";
inline constexpr std::string_view kScopeRequired = "workspaceScope is required for this lease";
inline constexpr std::string_view kRegionFile = "brain-region.json";

// The text after the last "/" once trailing slashes are dropped.
[[nodiscard]] std::string basename(std::string_view path);

// A loaded scope file: the normalised scope, or a refusal for the user, or an unsupported case.
struct ScopeRefusal {
  std::string text;
  bool unsupported = false;
};
[[nodiscard]] std::expected<base::js::JsValue, ScopeRefusal> load_workspace_scope_file(
    std::string_view path, const std::vector<std::string>& capabilities);

// None when the saved verdict at `path` may be reused as the gate would reuse it (or would not be
// reused at all); else "the saved Derod region verdict holds ..." naming what the gate could
// not reproduce exactly.
[[nodiscard]] std::optional<std::string> saved_verdict_is_exact(const std::string& path,
                                                                std::string_view fingerprint,
                                                                std::string_view list_version,
                                                                double now_ms);

// The gate's public report in the command line's key order.
[[nodiscard]] base::js::JsValue report_value(const region_gate::verdict::PublicVerdict& report);
// The six text lines of a report.
[[nodiscard]] std::string format_region(const region_gate::verdict::PublicVerdict& report);

// `brain lease`.
[[nodiscard]] HandCli lease(const Args& args, const HandCliEnv& env);
// `brain region` (and `brain status`).
[[nodiscard]] HandCli region(const Args& args, const HandCliEnv& env);

}  // namespace local_gateway::satellite::brain_hand::cli::brain
