#pragma once
// The handlers of the local service's /v1 routes (each takes a copy of the shared state, the
// request and the path parameter) and the texts they answer with.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "client_access/device.hpp"
#include "orrery_client/http/answer.hpp"
#include "orrery_client/http/request.hpp"
#include "orrery_client/http/state.hpp"

namespace orrery_client::http {

inline constexpr std::string_view kServiceName = "orrery-client";
inline constexpr std::string_view kNotTextCode = "not_text";
inline constexpr std::string_view kNotTextMessage = "file is not valid UTF-8";
inline constexpr std::string_view kPauseNote =
    "new executions are refused; in-flight executions, query and cancel continue";
inline constexpr std::string_view kRunNotFoundCode = "not_found";
inline constexpr std::string_view kRunNotFoundMessage = "no local run with this id";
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

using HandlerResult = boost::asio::awaitable<Answer>;

// Service status, configuration and lifecycle.
HandlerResult health(const AppState& state, const Request& request, std::string id);
HandlerResult status(const AppState& state, const Request& request, std::string id);
HandlerResult config_get(const AppState& state, const Request& request, std::string id);
HandlerResult config_put(const AppState& state, const Request& request, std::string id);
HandlerResult lsp_setup_get(const AppState& state, const Request& request, std::string id);
HandlerResult resources_get(const AppState& state, const Request& request, std::string id);
HandlerResult pause(const AppState& state, const Request& request, std::string id);
HandlerResult resume(const AppState& state, const Request& request, std::string id);
HandlerResult stop(const AppState& state, const Request& request, std::string id);
// Local runs.
HandlerResult local_runs_list(const AppState& state, const Request& request, std::string id);
HandlerResult local_run_get(const AppState& state, const Request& request, std::string id);
// Workspace files and commands.
HandlerResult fs_list(const AppState& state, const Request& request, std::string id);
HandlerResult fs_read(const AppState& state, const Request& request, std::string id);
HandlerResult fs_write(const AppState& state, const Request& request, std::string id);
HandlerResult cmd_list(const AppState& state, const Request& request, std::string id);
HandlerResult cmd_start(const AppState& state, const Request& request, std::string id);
HandlerResult cmd_get(const AppState& state, const Request& request, std::string id);
HandlerResult cmd_wait(const AppState& state, const Request& request, std::string id);
HandlerResult cmd_cancel(const AppState& state, const Request& request, std::string id);

// The identity read now from the home's device.json, else the one captured at start.
[[nodiscard]] client_access::device::DeviceIdentity live_device(const AppState& state);
// The configuration view: saved (servers by name only, secrets redacted), live, device,
// effective notes, capability states, supported wires and API providers.
[[nodiscard]] nlohmann::json config_view(const AppState& state,
                                         const local_runtime::ClientConfig& saved,
                                         bool workspace_changed,
                                         bool listen_changed,
                                         bool ai_changed);

// Applies the `ai`, `cloud`, `lsp_servers`, `lsp_server`, `lsp_enable` and `mcp_servers` members
// of a configuration edit to the live runtime and to `saved`; the first refusal is the answer.
[[nodiscard]] std::optional<Answer> apply_config_sections(const AppState& state,
                                                          const nlohmann::json& body,
                                                          local_runtime::ClientConfig& saved,
                                                          bool& ai_changed);

}  // namespace orrery_client::http
