#pragma once
// How a Codex app-server child is started: its argument list (every setting a "-c" override in
// TOML syntax, the MCP servers the agent must see among them), its minimal environment taken from
// an allowlist of the parent's variables, and the TOML quoting those overrides need. Plain
// functions; the environment one reads the parent's environment.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ai_provider_adapters::codex::session {

inline constexpr std::string_view kAppServerMode = "app-server";
inline constexpr std::string_view kConfigFlag = "-c";
inline constexpr std::string_view kMcpKeyPrefix = "mcp_servers.";
inline constexpr std::string_view kRequiredTrue = "true";
inline constexpr std::string_view kApprovalApprove = "approve";

// The parent variables the app-server child receives (when set, valid and not blank).
inline constexpr std::string_view kAppServerPassThrough[] = {"HOME",
                                                             "USER",
                                                             "LOGNAME",
                                                             "CODEX_HOME",
                                                             "LANG",
                                                             "LC_ALL",
                                                             "LC_CTYPE",
                                                             "TERM",
                                                             "TZ",
                                                             "HTTP_PROXY",
                                                             "HTTPS_PROXY",
                                                             "ALL_PROXY",
                                                             "NO_PROXY",
                                                             "http_proxy",
                                                             "https_proxy",
                                                             "all_proxy",
                                                             "no_proxy",
                                                             "SSL_CERT_FILE",
                                                             "SSL_CERT_DIR",
                                                             "REQUESTS_CA_BUNDLE",
                                                             "CURL_CA_BUNDLE",
                                                             "NODE_EXTRA_CA_CERTS"};

// One MCP server attached to the agent.
struct CodexMcpServer {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // emitted in ascending order of name
};

// The settings of one launch.
struct AppServerLaunchOptions {
  // (key, value) pairs emitted as "key=value"; the value is TOML already ("false").
  std::vector<std::pair<std::string, std::string>> overrides;
  // Emitted as it stands as every server's "required" value.
  std::string required{kRequiredTrue};
  // Emitted quoted as every server's "default_tools_approval_mode".
  std::string default_tools_approval_mode{kApprovalApprove};
};

// The three overrides every caller passes first: no shell tool and no image viewing.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> standard_overrides();

// `text` as a TOML basic string: backslashes doubled, then quotes escaped, in double quotes;
// nothing else is escaped.
[[nodiscard]] std::string toml_string(std::string_view text);
// A TOML array of basic strings, "," between them; "[]" when empty.
[[nodiscard]] std::string toml_string_array(const std::vector<std::string>& items);
// `name` with every "-" replaced by "_" (configuration keys, and comparing server names).
[[nodiscard]] std::string sanitize_mcp_name(std::string_view name);

// program, "app-server", "-c key=value" per override, then per server "-c" with its command,
// args, required, approval mode and one per env entry. Never fails.
[[nodiscard]] std::vector<std::string> build_app_server_argv(
    const std::filesystem::path& program,
    const std::vector<CodexMcpServer>& servers,
    const AppServerLaunchOptions& options);

// The child's whole environment: PATH (the parent's, or the default when unset, invalid or blank,
// with the program's folder in front) and the allowlisted variables. No API key of the parent.
[[nodiscard]] std::map<std::string, std::string> build_app_server_env(
    const std::filesystem::path& program);

}  // namespace ai_provider_adapters::codex::session
