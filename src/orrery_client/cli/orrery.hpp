#pragma once
// The orrery command group: Cloud collaboration settings, status, registration, leases and
// remote file calls, all through the home's local service; and the Cloud-section parser.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orrery_client/cli/commands.hpp"

namespace orrery_client::cli {

inline constexpr std::string_view kConfigureNote =
    "保存连接配置只写入凭据引用，不等于已连接或已登记。";
inline constexpr std::string_view kStatusGuardFailure =
    "status projection treated saved config as connected/registered";
inline constexpr std::string_view kLeaseSecretLeaked = "lease secret leaked into client output";

// Runs one `orrery` subcommand; 0 on success, 1 on every failure.
[[nodiscard]] int orrery_command(const Path& home, const OrreryCommand& command);

// Writes the value without secret-shaped members as pretty JSON and a newline on standard
// output; the value itself is left unchanged.
void print_redacted(const nlohmann::json& value);

// Parses exactly one JSON document and normalises it as the Cloud section; the normalised
// object, or "invalid {label}: {reason}" or the normaliser's "{code}: {message}".
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_cloud_json(std::string_view text,
                                                                          std::string_view label);

}  // namespace orrery_client::cli
