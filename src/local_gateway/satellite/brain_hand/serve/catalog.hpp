#pragma once
// Under which authority a served call runs: the authority of a lease from its local record and
// the call envelope, with the owner's approvals, whether the lease carries a Cloud
// authorization, the tool catalog shown to the Derod over the lease, and the check of a process
// request. The permission model itself is orrery_protocol::hand's.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/js/value.hpp"
#include "local_gateway/satellite/brain_hand/serve/fail.hpp"
#include "orrery_protocol/hand/permissions.hpp"
#include "orrery_protocol/hand/tools.hpp"

namespace local_gateway::satellite::brain_hand::serve::catalog {

inline constexpr std::string_view kLeaseUnknown = "lease_unknown";
inline constexpr std::string_view kLeaseUnknownMessage = "local Dezi lease is missing";
inline constexpr std::string_view kLeaseRevoked = "lease_revoked";
inline constexpr std::string_view kLeaseRevokedMessage =
    "local Dezi binding is no longer active at this epoch";
inline constexpr std::string_view kPermissionConfigInvalid = "permission_config_invalid";
inline constexpr std::string_view kSchemaUnsupported = "authorization_schema_unsupported";
inline constexpr std::string_view kSchemaUnsupportedMessage =
    "legacy Dezi has no capability authority for taskPermissions";
inline constexpr std::string_view kLocalLeasePrefix = "local Dezi lease: ";
// Lease record members read here.
inline constexpr std::string_view kStatusKey = "status";
inline constexpr std::string_view kActiveStatus = "active";
inline constexpr std::string_view kAuthorizationKey = "authorization";
inline constexpr std::string_view kHandPermissionsKey = "handPermissions";

// A runtime of MCP or language servers, as the catalog uses it.
class ExtensionRuntime {
public:
  virtual ~ExtensionRuntime() = default;
  // Puts the runtime's servers into `definition`; false when there is nothing to offer.
  // Blocks on the runtime's own lock only.
  [[nodiscard]] virtual bool project(orrery_protocol::hand::ToolDefinition& definition) = 0;
};

// The command layer of the Dezi tools, as far as authority needs it. Implementations are
// thread-safe; calls may block briefly on the registry's lock.
class AuthorityCommands {
public:
  virtual ~AuthorityCommands() = default;
  // The device's own permission layer, or the failure the caller passes on.
  [[nodiscard]] virtual std::expected<orrery_protocol::hand::Permissions, fail::Fail>
  device_permissions() = 0;
  // The lease's MCP and language-server runtimes for `root`; null when one cannot be had.
  [[nodiscard]] virtual std::shared_ptr<ExtensionRuntime> at_mcp(std::string_view root) = 0;
  [[nodiscard]] virtual std::shared_ptr<ExtensionRuntime> at_lsp(std::string_view root) = 0;
  // The path of the Dezi configuration file, copied under the registry's lock; none when unset.
  [[nodiscard]] virtual std::optional<std::filesystem::path> config_path() = 0;
  // The account signed in on this Dezi; none when unknown.
  [[nodiscard]] virtual std::optional<std::string> platform_account_id() = 0;
};

// The owner's recorded approvals: the capabilities the owner has allowed for a lease.
class OwnerApprovals {
public:
  virtual ~OwnerApprovals() = default;
  // Thread-safe; never blocks on more than one map lookup.
  [[nodiscard]] virtual std::vector<orrery_protocol::hand::Capability> approved(
      std::string_view lease_id) const = 0;
};

// What the authority code reads of a serve round. Borrows `commands` and `approvals`, which
// outlive the round.
struct AuthorityContext {
  std::filesystem::path state_dir;
  std::string lease_id;
  base::js::JsValue epoch;                // the round's epoch
  std::vector<std::string> capabilities;  // the lease's capability words ("read", "write")
  std::string workspace_root;
  AuthorityCommands* commands = nullptr;      // never null when an authority is configured
  const OwnerApprovals* approvals = nullptr;  // null: no approvals recorded
};

using MaybeAuthority = std::optional<orrery_protocol::hand::Authority>;

// The lease's configured authority for a call (`envelope` may be null), or none for a legacy
// lease without any permission configuration. Reads the lease record; changes nothing.
[[nodiscard]] std::expected<MaybeAuthority, fail::Fail> configured_authority_for(
    const AuthorityContext& ctx, const base::js::JsValue* envelope);

// The configured authority with the owner's approvals for the lease applied.
[[nodiscard]] std::expected<MaybeAuthority, fail::Fail> authority_for(
    const AuthorityContext& ctx, const base::js::JsValue* envelope);

// True when the local lease record loads and has an own `authorization` member (any value).
[[nodiscard]] bool has_cloud_authorization(const AuthorityContext& ctx);

// The tool catalog of the lease as a value, narrowed to what `authority` authorizes.
[[nodiscard]] std::expected<base::js::JsValue, fail::Fail> discover_with(
    const AuthorityContext& ctx, MaybeAuthority authority);

// True when `authority` authorizes the process request's inner tool and arguments, false
// without an authority (nothing is read then).
[[nodiscard]] std::expected<bool, fail::Fail> authorize_process(
    std::string_view workspace_root,
    const base::js::JsValue& request,
    const orrery_protocol::hand::Authority* authority);

inline constexpr std::string_view kWorkspaceUnavailable = "workspace_unavailable";
inline constexpr std::string_view kAccountIdKey = "accountId";
inline constexpr std::string_view kCloudHandPermissionsPointer = "/cloud/handPermissions";
inline constexpr std::string_view kWholeTree = "**";

// What the call's execution knows of the lease when the lease brought no authority.
struct OwnerLease {
  const base::js::JsValue* workspace_scope = nullptr;  // the lease's scope; null when none
  bool scope_is_workspace_root = false;  // the serve configuration's whole-root rule on it
  bool owner_enabled = false;            // the owner's command execution is on
};

// An authority the Dezi built from its owner's configuration.
struct OwnerAuthority {
  orrery_protocol::hand::Authority authority;
  bool full_access = false;
};

// For a lease without authority: the authority its owner's configuration gives it (device-owner
// permissions for the owner's own Derod, the owner's terminal permissions for any other, each
// widened or replaced by the configured grants), none when a precondition fails, or a refusal
// (workspace_unavailable, permission_config_invalid). Reads the configuration file afresh.
[[nodiscard]] std::expected<std::optional<OwnerAuthority>, envelope::RemoteToolError>
owner_configured_authority(const AuthorityContext& ctx, const OwnerLease& lease);

// The refusal of task permissions on a lease without any authority.
[[nodiscard]] fail::Fail denied();

}  // namespace local_gateway::satellite::brain_hand::serve::catalog
