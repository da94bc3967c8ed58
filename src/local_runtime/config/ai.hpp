#pragma once
// The AI section of the client configuration: its connections (each with an explicit wire),
// project-rules settings and read-only option; looking a connection up, the endpoint shown for
// it, resolving its secret at use, and the AI capability status.

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "local_runtime/config/status.hpp"
#include "local_runtime/error.hpp"

namespace local_runtime::config {

struct ClientConfig;

// The supported wires, in the order every message and status lists them.
inline constexpr std::array<std::string_view, 7> kAiWires = {"api",
                                                             "chat_completions",
                                                             "claude_cli_native",
                                                             "grok_cli_native",
                                                             "codex_cli_native",
                                                             "kimi_cli_native",
                                                             "gemini_cli_native"};
inline constexpr std::string_view kRetiredWire = "claude_cli";
inline constexpr std::array<std::string_view, 5> kClaudeEfforts = {"low", "medium", "high", "xhigh",
                                                                   "max"};
inline constexpr std::string_view kNativeLogin = "(native login)";

// Whether `wire` is one of the native CLI wires (the five `*_cli_native` entries of kAiWires).
[[nodiscard]] bool native_wire(std::string_view wire);

inline constexpr std::string_view kAiNotObjectFormat =
    "invalid AI configuration: expected object or null, got {}";
inline constexpr std::string_view kAiNoConnections =
    "invalid AI configuration: connections array is required";
inline constexpr std::string_view kAiConnectionsNotArray =
    "invalid AI configuration: connections must be an array";
inline constexpr std::string_view kAiConnectionsEmpty =
    "invalid AI configuration: connections must not be empty";
inline constexpr std::string_view kAiConnectionNotObject = "AI connection must be an object";
inline constexpr std::string_view kAiDuplicateIdFormat =
    "invalid AI configuration: duplicate connection id {}";
inline constexpr std::string_view kAiNoWireFormat =
    "AI connection {} does not specify wire; refusing implicit protocol fallback";
inline constexpr std::string_view kAiWireUnsupportedFormat =
    "AI connection {} wire \"{}\" is not supported; this client only runs explicit api, "
    "chat_completions, claude_cli_native, grok_cli_native, codex_cli_native, kimi_cli_native or "
    "gemini_cli_native";
inline constexpr std::string_view kAiKeyWireForbiddenFormat =
    "AI connection {} is {} and must not set executable, base_url or effort";
inline constexpr std::string_view kAiProviderNeedsApiFormat =
    "AI connection {} provider requires wire=api";
inline constexpr std::string_view kAiProviderRequiredFormat =
    "AI connection {} requires provider when wire is api";
inline constexpr std::string_view kAiEndpointRequiredFormat =
    "AI connection {} requires an exact endpoint; refusing provider default fallback";
inline constexpr std::string_view kAiEndpointSchemeFormat =
    "AI connection {} endpoint must be an http:// or https:// URL";
inline constexpr std::string_view kAiModelRequiredFormat =
    "AI connection {} requires an exact model; refusing provider default fallback";
inline constexpr std::string_view kAiKeyRequiredFormat =
    "AI connection {} requires api_key or credential_ref";
inline constexpr std::string_view kAiNativeForbiddenFormat =
    "AI connection {} is {} and must not set endpoint or api_key";
inline constexpr std::string_view kAiExecutableRequiredFormat =
    "AI connection {} requires an exact executable absolute path; refusing PATH lookup";
inline constexpr std::string_view kAiExecutableRelativeFormat =
    "AI connection {} executable must be an absolute path; refusing relative lookup";
inline constexpr std::string_view kAiEffortFormat =
    "AI connection {} effort \"{}\" is not supported; use low, medium, high, xhigh, max";
inline constexpr std::string_view kAiBaseUrlSchemeFormat =
    "AI connection {} base_url must be an http:// or https:// URL";
inline constexpr std::string_view kAiBaseUrlMessagesFormat =
    "AI connection {} base_url is the native Messages origin; refusing a Chat Completions "
    "endpoint";
inline constexpr std::string_view kAiUnexpectedNativeFormat =
    "internal: unexpected native CLI wire {}";
inline constexpr std::string_view kProjectRulesNotObjectFormat =
    "ai.project_rules must be an object or null, got {}";
inline constexpr std::string_view kProjectRulesFamilyFormat =
    "ai.project_rules.family \"{}\" is not supported; use codex, claude, grok, gemini or kimi";
inline constexpr std::string_view kAiIdRequired =
    "AI connection id is required; refusing to pick a default connection";
inline constexpr std::string_view kAiRetiredText =
    "claude_cli (Claude bare) has been retired; configure claude_cli_native for the native CLI "
    "session or api with the Anthropic provider for the Derod tool loop. Existing history "
    "remains readable; no automatic migration.";
inline constexpr std::string_view kAiRetiredFormat = "AI connection {}: {}";
inline constexpr std::string_view kAiNotConfiguredFormat = "AI connection {} is not configured";
inline constexpr std::string_view kConnectionCountFormat = "{} connection(s)";
inline constexpr std::string_view kNotConfigured = "not configured";

// "api" (with a provider) or "chat_completions" (without).
struct HttpApi {
  std::optional<std::string> provider;  // canonical registry id
  std::string endpoint;
  std::string model;
  std::optional<std::string> api_key;
  std::optional<std::string> credential_ref;
  friend bool operator==(const HttpApi&, const HttpApi&) = default;
};
struct ClaudeCliNative {
  std::string executable;
  std::string base_url;  // empty when not set
  std::string model;
  std::string credential_ref;  // empty when not set
  std::optional<std::string> effort;
  friend bool operator==(const ClaudeCliNative&, const ClaudeCliNative&) = default;
};
struct GrokCliNative {
  std::string executable;
  std::string model;
  std::optional<std::string> effort;
  friend bool operator==(const GrokCliNative&, const GrokCliNative&) = default;
};
struct CodexCliNative {
  std::string executable;
  std::string model;
  std::optional<std::string> effort;
  friend bool operator==(const CodexCliNative&, const CodexCliNative&) = default;
};
struct KimiCliNative {
  std::string executable;
  std::string model;
  std::optional<std::string> thinking;
  friend bool operator==(const KimiCliNative&, const KimiCliNative&) = default;
};
struct GeminiCliNative {
  std::string executable;
  std::string model;
  friend bool operator==(const GeminiCliNative&, const GeminiCliNative&) = default;
};
using AiConnectionKind = std::variant<HttpApi,
                                      ClaudeCliNative,
                                      GrokCliNative,
                                      CodexCliNative,
                                      KimiCliNative,
                                      GeminiCliNative>;

// One configured connection. Plain value.
struct AiConnection {
  std::string id;
  AiConnectionKind kind;

  // The wire name: "api"/"chat_completions" for HttpApi by provider, else the variant's wire.
  [[nodiscard]] std::string_view wire() const;
  // The endpoint shown to users: HttpApi its endpoint; ClaudeCliNative its base_url or
  // "(native login)"; other native variants the empty text.
  [[nodiscard]] std::string view_endpoint() const;
  // The secret the connection authenticates with (possibly empty): an inline key first, else
  // the resolved reference. Errors: the resolution's, or "requires api_key or credential_ref".
  // Blocks on the environment or files; the secret never enters an error.
  [[nodiscard]] std::expected<std::string, RuntimeError> resolve_credential() const;
  friend bool operator==(const AiConnection&, const AiConnection&) = default;
};

// How the project rules of a workspace are read.
struct ProjectRulesConfig {
  std::string family = "codex";
  std::optional<std::string> fallback_name;
  std::optional<std::string> filename;
  friend bool operator==(const ProjectRulesConfig&, const ProjectRulesConfig&) = default;
};

// The parsed section. A transient value owned by its caller.
struct AiConfig {
  std::vector<AiConnection> connections;
  std::vector<std::string> retired_connection_ids;
  ProjectRulesConfig project_rules;
  bool read_only = false;

  // The connection of the trimmed `id`, never a default one. Errors: empty id, retired id, not
  // configured.
  [[nodiscard]] std::expected<std::reference_wrapper<const AiConnection>, RuntimeError> connection(
      std::string_view id) const;
};

// Reads the `ai` value (null pointer or null: none). The first refusal ends the read.
[[nodiscard]] std::expected<std::optional<AiConfig>, RuntimeError> parse_ai_config(
    const nlohmann::json* ai);
// parse_ai_config of the document's `ai` member.
[[nodiscard]] std::expected<std::optional<AiConfig>, RuntimeError> ai_config(
    const ClientConfig& config);
// The key-based reader ("api", "chat_completions"); `wire` is the trimmed wire.
[[nodiscard]] std::expected<AiConnection, RuntimeError> parse_chat_completions_connection(
    const std::string& id, const nlohmann::json& connection, std::string_view wire);
// The native reader for one of the five native wires.
[[nodiscard]] std::expected<AiConnection, RuntimeError> parse_claude_cli_connection(
    const std::string& id, const nlohmann::json& connection, std::string_view wire);
// The trimmed `model`, or the exact-model refusal naming `id`.
[[nodiscard]] std::expected<std::string, RuntimeError> required_model(
    const nlohmann::json& connection, std::string_view id);
// Reads `project_rules` (null pointer or null: the default).
[[nodiscard]] std::expected<ProjectRulesConfig, RuntimeError> parse_project_rules_config(
    const nlohmann::json* rules);
// The read-only flag of the section object; never refuses.
[[nodiscard]] bool parse_ai_runtime_options(const nlohmann::json& section);
// Whether the AI section can be used, with the reason.
[[nodiscard]] CapabilityStatus ai_capability_status(const nlohmann::json* ai);

}  // namespace local_runtime::config
