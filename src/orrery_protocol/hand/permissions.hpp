#pragma once
// The vocabulary of Dezi permissions: capabilities, policies, resources, grants, permission sets,
// the layered Authority a tool call is judged against, a Dezi's configured HandPermissions, the
// parsed origin of a network target and the error every permission check returns.
// All records are plain values; every operation is pure and may run on any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orrery_protocol/hand/record_reader.hpp"

namespace orrery_protocol::hand {

// What a tool call needs; the numeric value is the capability's stable code.
enum class Capability : std::uint8_t {
  FileRead = 0,
  FileWrite = 1,
  ProcessExecute = 2,
  ProcessManage = 3,
  BrowserObserve = 4,
  BrowserOperate = 5,
  DesktopObserve = 6,
  DesktopOperate = 7,
  Network = 8,
  Extension = 9,
};
inline constexpr std::array<std::string_view, 10> kCapabilityNames = {
    "file_read",       "file_write",      "process_execute", "process_manage", "browser_observe",
    "browser_operate", "desktop_observe", "desktop_operate", "network",        "extension"};

// A grant's verdict; strictness grows in declaration order (deny is the strictest).
enum class Policy : std::uint8_t { Allow = 0, Ask = 1, Deny = 2 };
inline constexpr std::array<std::string_view, 3> kPolicyNames = {"allow", "ask", "deny"};

enum class ExtensionKind : std::uint8_t { Mcp = 0, Lsp = 1, FixedAction = 2 };
inline constexpr std::array<std::string_view, 3> kExtensionKindNames = {"mcp", "lsp",
                                                                        "fixed_action"};

// Only meaningful on process_execute grants.
enum class ExecutionScope : std::uint8_t { FullTerminal = 0, Restricted = 1 };
inline constexpr std::array<std::string_view, 2> kExecutionScopeNames = {"full_terminal",
                                                                         "restricted"};

// Server word of fixed-action extension entries.
inline constexpr std::string_view kFixedActionServer = "orrery.fixed-action";
// Wildcard of servers, browsers, tools and resources.
inline constexpr std::string_view kWildcard = "*";

// The JSON name of an enumeration value ("file_read", "allow", "mcp", "full_terminal").
[[nodiscard]] std::string_view name_of(Capability capability);
[[nodiscard]] std::string_view name_of(Policy policy);
[[nodiscard]] std::string_view name_of(ExtensionKind kind);
[[nodiscard]] std::string_view name_of(ExecutionScope scope);
// The stricter of two policies.
[[nodiscard]] Policy strictest(Policy a, Policy b);

// Stable codes of permission errors.
enum class PermissionErrorCode : std::uint8_t {
  ArgsInvalid,
  PathEscape,
  PathUnavailable,
  AuthorizationRequired,
  PermissionDenied,
  ExecutionScopeUnavailable,
  BrowserResourceRequired,
  DesktopResourceRequired,
  NetworkResourceRequired,
  ExtensionResourceRequired,
  AuthorizationInvalid,
  AuthorizationSchemaUnsupported,
  PermissionConfigInvalid,  // the configured permissions could not be read
};

// The stable code text of a permission error ("permission_denied", ...).
[[nodiscard]] std::string_view permission_error_code_text(PermissionErrorCode code);

// The refusal of every permission check: a stable code and a message. Callers turn it into their
// own error keeping both.
struct PermissionError {
  PermissionErrorCode code = PermissionErrorCode::PermissionDenied;
  std::string message;

  [[nodiscard]] std::string_view code_text() const { return permission_error_code_text(code); }
  friend bool operator==(const PermissionError&, const PermissionError&) = default;
};

// Builds a permission error.
[[nodiscard]] PermissionError make_permission_error(PermissionErrorCode code, std::string message);

// Messages of NetworkOrigin::parse beyond the URL parser's own texts.
inline constexpr std::string_view kOriginSchemeMessage =
    "use an HTTP(S)/WS(S) URL without userinfo; credentials belong in explicit headers";
inline constexpr std::string_view kOriginHostMessage = "URL host is required";

// A browser a grant or a request names; written as an object tagged by "kind".
struct BrowserResource {
  enum class Kind : std::uint8_t { Endpoint, Owned, Extension, Any };
  Kind kind = Kind::Any;
  std::string endpoint;        // Endpoint: DevTools endpoint address
  std::string executable;      // Owned: the program the Dezi launches
  std::string profile_parent;  // Owned: directory its profiles must lie under
  std::string browser;         // Extension: browser reached through the extension, "*" any

  // Whether the granted resource includes the requested one (owned browsers resolve their paths
  // through the file system).
  [[nodiscard]] static bool includes(const BrowserResource& granted,
                                     const BrowserResource& requested);
  friend bool operator==(const BrowserResource&, const BrowserResource&) = default;
};

// A desktop target a grant names.
struct DesktopResource {
  enum class Kind : std::uint8_t { Desktop, Application, Process, Window };
  Kind kind = Kind::Desktop;
  std::string bundle_id;        // Application
  std::int32_t process_id = 0;  // Process, Window
  std::uint32_t window_id = 0;  // Window
  friend bool operator==(const DesktopResource&, const DesktopResource&) = default;
};

// The scheme, host and port of an HTTP or WebSocket target; only made by parse.
struct NetworkOrigin {
  std::string scheme;  // http, https, ws or wss
  std::string host;    // serialised by the URL parser
  std::uint16_t port = 0;

  // Parses an absolute URL; fails with args_invalid (the parser's fault text, the scheme and
  // userinfo message, or "URL host is required"). Path, query and fragment are ignored.
  [[nodiscard]] static std::expected<NetworkOrigin, PermissionError> parse(std::string_view url);
  friend bool operator==(const NetworkOrigin&, const NetworkOrigin&) = default;
};

// An origin a network grant names.
struct NetworkResource {
  enum class Kind : std::uint8_t { Any, Origin };
  Kind kind = Kind::Any;
  std::string origin;  // Origin: a bare origin URL

  // Whether the granted resource includes the requested origin.
  [[nodiscard]] static bool includes(const NetworkResource& granted, const NetworkOrigin& origin);
  friend bool operator==(const NetworkResource&, const NetworkResource&) = default;
};

// A configured extension server (MCP, language server) or the fixed actions.
struct ExtensionResource {
  std::string server;
  ExtensionKind kind = ExtensionKind::Mcp;
  std::vector<std::string> tools;
  std::vector<std::string> resources;
  friend bool operator==(const ExtensionResource&, const ExtensionResource&) = default;
};

// For one capability, the requests covered by the grant's resources get its policy.
struct Grant {
  Capability capability = Capability::FileRead;
  Policy policy = Policy::Deny;
  std::vector<std::string> roots;  // stored as written; resolved when evaluated
  std::optional<ExecutionScope> execution;
  std::vector<BrowserResource> browsers;
  std::vector<DesktopResource> desktops;
  std::vector<NetworkResource> networks;
  std::vector<ExtensionResource> extensions;
  friend bool operator==(const Grant&, const Grant&) = default;
};

// A desktop request: what the executing component resolved.
struct DesktopTarget {
  std::optional<std::string> bundle_id;
  std::optional<std::int32_t> process_id;
  std::optional<std::uint32_t> window_id;
};

// One permission layer: grants in written order.
struct Permissions {
  std::vector<Grant> grants;

  // This layer's policy for a capability and an optional resolved path (roots resolved afresh
  // on every call through the file system).
  [[nodiscard]] Policy policy(Capability capability,
                              const std::optional<std::filesystem::path>& path) const;
  // This layer's part of the visibility of a capability (whether a tool needing it is offered).
  [[nodiscard]] Policy visible_policy(Capability capability) const;

  // The device owner's terminal: file read/write under `root`, full-terminal execution, process
  // management, any network, the whole desktop.
  [[nodiscard]] static Permissions owner_terminal(std::string root);
  // owner_terminal plus every browser and every MCP and language server.
  [[nodiscard]] static Permissions device_owner(std::string root);
  // owner_terminal widened to the whole file system.
  [[nodiscard]] static Permissions owner_full_access(std::string root);
  // The same permissions with the roots of every file grant replaced by filesystem_roots().
  [[nodiscard]] static Permissions on_whole_filesystem(Permissions permissions);
  friend bool operator==(const Permissions&, const Permissions&) = default;
};

// The file-system roots ("/").
[[nodiscard]] std::vector<std::string> filesystem_roots();

// The layers one call is judged against: every present layer must allow a request.
struct Authority {
  Permissions device;
  Permissions binding;
  std::optional<Permissions> task;

  // The gate for file and process tools: refuses browser, desktop, HTTP and extension tools
  // (their executing component judges them), then judges each required capability. Reads the
  // file system; changes nothing.
  [[nodiscard]] std::expected<void, PermissionError> authorize(std::string_view tool,
                                                               const std::filesystem::path& root,
                                                               const nlohmann::json& args) const;
  // Resolves `requested` against `root` and judges it for `capability`; returns the resolved
  // path for the operation.
  [[nodiscard]] std::expected<std::filesystem::path, PermissionError> authorize_file_resource(
      Capability capability,
      const std::filesystem::path& root,
      std::string_view requested,
      bool follow_final) const;
  // Turns every ask grant of the listed capabilities into allow, in every layer.
  void approve(std::span<const Capability> capabilities);

  // Judges an actual browser, desktop, network or MCP resource just before the tool acts.
  [[nodiscard]] std::expected<void, PermissionError> authorize_browser(
      Capability capability, const BrowserResource& requested) const;
  [[nodiscard]] std::expected<void, PermissionError> authorize_desktop(
      Capability capability, const DesktopTarget& target) const;
  [[nodiscard]] std::expected<void, PermissionError> authorize_network(
      const NetworkOrigin& origin) const;
  [[nodiscard]] std::expected<void, PermissionError> authorize_extension(
      std::string_view server, bool is_resource, std::optional<std::string_view> name) const;
  // Policies of MCP and language-server items and of fixed actions; callers word refusals.
  [[nodiscard]] Policy extension_policy(std::string_view server,
                                        bool is_resource,
                                        std::optional<std::string_view> name) const;
  [[nodiscard]] Policy lsp_policy(std::string_view server,
                                  std::optional<std::string_view> operation) const;
  [[nodiscard]] Policy fixed_action_policy(std::string_view name) const;
  // The policy under which a tool needing `capabilities` is offered (allow for none).
  [[nodiscard]] Policy visibility(std::span<const Capability> capabilities) const;
  friend bool operator==(const Authority&, const Authority&) = default;
};

// What a Dezi keeps in its configuration ("handPermissions").
struct HandPermissions {
  Permissions device;
  Permissions local;  // the binding layer of calls that name no binding
  std::map<std::string, Permissions> bindings;
  std::optional<bool> owner_full_access;

  // The Authority of a call through `binding` (no grants when unknown), or through the local
  // layer when none is named. No task layer.
  [[nodiscard]] Authority authority(std::optional<std::string_view> binding) const;
  friend bool operator==(const HandPermissions&, const HandPermissions&) = default;
};

// Reading records from JSON values and texts. Unknown, repeated and missing keys, wrong types
// and unknown names are refused with the reader's text; no partial record results.
[[nodiscard]] ReadResult<BrowserResource> read_browser_resource(const nlohmann::json& value);
[[nodiscard]] ReadResult<DesktopResource> read_desktop_resource(const nlohmann::json& value);
[[nodiscard]] ReadResult<NetworkResource> read_network_resource(const nlohmann::json& value);
[[nodiscard]] ReadResult<ExtensionResource> read_extension_resource(const nlohmann::json& value);
[[nodiscard]] ReadResult<Grant> read_grant(const nlohmann::json& value);
[[nodiscard]] ReadResult<Permissions> read_permissions(const nlohmann::json& value);
[[nodiscard]] ReadResult<Authority> read_authority(const nlohmann::json& value);
[[nodiscard]] ReadResult<HandPermissions> read_hand_permissions(const nlohmann::json& value);
[[nodiscard]] ReadResult<Grant> read_grant_text(std::string_view text);
[[nodiscard]] ReadResult<Permissions> read_permissions_text(std::string_view text);
[[nodiscard]] ReadResult<Authority> read_authority_text(std::string_view text);
[[nodiscard]] ReadResult<HandPermissions> read_hand_permissions_text(std::string_view text);
// Enumeration readers (a name, or a one-key map {name: null}).
[[nodiscard]] ReadResult<Capability> read_capability(const nlohmann::json& value);
[[nodiscard]] ReadResult<Policy> read_policy(const nlohmann::json& value);

// Writing records as JSON text, keys in declared field order.
[[nodiscard]] std::string to_json_text(const Grant& grant);
[[nodiscard]] std::string to_json_text(const Permissions& permissions);
[[nodiscard]] std::string to_json_text(const Authority& authority);
[[nodiscard]] std::string to_json_text(const HandPermissions& permissions);
[[nodiscard]] std::string to_json_text(const ExtensionResource& resource);
// Converting records into generic JSON values (keys in byte order) for larger documents.
[[nodiscard]] nlohmann::json to_json_value(const Grant& grant);
[[nodiscard]] nlohmann::json to_json_value(const Permissions& permissions);
[[nodiscard]] nlohmann::json to_json_value(const Authority& authority);
[[nodiscard]] nlohmann::json to_json_value(const HandPermissions& permissions);

}  // namespace orrery_protocol::hand
