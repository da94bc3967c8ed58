#pragma once
// Readers of an instruction packet used before a provider launch.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orrery_client::worker::packet {

inline constexpr std::string_view kBlankApiModel =
    "the packet selects a blank API model; refusing the provider default";
inline constexpr std::string_view kModelNotString =
    "the packet's model selection is not a string model id";

// The model the packet selects: "executionOptions"/"model" (strict: an API connection, trimmed),
// or for a local agent program the truthy DAG resource binding's model first. Nothing when the
// selection is falsy.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> packet_model(
    const nlohmann::json& packet, bool strict);

}  // namespace orrery_client::worker::packet
