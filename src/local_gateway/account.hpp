#pragma once
// The Worker account values a Worker Home's "config.json" resolves to (Cloud origin, device
// session, device, tenant and node ids, the Enable bootstrap binding, audit settings, device
// label), resolved and worded exactly as the upstream gateway service does. Stateless.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/js/value.hpp"

namespace local_gateway::account {

// Files of a Worker Home.
inline constexpr std::string_view kConfigFile = "config.json";
inline constexpr std::string_view kSigningFolder = "device-signing";
inline constexpr std::string_view kBindingFile = "enable-bootstrap-binding.json";

// Worker node ids: this prefix and one or more ASCII lowercase letters or digits.
inline constexpr std::string_view kNodeIdPrefix = "wn_";
// The prefix the Cloud issues Worker service credentials with.
inline constexpr std::string_view kWorkerServiceTokenPrefix = "orws_";

// Environment variables read by the resolution.
inline constexpr std::string_view kMirrorIntervalVariable = "ORRERY_MIRROR_INTERVAL_MS";
inline constexpr std::string_view kAuditCaptureVariable = "ORRERY_SESSION_AUDIT_CAPTURE";

// Texts of the resolution.
inline constexpr std::string_view kNotJson = ": not JSON";
inline constexpr std::string_view kNullConfig = "Cannot read properties of null (reading 'repos')";
inline constexpr std::string_view kPathNotString =
    "The \"path\" argument must be of type string";
inline constexpr std::string_view kLocalNodeId = "local";
inline constexpr std::string_view kDefaultAuditCapture = "metadata";
inline constexpr double kDefaultAuditIntervalMs = 60000;

// An environment snapshot: (name, value) pairs; a value that is the empty text counts as unset.
using EnvSnapshot = std::vector<std::pair<std::string, std::string>>;

// This process's environment now, in the order the environment lists it.
[[nodiscard]] EnvSnapshot process_env();

// Reads the host name for the device label; nothing when there is none.
using HostNameReader = std::function<std::optional<std::string>()>;

// A usable Enable bootstrap binding: a Worker node id and a Worker service credential.
struct Binding {
  std::string worker_resource_id;
  std::string worker_service_token;

  bool operator==(const Binding&) const = default;
};

// Whether `text` is a Worker node id ("wn_" and one or more of a-z, 0-9). Pure.
[[nodiscard]] bool is_node_id(std::string_view text);

// Whether `text` has the form of a Worker service credential (the prefix, at least 5 bytes).
[[nodiscard]] bool is_worker_service_token(std::string_view text);

// Reads and parses "<home>/config.json" (UTF-8 with replacement, V8's JSON grammar). Errors:
// "<file>: <system description>" when it cannot be read, "<file>: not JSON" for a syntax error,
// "<file>: <reason>" for a value this program cannot hold exactly. Blocks on file I/O.
[[nodiscard]] std::expected<base::js::JsValue, std::string> read_worker_config(
    const std::filesystem::path& home);

// Whether the home's configuration holds a saved device binding version (a safe positive
// integer in "deviceBindingVersion"); every failure gives false. Blocks on file I/O.
[[nodiscard]] bool load_saved_binding_version(const std::filesystem::path& home);

// The Worker node id for Vuzed-Avov work: the top-level "nodeId" when every identity's node id
// agrees with it, else the one identity node id when there is exactly one; else nothing. Pure.
[[nodiscard]] std::optional<std::string> resolve_brain_hand_node_id(
    const base::js::JsValue& config);

// This client's Worker node id: decided by the first identity when that is JS-truthy, else the
// top-level "nodeId"; nothing unless the deciding value has the node id form. Pure.
[[nodiscard]] std::optional<std::string> resolve_orrery_client_node_id(
    const base::js::JsValue& config);

// The home's usable Enable bootstrap binding, nothing when the home is not an absolute path or
// the file is missing, not a private regular file, malformed or not usable; the error
// "<file>: <system description>" only when the file cannot be looked at. Blocks on file I/O.
[[nodiscard]] std::expected<std::optional<Binding>, std::string> load_enable_bootstrap_binding(
    std::string_view home);

// Saves `binding` as the home's Enable bootstrap binding, stamped with `updated_at` (ISO text):
// the binding file, private (0600), replaced atomically inside its private (0700) folder, which
// is created when missing. A credential the Cloud issued is kept this way so that the next
// start uses it. Error: "<file>: <system description>". Blocks on file I/O.
[[nodiscard]] std::expected<void, std::string> persist_enable_bootstrap_binding(
    std::string_view home, const Binding& binding, std::string_view updated_at);

// A copy of `value` when it is JS-truthy; nothing for a missing or falsy value. Pure.
[[nodiscard]] std::optional<base::js::JsValue> truthy(const base::js::JsValue* value);

// The resolved account values of `config` for the Worker Home `home` (bytes, read as UTF-8 with
// replacement), in the upstream service's member order; `host_name` supplies the device label
// when the configuration names none. Errors: kNullConfig, kPathNotString, the binding loader's
// message. Reads the binding file (blocks on file I/O).
[[nodiscard]] std::expected<base::js::JsValue, std::string> resolve_config_value(
    std::string_view home,
    const base::js::JsValue& config,
    const EnvSnapshot& env,
    const HostNameReader& host_name);

}  // namespace local_gateway::account
