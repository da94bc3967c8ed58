#pragma once
// The workspace scope of a lease ("orrery.workspace-scope.v1": read, write and deny patterns,
// size limits, the expansion mode and a digest over the rest) and its code provenance policy
// ("orrery.code-provenance-policy.v1"), each turned into its one normalized form. Pure; any
// thread.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/js/value.hpp"
#include "local_gateway/satellite/brain_hand/js.hpp"

namespace local_gateway::satellite::brain_hand::scope {

inline constexpr std::string_view kScopeSchema = "orrery.workspace-scope.v1";
inline constexpr std::string_view kProvenanceSchema = "orrery.code-provenance-policy.v1";
inline constexpr std::string_view kExpansionMode = "new-authority-only";

// Refusal codes.
inline constexpr std::string_view kScopeInvalid = "workspace_scope_invalid";
inline constexpr std::string_view kScopeSchemaInvalid = "workspace_scope_schema_invalid";
inline constexpr std::string_view kScopePathInvalid = "workspace_scope_path_invalid";
inline constexpr std::string_view kScopePatternInvalid = "workspace_scope_pattern_invalid";
inline constexpr std::string_view kScopeCapabilityMismatch = "workspace_scope_capability_mismatch";
inline constexpr std::string_view kScopeExpansionInvalid = "workspace_scope_expansion_invalid";
inline constexpr std::string_view kScopeLimitInvalid = "workspace_scope_limit_invalid";

// Refusal texts (labels and values are joined around them).
inline constexpr std::string_view kScopeNotObject = "workspaceScope must be an object";
inline constexpr std::string_view kScopeSchemaMustBe = "workspaceScope.schema must be ";
inline constexpr std::string_view kMustBeArray = " must be an array";
inline constexpr std::string_view kExceeds = " exceeds ";
inline constexpr std::string_view kPatterns = " patterns";
inline constexpr std::string_view kMustBeUnique = " must contain unique patterns";
inline constexpr std::string_view kUnsafePath = "unsafe Workspace-relative path: ";
inline constexpr std::string_view kUnsupportedPattern = "unsupported Workspace pattern: ";
inline constexpr std::string_view kWriteNeedsCapability =
    "workspaceScope.write requires the lease write capability";
inline constexpr std::string_view kExpansionMustBe =
    "workspaceScope.expansion.mode must be new-authority-only";
inline constexpr std::string_view kIntegerIn = " must be an integer in 1..";
inline constexpr std::string_view kPolicyNotObject = "code provenance policy must be an object";
inline constexpr std::string_view kPolicySchemaMustBe = "code provenance policy schema must be ";

// Limits of a scope.
inline constexpr std::size_t kMaxPatterns = 64;
inline constexpr double kMaxTransferBytes = 2097152;
inline constexpr double kMaxListEntries = 500;

// The normalized scope object (members schema, read, write, deny, limits, expansion, digest), or
// none for an absent or null input. `capabilities` are the lease's capability words ("write" is
// needed for write patterns).
[[nodiscard]] std::expected<std::optional<base::js::JsValue>, js::JsError>
normalize_workspace_scope(const std::optional<base::js::JsValue>& scope,
                          std::span<const std::string> capabilities);

// One pattern list: trimmed, "/"-separated, "./" and repeated or trailing "/" removed, unsafe and
// unsupported patterns refused, sorted by UTF-16 units, duplicates refused.
[[nodiscard]] std::expected<std::vector<std::string>, js::JsError> normalize_patterns(
    const std::optional<base::js::JsValue>& list, std::string_view label);

// An integer limit: absent or null gives `fallback`; else Number(value) must be an integer in
// 1..`maximum`.
[[nodiscard]] std::expected<double, js::JsError> bounded(
    const std::optional<base::js::JsValue>& value,
    std::string_view label,
    double fallback,
    double maximum);

// The lowercase hex SHA-256 of "orrery.workspace-scope.v1", NUL and the JSON of the canonical
// scope without its `digest` (a falsy or absent scope counts as null).
[[nodiscard]] std::string workspace_scope_digest(const std::optional<base::js::JsValue>& scope);

// The value with every object's members re-inserted in UTF-16 key order, recursively.
[[nodiscard]] base::js::JsValue canonical(const base::js::JsValue& value);

// The normalized code provenance policy: five members, every block flag true unless exactly
// false, unexpectedTelemetry "warn" unless "block" or "ignore".
[[nodiscard]] std::expected<base::js::JsValue, js::JsError> normalize_code_provenance_policy(
    const base::js::JsValue& policy);

}  // namespace local_gateway::satellite::brain_hand::scope
