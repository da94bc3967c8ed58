#pragma once
// The service routes of the local service (status, configuration, lifecycle), the texts they
// answer with and the configuration view they share with the configuration edit.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "client_access/device.hpp"
#include "orrery_client/http/answer.hpp"
#include "orrery_client/http/router.hpp"
#include "orrery_client/http/state.hpp"

namespace orrery_client::http {

inline constexpr std::string_view kServiceName = "orrery-client";
inline constexpr std::string_view kPauseNote =
    "new executions are refused; in-flight executions, query and cancel continue";
inline constexpr std::string_view kConfigCode = "config";
inline constexpr std::string_view kInvalidPatchPrefix = "invalid config patch: ";
inline constexpr std::string_view kInvalidLspServers = "invalid lsp_servers configuration";
inline constexpr std::string_view kInvalidMcpServers = "invalid mcp_servers configuration";
inline constexpr std::string_view kLspNameRequired = "LSP server name required";
inline constexpr std::string_view kLspPresetRequired = "LSP preset required";
inline constexpr std::string_view kListenForm = "listen must be a host:port bind address";
inline constexpr std::string_view kLspUnavailableCode = "lsp_unavailable";
inline constexpr std::string_view kResourcesUnavailableCode = "resources_unavailable";
inline constexpr std::string_view kLspUnavailableMessage =
    "language-server presets are not available in this build";

// Adds GET /v1/health, /v1/status, /v1/config, /v1/lsp/setup, /v1/resources, PUT /v1/config and
// POST /v1/pause, /v1/resume, /v1/stop.
void register_service_routes(RouteTable& table);

// The identity read now from the home's device.json, else the one captured at start.
[[nodiscard]] client_access::device::DeviceIdentity live_device(const AppState& state);
// The configuration view: saved (servers by name only, secrets redacted), live, device,
// effective notes, capability states, supported wires and API providers.
[[nodiscard]] nlohmann::json config_view(const AppState& state,
                                         const local_runtime::config::ClientConfig& saved,
                                         bool workspace_changed,
                                         bool listen_changed,
                                         bool ai_changed);

// Applies the `ai`, `cloud`, `lsp_servers`, `lsp_server`, `lsp_enable` and `mcp_servers` members
// of a configuration edit to the live runtime and to `saved`; the first refusal is the answer.
[[nodiscard]] std::optional<Answer> apply_config_sections(
    const AppState& state,
    const nlohmann::json& body,
    local_runtime::config::ClientConfig& saved,
    bool& ai_changed);

}  // namespace orrery_client::http
