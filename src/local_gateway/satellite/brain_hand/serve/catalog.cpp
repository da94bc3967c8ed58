#include "local_gateway/satellite/brain_hand/serve/catalog.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/js/json.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "orrery_protocol/hand/authorization.hpp"
#include "orrery_protocol/hand/record_reader.hpp"
#include "orrery_protocol/hand/relay.hpp"
#include "orrery_protocol/wire/envelope.hpp"
#include "orrery_protocol/wire/error.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace local_gateway::satellite::brain_hand::serve::catalog {
namespace {

namespace hand = orrery_protocol::hand;
using base::js::JsObject;
using base::js::JsValue;
using fail::Fail;
using Json = nlohmann::json;

// How a row of the Dezi tool table is offered to a Derod over a lease.
enum class Offer { Always, WithAuthority, WithLsp, WithMcp, Never };

constexpr std::array<std::string_view, 11> kAlwaysOffered = {
    "list_dir",        "read_file",      "stat_path",    "write_file",
    "read_image",      "replace_text",   "search_files", "resource_get",
    "resource_search", "agent_sessions", "hand_batch"};
constexpr std::array<std::string_view, 7> kNeverOffered = {
    "brbase_fetch", "list_files",  "read_project_rules", "run_command",
    "read_command", "write_stdin", "stop_command"};
constexpr std::array<std::string_view, 3> kProcessTools = {"exec", "exec_control", "app_manage"};
constexpr std::array<std::string_view, 5> kHttpTools = {"http_request", "http_upload",
                                                        "http_download", "http_sse", "websocket"};
constexpr std::string_view kCodeQuery = "code_query";
constexpr std::string_view kExternalMcp = "external_mcp";
constexpr std::string_view kReadPdf = "read_pdf";
constexpr std::string_view kFileWatch = "file_watch";

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

Offer offer_of(const hand::HandToolSpec& row) {
  const std::string_view name = row.name;
  if (listed(kNeverOffered, name)) {
    return Offer::Never;
  }
  if (listed(kAlwaysOffered, name)) {
    return Offer::Always;
  }
  if (name == kCodeQuery) {
    return Offer::WithLsp;
  }
  if (name == kExternalMcp) {
    return Offer::WithMcp;
  }
  const bool file_operation =
      row.file_tool != hand::FileTool::StatPath && row.file_tool != hand::FileTool::SearchFiles &&
      row.file_tool != hand::FileTool::ReadImage && row.file_tool != hand::FileTool::None;
  if (listed(kProcessTools, name) || name == kReadPdf || name == kFileWatch ||
      hand::is_desktop(name) || hand::is_browser(name) || listed(kHttpTools, name) ||
      file_operation) {
    return Offer::WithAuthority;
  }
  // A row no rule names is not offered.
  return Offer::Never;
}

Fail from_permission(const hand::PermissionError& error) {
  return Fail::remote_error(error.code_text(), error.message);
}

// Writes `value` as plain JSON and decodes it with the record codec; the decoder's text on
// failure.
hand::ReadResult<Json> reencode(const JsValue& value) {
  auto tree = workflow_protocol::codec::read_json_text(base::js::stringify(value));
  if (!tree) {
    return std::unexpected(hand::ReadError{tree.error().text()});
  }
  return std::move(*tree);
}

std::expected<JsValue, Fail> load_active_record(const AuthorityContext& ctx) {
  auto loaded = store::load_local_lease(ctx.state_dir, JsValue(ctx.lease_id));
  if (!loaded) {
    return std::unexpected(Fail::with_text(
        Fail::Kind::Node, std::string(kLocalLeasePrefix) + loaded.error().diagnostic()));
  }
  if (!loaded->has_value()) {
    return std::unexpected(Fail::remote_error(kLeaseUnknown, kLeaseUnknownMessage));
  }
  JsValue record = std::move(**loaded);
  const JsValue* status = record.prop(kStatusKey);
  const JsValue* epoch = record.prop(orrery_protocol::wire::keys::kEpoch);
  const bool active = status != nullptr && status->get_if<std::string>() != nullptr &&
                      *status->get_if<std::string>() == kActiveStatus;
  if (!store::serves_hand(record) || !active || epoch == nullptr || !epoch->eq(ctx.epoch)) {
    return std::unexpected(Fail::remote_error(kLeaseRevoked, kLeaseRevokedMessage));
  }
  return record;
}

std::expected<MaybeAuthority, Fail> authority_of_record(const AuthorityContext& ctx,
                                                        const JsValue& record,
                                                        const Json* task) {
  const JsObject* object = record.get_if<JsObject>();
  if (const JsValue* authorization = object->get(kAuthorizationKey); authorization != nullptr) {
    auto binding = reencode(*authorization);
    if (!binding) {
      return std::unexpected(Fail::remote_error(orrery_protocol::wire::codes::kAuthorizationInvalid,
                                                binding.error().message));
    }
    auto device = ctx.commands->device_permissions();
    if (!device) {
      return std::unexpected(std::move(device.error()));
    }
    auto authority = hand::cloud_authority(std::move(*device), *binding, task);
    if (!authority) {
      return std::unexpected(from_permission(authority.error()));
    }
    return MaybeAuthority(std::move(*authority));
  }
  auto task_set = hand::task_permissions(task);
  if (!task_set) {
    return std::unexpected(from_permission(task_set.error()));
  }
  const JsValue* configured = record.prop(kHandPermissionsKey);
  if (configured == nullptr) {
    if (!task_set->has_value()) {
      return MaybeAuthority();
    }
    return std::unexpected(denied());
  }
  auto permissions = hand::read_hand_permissions_text(base::js::stringify(*configured));
  if (!permissions) {
    return std::unexpected(
        Fail::remote_error(kPermissionConfigInvalid, permissions.error().message));
  }
  // The lease's own configuration: its device layer and the layer of calls naming no binding.
  hand::Authority authority = permissions->authority(std::nullopt);
  authority.task = std::move(*task_set);
  return MaybeAuthority(std::move(authority));
}

}  // namespace

std::expected<MaybeAuthority, Fail> configured_authority_for(const AuthorityContext& ctx,
                                                             const JsValue* envelope) {
  auto record = load_active_record(ctx);
  if (!record) {
    return std::unexpected(std::move(record.error()));
  }
  std::optional<Json> task;
  if (const JsValue* given = envelope != nullptr
                                 ? envelope->prop(orrery_protocol::wire::keys::kTaskPermissions)
                                 : nullptr;
      given != nullptr) {
    auto decoded = reencode(*given);
    if (!decoded) {
      return std::unexpected(Fail::remote_error(orrery_protocol::wire::codes::kAuthorizationInvalid,
                                                decoded.error().message));
    }
    task = std::move(*decoded);
  }
  return authority_of_record(ctx, *record, task ? &*task : nullptr);
}

std::expected<MaybeAuthority, Fail> authority_for(const AuthorityContext& ctx,
                                                  const JsValue* envelope) {
  auto authority = configured_authority_for(ctx, envelope);
  if (!authority) {
    return authority;
  }
  if (authority->has_value() && ctx.approvals != nullptr) {
    const auto approved = ctx.approvals->approved(ctx.lease_id);
    if (!approved.empty()) {
      (*authority)->approve(approved);
    }
  }
  return authority;
}

bool has_cloud_authorization(const AuthorityContext& ctx) {
  auto loaded = store::load_local_lease(ctx.state_dir, JsValue(ctx.lease_id));
  if (!loaded || !loaded->has_value()) {
    return false;
  }
  const JsObject* object = (*loaded)->get_if<JsObject>();
  return object != nullptr && object->get(kAuthorizationKey) != nullptr;
}

std::expected<JsValue, Fail> discover_with(const AuthorityContext& ctx, MaybeAuthority authority) {
  std::shared_ptr<ExtensionRuntime> mcp;
  std::shared_ptr<ExtensionRuntime> lsp;
  if (authority && ctx.commands != nullptr) {
    const hand::Capability extension[] = {hand::Capability::Extension};
    if (authority->visibility(extension) != hand::Policy::Deny) {
      mcp = ctx.commands->at_mcp(ctx.workspace_root);
      lsp = ctx.commands->at_lsp(ctx.workspace_root);
    }
  }
  const auto has = [&ctx](std::string_view word) {
    return std::find(ctx.capabilities.begin(), ctx.capabilities.end(), word) !=
           ctx.capabilities.end();
  };
  const bool cloud = has_cloud_authorization(ctx);
  hand::Catalog catalog;
  for (const hand::HandToolSpec& row : hand::hand_tool_table()) {
    const Offer offer = offer_of(row);
    const bool offered =
        offer == Offer::Always || (offer == Offer::WithAuthority && authority.has_value()) ||
        (offer == Offer::WithLsp && lsp != nullptr) || (offer == Offer::WithMcp && mcp != nullptr);
    const bool capable = has(hand::kFamilyWrite) || has(row.family) || cloud;
    if (!offered || !capable) {
      continue;
    }
    hand::ToolDefinition definition = hand::relay::native_relay_definition(row);
    if (offer == Offer::WithLsp && !lsp->project(definition)) {
      continue;
    }
    if (offer == Offer::WithMcp && !mcp->project(definition)) {
      continue;
    }
    catalog.tools.push_back(std::move(definition));
  }
  if (authority) {
    // Narrowing stores each tool's visibility as its policy and drops the hidden (deny) ones.
    catalog.retain_authorized(*authority);
  }
  auto value = base::js::parse(hand::to_json_text(catalog));
  if (!value) {
    return std::unexpected(Fail::with_text(Fail::Kind::Node, value.error().message));
  }
  return std::move(*value);
}

std::expected<bool, Fail> authorize_process(std::string_view workspace_root,
                                            const JsValue& request,
                                            const hand::Authority* authority) {
  if (authority == nullptr) {
    return false;
  }
  const JsValue* tool = request.prop(orrery_protocol::wire::keys::kTool);
  const std::string name =
      tool != nullptr && tool->get_if<std::string>() != nullptr ? *tool->get_if<std::string>() : "";
  const JsValue* given = request.prop(orrery_protocol::wire::keys::kArgs);
  auto args = reencode(given != nullptr ? *given : JsValue(JsObject{}));
  if (!args) {
    return std::unexpected(
        Fail::remote_error(orrery_protocol::wire::codes::kArgsInvalid, args.error().message));
  }
  auto authorized = authority->authorize(name, std::filesystem::path(workspace_root), *args);
  if (!authorized) {
    return std::unexpected(from_permission(authorized.error()));
  }
  return true;
}

Fail denied() {
  return Fail::remote_error(kSchemaUnsupported, kSchemaUnsupportedMessage);
}

}  // namespace local_gateway::satellite::brain_hand::serve::catalog
