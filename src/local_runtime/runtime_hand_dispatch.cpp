// The road of a Dezi tool call through the runtime: the catalogue a caller is shown, the
// authorization of one call, and the dispatch of file tools (the workspace search goes through
// the search entries of runtime_hand_search.cpp).

#include <algorithm>

#include <nlohmann/json.hpp>

#include "local_runtime/hand/permissions.hpp"
#include "local_runtime/hand_files/execute.hpp"
#include "local_runtime/hand_lsp/catalog.hpp"
#include "local_runtime/hand_mcp/catalog.hpp"
#include "local_runtime/runtime.hpp"
#include "orrery_protocol/hand/relay.hpp"
#include "workspace_fs/path.hpp"

namespace local_runtime::runtime {
namespace {

namespace proto = orrery_protocol::hand;
using hand_files::HandFileError;

constexpr std::string_view kExternalMcpTool = "external_mcp";
constexpr std::string_view kCodeQueryTool = "code_query";
constexpr std::string_view kSearchFilesTool = "search_files";
constexpr std::string_view kReadImageTool = "read_image";

HandFileError config_refusal(const RuntimeError& error) {
  return HandFileError::make(hand::kPermissionConfigInvalid, error.message);
}

}  // namespace

std::expected<std::vector<proto::ToolDefinition>, RuntimeError> LocalRuntime::hand_catalog(
    std::optional<std::string_view> binding, bool writes_allowed, bool process_tools) {
  proto::Catalog catalog = proto::relay::runtime_catalog(writes_allowed, process_tools);
  const auto drop = [&catalog](std::string_view name) {
    std::erase_if(catalog.tools, [name](const proto::ToolDefinition& t) { return t.name == name; });
  };
  if (config().mcp_servers.empty()) {
    drop(kExternalMcpTool);
  }
  if (config().lsp_servers.empty()) {
    drop(kCodeQueryTool);
  }
  const config::ClientConfig snapshot = config();
  auto permissions = hand::hand_permissions_for(snapshot, binding);
  if (!permissions) {
    return std::unexpected(std::move(permissions.error()));
  }
  if (!*permissions) {
    std::erase_if(catalog.tools, [](const proto::ToolDefinition& t) {
      if (t.name == kReadImageTool) {
        return false;
      }
      return proto::file_tool(t.name) != proto::FileTool::None || proto::is_browser(t.name) ||
             proto::is_desktop(t.name) || proto::is_http(t.name) || proto::is_extension(t.name);
    });
    return std::move(catalog.tools);
  }
  const proto::Authority authority = (*permissions)->authority(binding);
  catalog.retain_authorized(authority);
  std::vector<proto::ToolDefinition> kept;
  for (auto& tool : catalog.tools) {
    if (tool.name == kCodeQueryTool) {
      if (!hand_lsp::project_lsp_servers(snapshot, tool, authority)) {
        continue;
      }
    } else if (proto::is_extension(tool.name)) {
      if (!hand_mcp::project_mcp_servers(snapshot, tool, authority)) {
        continue;
      }
    }
    kept.push_back(std::move(tool));
  }
  return kept;
}

std::expected<void, proto::PermissionError> LocalRuntime::authorize_hand_call(
    std::optional<std::string_view> binding,
    std::string_view tool,
    const std::filesystem::path& root,
    const nlohmann::json& args) {
  auto permissions = hand::hand_permissions_for(config(), binding);
  if (!permissions) {
    return std::unexpected(proto::make_permission_error(
        proto::PermissionErrorCode::PermissionConfigInvalid, permissions.error().message));
  }
  if (!*permissions) {
    return {};
  }
  return (*permissions)->authority(binding).authorize(tool, root, args);
}

std::expected<nlohmann::json, HandFileError> LocalRuntime::execute_hand_file(
    std::optional<std::string_view> binding,
    std::string_view tool,
    const std::filesystem::path& root,
    const nlohmann::json& args) {
  if (tool == kSearchFilesTool) {
    std::string owner = binding ? proto::binding_command_owner(*binding, "") : std::string();
    return search_hand_files_for_owner(binding, std::move(owner), root, args, {});
  }
  auto permissions = hand::hand_permissions_for(config(), binding);
  if (!permissions) {
    return std::unexpected(config_refusal(permissions.error()));
  }
  std::optional<proto::Authority> authority;
  if (*permissions) {
    authority = (*permissions)->authority(binding);
  }
  auto canonical = workspace_fs::canonicalize_existing_dir(root);
  if (!canonical) {
    return std::unexpected(HandFileError::from(canonical.error()));
  }
  const workspace_fs::WorkspaceFs fs(std::move(*canonical));
  return hand_files::execute_hand_file_with_limits(fs, tool, args,
                                                   authority ? &*authority : nullptr, std::nullopt);
}

}  // namespace local_runtime::runtime
