#include "local_gateway/satellite/brain_hand/serve/transport_run.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/json.hpp"
#include "local_gateway/satellite/brain_hand/serve/catalog.hpp"
#include "local_gateway/satellite/brain_hand/serve/envelope.hpp"
#include "local_gateway/satellite/brain_hand/serve/fail.hpp"
#include "local_gateway/satellite/brain_hand/serve/wscope.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "local_runtime/hand_files/execute.hpp"
#include "local_runtime/hand_files/hand_file_error.hpp"
#include "local_runtime/hand_files/path_check.hpp"
#include "orrery_protocol/hand/permissions.hpp"
#include "orrery_protocol/hand/tools.hpp"
#include "orrery_protocol/wire/js_domain.hpp"
#include "workspace_fs/ops.hpp"

namespace local_gateway::satellite::brain_hand::serve::transport {

namespace {

using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;
namespace hand = orrery_protocol::hand;

RunOutcome run_refused(std::string_view code, std::string_view message) {
  ExecFail failed;
  failed.kind = ExecFail::Kind::Refused;
  failed.refused = envelope::RemoteToolError::make(code, message);
  return std::unexpected(std::move(failed));
}

RunOutcome run_failed(ExecFail::Kind kind, std::string text) {
  ExecFail failed;
  failed.kind = kind;
  failed.text = std::move(text);
  return std::unexpected(std::move(failed));
}

RunOutcome from_fail(const fail::Fail& f) {
  switch (f.kind) {
    case fail::Fail::Kind::Remote: {
      ExecFail failed;
      failed.kind = ExecFail::Kind::Refused;
      failed.refused = f.remote;
      return std::unexpected(std::move(failed));
    }
    case fail::Fail::Kind::Unsupported:
      return run_failed(ExecFail::Kind::Unsupported, f.text);
    case fail::Fail::Kind::Uncertain:
      return run_failed(ExecFail::Kind::Uncertain, f.text);
    case fail::Fail::Kind::Node:
    case fail::Fail::Kind::Escaped:
      break;
  }
  return run_failed(ExecFail::Kind::Escaped, f.text);
}

// The device's own command layer is not part of this runtime: leases whose authority needs it
// (Cloud authorizations) answer as not started.
class NoCommands final : public catalog::AuthorityCommands {
public:
  std::expected<hand::Permissions, fail::Fail> device_permissions() override {
    return std::unexpected(
        fail::Fail::with_text(fail::Fail::Kind::Unsupported, "the Dezi device permission layer"));
  }
  std::shared_ptr<catalog::ExtensionRuntime> at_mcp(std::string_view) override { return nullptr; }
  std::shared_ptr<catalog::ExtensionRuntime> at_lsp(std::string_view) override { return nullptr; }
  std::optional<std::filesystem::path> config_path() override { return std::nullopt; }
  std::optional<std::string> platform_account_id() override { return std::nullopt; }
};

JsValue everything() {
  JsObject scope;
  scope.set("read", JsValue(JsArray{JsValue("**")}));
  scope.set("write", JsValue(JsArray{JsValue("**")}));
  return JsValue(std::move(scope));
}

bool truthy_member(const JsValue& object, std::string_view key) {
  const JsValue* v = object.prop(key);
  return v != nullptr && v->truthy();
}

}  // namespace

RunOutcome run_call(const RoundCtx& ctx, const JsValue& call, bool paid) {
  const JsValue* tool_value = call.prop("tool");
  const std::string tool = tool_value != nullptr && tool_value->is<std::string>()
                               ? *tool_value->get_if<std::string>()
                               : std::string();
  if (tool == "hand_batch") {
    return run_failed(ExecFail::Kind::Unsupported,
                      paid ? std::string(kBatchPaid) : fmt::format(fmt::runtime(kToolNotHere), tool));
  }
  if (tool == "list_dir" && call.prop("args") != nullptr &&
      (truthy_member(*call.prop("args"), "handStatus") ||
       truthy_member(*call.prop("args"), "handCatalog"))) {
    return run_failed(ExecFail::Kind::Unsupported, fmt::format(fmt::runtime(kToolNotHere), tool));
  }
  JsValue lease;
  if (auto loaded = brain_hand::store::load_local_lease(ctx.env.state_dir, JsValue(ctx.lease_id));
      loaded && *loaded) {
    lease = **loaded;
  }
  if (truthy_member(lease, "provenancePolicy") &&
      envelope::tool_capability(tool_value) == std::optional<std::string_view>("write")) {
    return run_failed(ExecFail::Kind::Unsupported, std::string(kProvenanceReview));
  }
  const JsValue* root_value = lease.prop("workspaceRoot");
  const std::string root = root_value != nullptr && root_value->is<std::string>()
                               ? *root_value->get_if<std::string>()
                               : std::string();
  NoCommands commands;
  catalog::AuthorityContext actx;
  actx.state_dir = ctx.env.state_dir;
  actx.lease_id = ctx.lease_id;
  actx.epoch = ctx.epoch ? *ctx.epoch : JsValue(base::js::kUndefined);
  actx.capabilities = ctx.capabilities;
  actx.workspace_root = root;
  actx.commands = &commands;
  auto authority = catalog::authority_for(actx, &call);
  if (!authority) {
    return from_fail(authority.error());
  }
  // Only the file tools run in this runtime; every other family waits for its runtime.
  if (hand::file_tool(tool) == hand::FileTool::None) {
    return run_failed(ExecFail::Kind::Unsupported, fmt::format(fmt::runtime(kToolNotHere), tool));
  }
  // The effective workspace scope.
  std::optional<JsValue> scope;
  if (catalog::has_cloud_authorization(actx)) {
    if (*authority) {
      scope = everything();
    }
  } else if (truthy_member(lease, "workspaceScope")) {
    scope = *lease.prop("workspaceScope");
  } else if (*authority) {
    scope = everything();
  }
  if (*authority && scope && !scope->is<JsObject>()) {
    return run_refused(catalog::kPermissionConfigInvalid, kScopeNotObject);
  }
  if (root.empty()) {
    return run_refused(catalog::kWorkspaceUnavailable, kNoWorkspace);
  }
  const JsValue* given = call.prop("args");
  const nlohmann::json args = given != nullptr && given->is<JsObject>()
                                  ? orrery_protocol::wire::from_js_value(*given)
                                  : nlohmann::json::object();
  // Every path the tool touches is judged against the lease's effective scope as well.
  local_runtime::hand_files::CallerHook hook;
  if (scope) {
    hook = [&scope](hand::Capability capability, std::string_view requested,
                    const std::filesystem::path&)
        -> std::expected<void, local_runtime::hand_files::HandFileError> {
      const std::string_view operation =
          capability == hand::Capability::FileWrite ? "write" : "read";
      auto access = wscope::workspace_scope_access(*scope, operation, requested);
      if (!access) {
        return std::unexpected(local_runtime::hand_files::HandFileError::make(
            wscope::kScopeOutside, kScopePathInvalid));
      }
      if (!access->allowed()) {
        return std::unexpected(local_runtime::hand_files::HandFileError::make(
            *access->refusal, fmt::format(fmt::runtime(kScopeRefused), access->path)));
      }
      return {};
    };
  }
  const workspace_fs::WorkspaceFs workspace{std::filesystem::path(root)};
  auto answer = local_runtime::hand_files::execute_hand_file_with_limits(
      workspace, tool, args, *authority ? &**authority : nullptr, std::nullopt, hook);
  if (!answer) {
    return run_refused(answer.error().code, answer.error().message);
  }
  return base::js::from_json_value(*answer);
}

}  // namespace local_gateway::satellite::brain_hand::serve::transport
