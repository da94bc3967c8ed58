#pragma once
// Safe edits of the AI section from a masked view: recognising and merging a connections-only
// edit (masked secrets taken over only where safe), guarding the retired wire, and the masked
// form of the section.

#include <expected>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "local_runtime/error.hpp"

namespace local_runtime::config {

inline constexpr std::string_view kEditNotObject = "connections-only AI edit must be an object";
inline constexpr std::string_view kEditNoConnections =
    "connections-only AI edit requires connections";
inline constexpr std::string_view kEditBaseNotObjectFormat =
    "cannot merge connections into non-object AI config: {}";

// True for a non-empty object whose only member is "connections".
[[nodiscard]] bool is_ai_connections_only_edit(const nlohmann::json& edit);

// Merges a connections-only `edit` into the stored section (null pointer or null: none): the
// edit's list replaces the stored one; other stored members stay; secrets sent masked ("***" or
// blank) or omitted are taken from the stored connection of the same id only when the wire,
// provider and endpoint are unchanged and no reference or native wire replaces the key. The
// result must pass parse_ai_config, whose refusal is returned. Pure.
[[nodiscard]] std::expected<nlohmann::json, RuntimeError> merge_ai_connections_edit(
    const nlohmann::json* stored, const nlohmann::json& edit);

// Refuses a new section that adds or changes a "claude_cli" connection; unchanged ones pass.
[[nodiscard]] std::expected<void, RuntimeError> validate_ai_edit(const nlohmann::json* current,
                                                                 const nlohmann::json* next);

// The section with its secret members masked; none stays none.
[[nodiscard]] std::optional<nlohmann::json> redact_ai_value(const nlohmann::json* section);

}  // namespace local_runtime::config
