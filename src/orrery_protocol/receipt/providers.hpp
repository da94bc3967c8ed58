#pragma once
// Who executes a model call and over which transport: the built-in table of AI Provider plugins
// and their adapters, executor identities, the derivation of an executor's catalog transport key
// and the strict check of an API endpoint (an exact https origin and path). Pure functions over
// texts and the table; the vendors' API hosts are settings with defaults.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orrery_protocol/receipt/refusal.hpp"

namespace orrery_protocol::receipt::providers {

// Refusal codes of transport derivation.
inline constexpr std::string_view kTransportAdapterUnknown = "TRANSPORT_ADAPTER_UNKNOWN";
inline constexpr std::string_view kTransportProviderAmbiguous = "TRANSPORT_PROVIDER_AMBIGUOUS";
inline constexpr std::string_view kExecutorProviderUnknown = "EXECUTOR_PROVIDER_UNKNOWN";
inline constexpr std::string_view kExecutorIdentityConflict = "EXECUTOR_IDENTITY_CONFLICT";
inline constexpr std::string_view kTransportKeyUndeclared = "TRANSPORT_KEY_UNDECLARED";
inline constexpr std::string_view kTransportEndpointRequired = "TRANSPORT_ENDPOINT_REQUIRED";
inline constexpr std::string_view kTransportEndpointUnknown = "TRANSPORT_ENDPOINT_UNKNOWN";
inline constexpr std::string_view kTransportEndpointUndeclared = "TRANSPORT_ENDPOINT_UNDECLARED";
inline constexpr std::string_view kTransportEndpointUnsafe = "TRANSPORT_ENDPOINT_UNSAFE";

// Reasons of TRANSPORT_ENDPOINT_UNSAFE.
inline constexpr std::string_view kReasonBackslash = "contains a backslash";
inline constexpr std::string_view kReasonPercentDot = "contains a percent-encoded dot segment";
inline constexpr std::string_view kReasonDotSegment = "contains a \".\" or \"..\" path segment";
inline constexpr std::string_view kReasonGrammar =
    "is outside the endpoint grammar this verifier implements (it is not an exact https origin "
    "+ path)";
inline constexpr std::string_view kReasonNotParseable = "is not a parseable absolute URL";
inline constexpr std::string_view kReasonCredentials = "embeds credentials in the URL";
inline constexpr std::string_view kReasonQuery = "carries a query string";
inline constexpr std::string_view kReasonFragment = "carries a fragment";
inline constexpr std::string_view kRedactedUserinfo = "[redacted]@";

// The vendors' public API hosts behind the approved, declared and default endpoints.
struct VendorHosts {
  std::string openai = "api.openai.com";
  std::string anthropic = "api.anthropic.com";
  std::string google_generative_language = "generativelanguage.googleapis.com";
  std::string kimi_coding = "api.kimi.com";
  std::string moonshot_china = "api.moonshot.cn";
  std::string moonshot_international = "api.moonshot.ai";
  std::string sakana = "api.sakana.ai";
  std::string deepseek = "api.deepseek.com";
  std::string dashscope = "dashscope.aliyuncs.com";
  std::string dashscope_international = "dashscope-intl.aliyuncs.com";
  std::string zhipu_open_platform = "open.bigmodel.cn";
  std::string xai = "api.x.ai";
  std::string minimax = "api.minimax.io";
  // Vendor domains (without a sub-domain) that name a provider family in an endpoint or model
  // text, and the domains of the official Kimi endpoints.
  std::string anthropic_domain = "anthropic.com";
  std::string openai_domain = "openai.com";
  std::string azure_openai = "openai.azure.com";
  std::string moonshot_china_domain = "moonshot.cn";
  std::string moonshot_international_domain = "moonshot.ai";
  std::string kimi_domain = "kimi.com";
};

// A normalised endpoint served by an adapter under a catalog transport key.
struct DeclaredTransport {
  std::string endpoint;
  std::string catalog_transport_key;
};

// One adapter of a plugin: how the plugin runs models over one transport.
struct Adapter {
  std::string id;
  std::optional<std::string> accepted_alias;
  std::string transport;  // "cli" or "api"
  std::optional<std::string> catalog_transport_key;
  std::vector<DeclaredTransport> declared_transports;
  std::vector<std::string> approved_endpoints;
  std::optional<std::string> default_endpoint;
};

// One AI Provider plugin with its adapters, in table order.
struct Plugin {
  std::string id;
  std::string primary_identity;
  std::vector<std::string> aliases;
  std::vector<Adapter> adapters;
};

// The plugin table for the given hosts, in table order.
[[nodiscard]] std::vector<Plugin> plugin_table(const VendorHosts& hosts);
// The table for the default hosts (built once).
[[nodiscard]] std::span<const Plugin> default_plugins();

// Who executes a model call.
struct ExecutorIdentity {
  std::optional<std::string> adapter_id;
  std::optional<std::string> provider_id;
  std::optional<std::string> base_url;

  // The CLI identity of `provider` (adapter from executor_adapter_id with kind "cli").
  [[nodiscard]] static ExecutorIdentity cli_bin(std::string_view provider);
  // cli_bin of "grok", "kimi", "codex" and "gemini".
  [[nodiscard]] static ExecutorIdentity grok_cli_native();
  [[nodiscard]] static ExecutorIdentity kimi_cli_native();
  [[nodiscard]] static ExecutorIdentity codex_cli_native();
  [[nodiscard]] static ExecutorIdentity gemini_cli_native();
  // Adapter "claude-personal-cli", fixed.
  [[nodiscard]] static ExecutorIdentity claude_personal_cli_native();
  // An API identity: adapter of the provider with kind "api", the provider's supported family
  // as provider id, and a copy of the base URL.
  [[nodiscard]] static ExecutorIdentity chat_completions_api(
      const std::optional<std::string>& provider, const std::optional<std::string>& base_url);
};

// The transport an identity resolves to.
struct DerivedTransport {
  std::string catalog_transport_key;
  std::optional<std::string> endpoint;
  std::string transport;
  std::string provider_id;
  std::string adapter_id;
};

// The adapter id for a provider and transport kind (the unique adapter of that kind of the
// provider's plugin, else provider-kind).
[[nodiscard]] std::string executor_adapter_id(const std::optional<std::string>& provider,
                                              std::string_view kind);
// "openai", "xai", "deepseek", "gemini", "kimi", "glm", "fugu", "minimax", "qwen" or "generic".
[[nodiscard]] std::string_view api_provider_family(const std::optional<std::string>& provider);
// The family when it is not "generic" and names a plugin.
[[nodiscard]] std::optional<std::string> api_provider_family_supported(
    const std::optional<std::string>& provider);
// The plugin named (after trim and lower case) by its id, identity, alias or an adapter id.
[[nodiscard]] const Plugin* orrery_ai_provider_plugin(std::string_view name);
// The vendor of an exact provider id, or none.
[[nodiscard]] std::optional<std::string> orrery_provider_vendor(std::string_view provider_id);

// Derives the catalog transport of an identity against the default table, or refuses.
[[nodiscard]] std::expected<DerivedTransport, Refusal> catalog_transport_key_for(
    const ExecutorIdentity& identity);
// The same against a given table.
[[nodiscard]] std::expected<DerivedTransport, Refusal> catalog_transport_key_for(
    const ExecutorIdentity& identity, std::span<const Plugin> plugins);

// None when no endpoint is given (or only white space); else the normalised endpoint (lower-case
// host, port unless default, path without one trailing "/"), or TRANSPORT_ENDPOINT_UNSAFE.
[[nodiscard]] std::expected<std::optional<std::string>, Refusal> strict_transport_endpoint(
    const std::optional<std::string>& endpoint, std::string_view adapter_id);

// The text with the user information of its authority replaced by "[redacted]@".
[[nodiscard]] std::string redact_endpoint_userinfo(std::string_view text);

}  // namespace orrery_protocol::receipt::providers
