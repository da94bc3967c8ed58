// The configuration view of the local service and the section edits of PUT /v1/config.

#include <nlohmann/json.hpp>

#include "ai_provider_adapters/api/providers.hpp"
#include "local_runtime/config/ai.hpp"
#include "local_runtime/config/ai_edit.hpp"
#include "local_runtime/config/servers.hpp"
#include "local_runtime/config/status.hpp"
#include "orrery_client/http/routes_service.hpp"

namespace orrery_client::http {

using local_runtime::config::LspServerConfig;
using local_runtime::config::McpServerConfig;
using nlohmann::json;
namespace config = local_runtime::config;

namespace {

// The section as every view shows it: secrets masked, null when absent.
json shown_section(const std::optional<local_runtime::config::JsonValue>& section) {
  return config::redact_ai_value(section ? &section->get() : nullptr).value_or(json(nullptr));
}

json capability(std::string_view label,
                const std::optional<local_runtime::config::JsonValue>& section) {
  return config::capability_status(label, section ? &section->get() : nullptr).to_json();
}

json names_only(const std::vector<std::string>& names) {
  json out = json::object();
  for (const auto& name : names) {
    out[name] = {{"configured", true}};
  }
  return out;
}

json stored_form(const local_runtime::config::ClientConfig& config) {
  auto ordered = config.to_json();
  if (!ordered) {
    return json::object();
  }
  return json::parse(ordered->dump(-1, ' ', false, json::error_handler_t::replace), nullptr, false);
}

std::optional<Answer> apply_ai_member(const AppState& state,
                                      const json& value,
                                      local_runtime::config::ClientConfig& saved) {
  std::optional<json> section;
  if (!value.is_null()) {
    if (config::is_ai_connections_only_edit(value)) {
      // Masked secrets sent back from a view are taken over from the saved section.
      auto merged = config::merge_ai_connections_edit(saved.ai ? &saved.ai->get() : nullptr, value);
      if (!merged) {
        return error_response(merged.error());
      }
      section = std::move(*merged);
    } else {
      section = value;
    }
  }
  if (auto applied = state.runtime->apply_ai(section); !applied) {
    return error_response(applied.error());
  }
  saved.ai = section ? std::optional(local_runtime::config::JsonValue(*section)) : std::nullopt;
  return std::nullopt;
}

}  // namespace

std::optional<Answer> apply_config_sections(const AppState& state,
                                            const json& body,
                                            local_runtime::config::ClientConfig& saved,
                                            bool& ai_changed) {
  if (const auto ai = body.find("ai"); ai != body.end()) {
    if (auto refusal = apply_ai_member(state, *ai, saved)) {
      return refusal;
    }
    ai_changed = true;
  }
  if (const auto cloud = body.find("cloud"); cloud != body.end()) {
    std::optional<json> section;
    if (!cloud->is_null()) {
      section = *cloud;
    }
    if (auto applied = state.runtime->apply_cloud(section); !applied) {
      return error_response(applied.error());
    }
    saved.cloud =
        section ? std::optional(local_runtime::config::JsonValue(*section)) : std::nullopt;
  }
  if (const auto lsp = body.find("lsp_servers"); lsp != body.end()) {
    if (!lsp->is_object()) {
      return error_status(400, kConfigCode, kInvalidLspServers);
    }
    std::map<std::string, LspServerConfig> table;
    for (const auto& [name, entry] : lsp->items()) {
      auto server = local_runtime::config::read_lsp_server(entry);
      if (!server) {
        return error_status(400, kConfigCode, kInvalidLspServers);
      }
      table.emplace(name, std::move(*server));
    }
    saved.lsp_servers = table;
    state.runtime->apply_lsp_servers(std::move(table));
  }
  if (const auto one = body.find("lsp_server"); one != body.end()) {
    if (!one->is_object() || !one->contains("name") || !(*one)["name"].is_string()) {
      return error_status(400, kConfigCode, kLspNameRequired);
    }
    return error_status(400, kLspUnavailableCode, kLspUnavailableMessage);
  }
  if (const auto enable = body.find("lsp_enable"); enable != body.end()) {
    if (!enable->is_object() || !enable->contains("preset") || !(*enable)["preset"].is_string()) {
      return error_status(400, kConfigCode, kLspPresetRequired);
    }
    return error_status(400, kLspUnavailableCode, kLspUnavailableMessage);
  }
  if (const auto mcp = body.find("mcp_servers"); mcp != body.end()) {
    if (!mcp->is_object()) {
      return error_status(400, kConfigCode, kInvalidMcpServers);
    }
    std::map<std::string, McpServerConfig> table;
    for (const auto& [name, entry] : mcp->items()) {
      auto server = local_runtime::config::read_mcp_server(entry);
      if (!server) {
        return error_status(400, kConfigCode, kInvalidMcpServers);
      }
      table.emplace(name, std::move(*server));
    }
    saved.mcp_servers = table;
    state.runtime->apply_mcp_servers(std::move(table));
  }
  return std::nullopt;
}

json config_view(const AppState& state,
                 const local_runtime::config::ClientConfig& saved,
                 bool workspace_changed,
                 bool listen_changed,
                 bool ai_changed) {
  json saved_view = stored_form(saved);
  if (saved_view.is_object()) {
    std::vector<std::string> mcp;
    for (const auto& [name, server] : saved.mcp_servers) {
      mcp.push_back(name);
    }
    std::vector<std::string> lsp;
    for (const auto& [name, server] : saved.lsp_servers) {
      lsp.push_back(name);
    }
    saved_view["mcp_servers"] = names_only(mcp);
    saved_view["lsp_servers"] = names_only(lsp);
    saved_view["ai"] = shown_section(saved.ai);
    saved_view["cloud"] = shown_section(saved.cloud);
  }
  const local_runtime::config::ClientConfig live = state.runtime->config();
  json workspaces = json::array();
  for (const auto& path : live.authorized_workspaces()) {
    workspaces.push_back(path.string());
  }
  const bool accepting = state.runtime->is_accepting();
  return json{
      {"saved", std::move(saved_view)},
      {"live",
       {{"workspace_root", live.workspace_root.string()},
        {"workspaces", std::move(workspaces)},
        {"listen", state.listen},
        {"bind", state.addr},
        {"ai", shown_section(live.ai)},
        {"cloud", shown_section(live.cloud)},
        {"accepting", accepting},
        {"paused", !accepting}}},
      {"device", live_device(state).public_view()},
      {"effective",
       config::ConfigEffective::describe(workspace_changed, listen_changed, ai_changed).to_json()},
      {"ai_status", capability(config::kCapabilityAi, live.ai)},
      {"cloud_status", capability(config::kCapabilityCloud, live.cloud)},
      {"supported_ai_wires", config::kAiWires},
      {ai_provider_adapters::api::providers::kApiProvidersKey,
       ai_provider_adapters::api::providers::api_providers_json()}};
}

}  // namespace orrery_client::http
