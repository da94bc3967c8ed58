#pragma once
// The orrery command group: Cloud collaboration settings, status, registration, leases and
// remote file calls, all through the home's local service; and the Cloud-section parser.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orrery_client/cli/command.hpp"

namespace orrery_client::cli {

class CommandRegistry;

inline constexpr std::string_view kAboutOrrery =
    "Device registration and specified-Dezi file collaboration via the local backend";

struct OrreryConfigure {
  std::string base_url;
  std::string tenant_id;
  std::string token_ref;
  std::string device_name;
  std::string wire;
  std::optional<std::string> worker_node_id;
  std::optional<std::string> worker_token_ref;
  std::optional<std::string> worker_connection_id;
};
struct OrreryStatus {};
struct OrreryRegister {};
struct OrreryLeaseCreate {
  std::string hand_device_id;
  Path workspace_root;
  std::vector<std::string> capabilities;
};
struct OrreryLeaseAdmit {
  std::string role;
  std::string lease_id;
  std::string secret_ref;
  Path workspace_root;
  std::vector<std::string> capabilities;
};
using OrreryLeaseCommand = std::variant<OrreryLeaseCreate, OrreryLeaseAdmit>;
struct OrreryLease {
  OrreryLeaseCommand command;
};
struct OrreryFiles {
  std::string lease_id;
  std::string tool;
  std::string path;
  std::optional<std::string> content;
  std::optional<Path> file;
};
using OrreryCommand =
    std::variant<OrreryConfigure, OrreryStatus, OrreryRegister, OrreryLease, OrreryFiles>;
struct Orrery {
  OrreryCommand command;
};

// Registration of `orrery` at its place in the help.
void register_orrery(CommandRegistry& registry);

inline constexpr std::string_view kConfigureNote =
    "保存连接配置只写入凭据引用，不等于已连接或已登记。";
inline constexpr std::string_view kStatusGuardFailure =
    "status projection treated saved config as connected/registered";
inline constexpr std::string_view kLeaseSecretLeaked = "lease secret leaked into client output";

// Runs one `orrery` subcommand; 0 on success, 1 on every failure.
[[nodiscard]] int orrery_command(const Path& home, const OrreryCommand& command);

// Writes the value without secret-shaped members as pretty JSON and a newline on standard
// output; the value itself is left unchanged.
void print_redacted(const nlohmann::json& value);

// Parses exactly one JSON document and normalises it as the Cloud section; the normalised
// object, or "invalid {label}: {reason}" or the normaliser's "{code}: {message}".
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_cloud_json(std::string_view text,
                                                                          std::string_view label);

}  // namespace orrery_client::cli
