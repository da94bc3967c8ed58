#pragma once
// The client configuration document of one client home ("config.json"): its seven members,
// reading and checking it, writing it atomically, the example document of a new home, the
// authorized workspace list, the loopback rule of the management API address, and the edit
// record of the configuration route.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "local_runtime/config/json_value.hpp"
#include "local_runtime/config/servers.hpp"
#include "local_runtime/error.hpp"

namespace local_runtime::config {

inline constexpr std::string_view kDefaultListen = "127.0.0.1:0";
inline constexpr std::string_view kCannotReadFormat = "cannot read config {}: {}";
inline constexpr std::string_view kInvalidConfigFormat = "invalid config {}: {}";
inline constexpr std::string_view kSerializeFormat = "serialize config: {}";
inline constexpr std::string_view kRootRequiredMessage = "workspace_root is required";
inline constexpr std::string_view kRootAbsoluteMessage = "workspace_root must be an absolute path";
inline constexpr std::string_view kWorkspaceAbsoluteFormat =
    "workspaces entry {} must be an absolute path";
inline constexpr std::string_view kListenFormMessage = "listen must be a host:port bind address";
inline constexpr std::string_view kListenNotLoopbackFormat =
    "listen {} is not a loopback address; the local management API only binds 127.0.0.1 or ::1";
inline constexpr std::string_view kConnectionIdRequiredFormat =
    "invalid AI configuration: connections[{}].id is required";
inline constexpr std::string_view kNotUtf8Reason = "stream did not contain valid UTF-8";

// A parsed socket address of the management API.
struct ListenAddress {
  std::string ip;  // canonical address text, without brackets
  std::uint16_t port = 0;
  bool ipv6 = false;
  // The canonical socket-address form: "a.b.c.d:port" or "[v6]:port".
  [[nodiscard]] std::string to_string() const;
};

// The configuration document. A plain value: copies are deep; confined to its holder.
struct ClientConfig {
  std::filesystem::path workspace_root;              // required, non-empty, absolute
  std::string listen = std::string(kDefaultListen);  // kept as written; see loopback_listen
  std::optional<JsonValue> ai;                       // uninterpreted; read where it is used
  std::optional<JsonValue> cloud;                    // uninterpreted; read where it is used
  std::vector<std::filesystem::path> workspaces;
  std::map<std::string, McpServerConfig> mcp_servers;
  std::map<std::string, LspServerConfig> lsp_servers;

  // Reads, parses and validates the document at `path`. Errors (code config): "cannot read
  // config {path}: {reason}", "invalid config {path}: {reason}", or a refusal of validate.
  // Blocks on the file system; changes nothing.
  [[nodiscard]] static std::expected<ClientConfig, RuntimeError> load(
      const std::filesystem::path& path);
  // Parses a document text; `path` names the document in "invalid config" errors. Does not
  // validate.
  [[nodiscard]] static std::expected<ClientConfig, RuntimeError> parse(
      std::string_view text, const std::filesystem::path& path);
  // Checks the form (root present and absolute, listen on loopback, workspaces absolute) and
  // returns the document unchanged. Does not touch the file system.
  [[nodiscard]] static std::expected<ClientConfig, RuntimeError> validate(ClientConfig config);
  // The document of a new home: the root, the default listen address and nothing else.
  [[nodiscard]] static ClientConfig example(std::filesystem::path workspace_root);

  // Replaces the file at `path` atomically (parent folders created, temporary sibling with mode
  // 0600, flushed to disk, renamed over the path). Errors: config "serialize config: ..." when
  // the document cannot be rendered (nothing written); io with the system's text (the old file
  // stays). Does not validate.
  [[nodiscard]] std::expected<void, RuntimeError> write(const std::filesystem::path& path) const;
  // The document as written: indented by two spaces, seven members in order, final line break.
  [[nodiscard]] std::expected<std::string, RuntimeError> render() const;
  // The document as a JSON value with its members in document order.
  [[nodiscard]] std::expected<nlohmann::ordered_json, RuntimeError> to_json() const;

  // The root first, then the workspaces, each canonicalised where possible, without
  // duplicates. Blocks on the file system.
  [[nodiscard]] std::vector<std::filesystem::path> authorized_workspaces() const;
  friend bool operator==(const ClientConfig&, const ClientConfig&) = default;
};

// The edit of the configuration route: absent members stay as they are.
struct ConfigPatch {
  std::optional<std::filesystem::path> workspace_root;
  std::optional<std::string> listen;
  std::optional<std::vector<std::filesystem::path>> workspaces;

  // Reads the edit from a request body; errors are the reader's texts ("struct ConfigPatch").
  [[nodiscard]] static std::expected<ConfigPatch, std::string> read(const nlohmann::json& value);
  // `config` with the present members replaced. Does not validate.
  [[nodiscard]] ClientConfig apply_to(ClientConfig config) const;
};

// "127.0.0.1:0": loopback, port chosen at bind time.
[[nodiscard]] std::string default_listen();
// Trims `text` and parses it as a loopback socket address (127.0.0.0/8 or ::1 with a port).
// Errors (config): kListenFormMessage, or the not-a-loopback message naming the address.
[[nodiscard]] std::expected<ListenAddress, RuntimeError> loopback_listen(std::string_view text);
// The trimmed text of a string member that is not blank; absent otherwise.
[[nodiscard]] std::optional<std::string> optional_string(const nlohmann::json& object,
                                                         std::string_view name);
// The trimmed, non-empty "id" of the AI connection at `index`, else the config error
// "invalid AI configuration: connections[{index}].id is required".
[[nodiscard]] std::expected<std::string, RuntimeError> required_string(
    const nlohmann::json& connection, std::size_t index);

}  // namespace local_runtime::config
