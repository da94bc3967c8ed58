#include "local_runtime/config/ai.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/api/providers.hpp"
#include "base/js/utf8.hpp"
#include "local_runtime/config/client_config.hpp"
#include "local_runtime/config/credentials.hpp"

namespace local_runtime::config {
namespace {

using Json = nlohmann::json;

bool is_set(const Json& object, std::string_view name) {
  return optional_string(object, name).has_value();
}

bool http_url(std::string_view text) {
  return text.starts_with("http://") || text.starts_with("https://");
}

constexpr std::string_view kClaudeNative = "claude_cli_native";
constexpr std::string_view kGrokNative = "grok_cli_native";
constexpr std::string_view kCodexNative = "codex_cli_native";
constexpr std::string_view kKimiNative = "kimi_cli_native";
constexpr std::string_view kGeminiNative = "gemini_cli_native";

// The lowercase family text mapped to its family; none for an unknown text.
std::optional<std::string_view> family_of(std::string_view text) {
  static const std::map<std::string_view, std::string_view> kFamilies = {
      {"codex", "codex"},        {"claude", "claude"},     {"claude_code", "claude"},
      {"claude-code", "claude"}, {"grok", "grok"},         {"gemini", "gemini"},
      {"gemini_cli", "gemini"},  {"gemini-cli", "gemini"}, {"kimi", "kimi"},
      {"kimi_code", "kimi"},     {"kimi-code", "kimi"},
  };
  const auto it = kFamilies.find(text);
  if (it == kFamilies.end()) {
    return std::nullopt;
  }
  return it->second;
}

// The first present member of `names` in `object`, decided as a non-blank string.
std::optional<std::string> first_present(const Json& object,
                                         std::initializer_list<std::string_view> names) {
  for (const auto name : names) {
    if (object.contains(name)) {
      return optional_string(object, name);
    }
  }
  return std::nullopt;
}

}  // namespace

bool native_wire(std::string_view wire) {
  return wire == kClaudeNative || wire == kGrokNative || wire == kCodexNative ||
         wire == kKimiNative || wire == kGeminiNative;
}

std::string_view AiConnection::wire() const {
  struct Visitor {
    std::string_view operator()(const HttpApi& c) const {
      return c.provider ? kAiWires[0] : kAiWires[1];
    }
    std::string_view operator()(const ClaudeCliNative&) const { return kClaudeNative; }
    std::string_view operator()(const GrokCliNative&) const { return kGrokNative; }
    std::string_view operator()(const CodexCliNative&) const { return kCodexNative; }
    std::string_view operator()(const KimiCliNative&) const { return kKimiNative; }
    std::string_view operator()(const GeminiCliNative&) const { return kGeminiNative; }
  };
  return std::visit(Visitor{}, kind);
}

std::string AiConnection::view_endpoint() const {
  if (const auto* http = std::get_if<HttpApi>(&kind)) {
    return http->endpoint;
  }
  if (const auto* claude = std::get_if<ClaudeCliNative>(&kind)) {
    return base::js::trim_unicode(claude->base_url).empty() ? std::string(kNativeLogin)
                                                            : claude->base_url;
  }
  return {};
}

std::expected<std::string, RuntimeError> AiConnection::resolve_credential() const {
  if (const auto* http = std::get_if<HttpApi>(&kind)) {
    if (http->api_key) {
      return std::string(base::js::trim_unicode(*http->api_key));
    }
    if (http->credential_ref) {
      return resolve_credential_ref(*http->credential_ref);
    }
    return std::unexpected(config_error(fmt::format(kAiKeyRequiredFormat, id)));
  }
  if (const auto* claude = std::get_if<ClaudeCliNative>(&kind)) {
    if (!base::js::trim_unicode(claude->credential_ref).empty()) {
      return resolve_credential_ref(claude->credential_ref);
    }
  }
  return std::string();
}

std::expected<std::reference_wrapper<const AiConnection>, RuntimeError> AiConfig::connection(
    std::string_view id) const {
  const std::string wanted(base::js::trim_unicode(id));
  if (wanted.empty()) {
    return std::unexpected(config_error(std::string(kAiIdRequired)));
  }
  if (std::find(retired_connection_ids.begin(), retired_connection_ids.end(), wanted) !=
      retired_connection_ids.end()) {
    return std::unexpected(config_error(fmt::format(kAiRetiredFormat, wanted, kAiRetiredText)));
  }
  for (const auto& connection : connections) {
    if (connection.id == wanted) {
      return std::cref(connection);
    }
  }
  return std::unexpected(config_error(fmt::format(kAiNotConfiguredFormat, wanted)));
}

std::expected<std::string, RuntimeError> required_model(const Json& connection,
                                                        std::string_view id) {
  if (auto model = optional_string(connection, "model")) {
    return std::move(*model);
  }
  return std::unexpected(config_error(fmt::format(kAiModelRequiredFormat, id)));
}

std::expected<AiConnection, RuntimeError> parse_chat_completions_connection(const std::string& id,
                                                                            const Json& connection,
                                                                            std::string_view wire) {
  namespace providers = ai_provider_adapters::api::providers;
  for (const auto name : {"executable", "base_url", "effort"}) {
    if (is_set(connection, name)) {
      return std::unexpected(config_error(fmt::format(kAiKeyWireForbiddenFormat, id, wire)));
    }
  }
  HttpApi out;
  std::optional<providers::ApiProvider> provider;
  if (wire == kAiWires[1]) {
    if (is_set(connection, "provider")) {
      return std::unexpected(config_error(fmt::format(kAiProviderNeedsApiFormat, id)));
    }
  } else {
    const auto name = optional_string(connection, "provider");
    if (!name) {
      return std::unexpected(config_error(fmt::format(kAiProviderRequiredFormat, id)));
    }
    auto found = providers::api_provider(*name);
    if (!found) {
      return std::unexpected(config_error(std::move(found.error().message)));
    }
    out.provider = found->id;
    provider = std::move(*found);
  }
  auto endpoint = optional_string(connection, "endpoint");
  if (!endpoint) {
    return std::unexpected(config_error(fmt::format(kAiEndpointRequiredFormat, id)));
  }
  if (!http_url(*endpoint)) {
    return std::unexpected(config_error(fmt::format(kAiEndpointSchemeFormat, id)));
  }
  out.endpoint = std::move(*endpoint);
  auto model = required_model(connection, id);
  if (!model) {
    return std::unexpected(std::move(model.error()));
  }
  if (provider) {
    if (auto checked = provider->validate_model(*model); !checked) {
      return std::unexpected(config_error(std::move(checked.error().message)));
    }
  }
  out.model = std::move(*model);
  out.api_key = optional_string(connection, "api_key");
  out.credential_ref = optional_string(connection, "credential_ref");
  if (!out.api_key && !out.credential_ref) {
    return std::unexpected(config_error(fmt::format(kAiKeyRequiredFormat, id)));
  }
  return AiConnection{id, std::move(out)};
}

std::expected<AiConnection, RuntimeError> parse_claude_cli_connection(const std::string& id,
                                                                      const Json& connection,
                                                                      std::string_view wire) {
  if (is_set(connection, "endpoint") || is_set(connection, "api_key")) {
    return std::unexpected(config_error(fmt::format(kAiNativeForbiddenFormat, id, wire)));
  }
  auto executable = optional_string(connection, "executable");
  if (!executable) {
    return std::unexpected(config_error(fmt::format(kAiExecutableRequiredFormat, id)));
  }
  if (!executable->starts_with('/')) {
    return std::unexpected(config_error(fmt::format(kAiExecutableRelativeFormat, id)));
  }
  auto model = required_model(connection, id);
  if (!model) {
    return std::unexpected(std::move(model.error()));
  }
  auto effort = optional_string(connection, "effort");
  if (wire == kGrokNative) {
    return AiConnection{id, GrokCliNative{std::move(*executable), std::move(*model), effort}};
  }
  if (wire == kCodexNative) {
    return AiConnection{id, CodexCliNative{std::move(*executable), std::move(*model), effort}};
  }
  if (wire == kKimiNative) {
    auto thinking = optional_string(connection, "thinking");
    return AiConnection{
        id, KimiCliNative{std::move(*executable), std::move(*model), thinking ? thinking : effort}};
  }
  if (wire == kGeminiNative) {
    return AiConnection{id, GeminiCliNative{std::move(*executable), std::move(*model)}};
  }
  if (wire != kClaudeNative) {
    return std::unexpected(config_error(fmt::format(kAiUnexpectedNativeFormat, wire)));
  }
  if (effort &&
      std::find(kClaudeEfforts.begin(), kClaudeEfforts.end(), *effort) == kClaudeEfforts.end()) {
    return std::unexpected(config_error(fmt::format(kAiEffortFormat, id, *effort)));
  }
  auto base_url = optional_string(connection, "base_url");
  if (base_url && !http_url(*base_url)) {
    return std::unexpected(config_error(fmt::format(kAiBaseUrlSchemeFormat, id)));
  }
  if (base_url && base_url->find("/chat/completions") != std::string::npos) {
    return std::unexpected(config_error(fmt::format(kAiBaseUrlMessagesFormat, id)));
  }
  ClaudeCliNative out{std::move(*executable), base_url.value_or(std::string()), std::move(*model),
                      optional_string(connection, "credential_ref").value_or(std::string()),
                      std::move(effort)};
  return AiConnection{id, std::move(out)};
}

std::expected<ProjectRulesConfig, RuntimeError> parse_project_rules_config(const Json* rules) {
  ProjectRulesConfig out;
  if (rules == nullptr || rules->is_null()) {
    return out;
  }
  if (!rules->is_object()) {
    return std::unexpected(
        config_error(fmt::format(kProjectRulesNotObjectFormat, quoted_value(*rules))));
  }
  const std::string_view member = rules->contains("family") ? "family" : "cli";
  if (auto text = optional_string(*rules, member)) {
    std::string lower = std::move(*text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    const auto family = family_of(lower);
    if (!family) {
      return std::unexpected(config_error(fmt::format(kProjectRulesFamilyFormat, lower)));
    }
    out.family = std::string(*family);
  }
  out.fallback_name = first_present(*rules, {"fallbackName", "fallback_name"});
  out.filename = first_present(*rules, {"filename"});
  return out;
}

bool parse_ai_runtime_options(const Json& section) {
  const auto flag = [](const Json& value) { return value.is_boolean() && value.get<bool>(); };
  for (const char* name : {"read_only", "readOnly"}) {
    if (const auto it = section.find(name); it != section.end()) {
      return flag(*it);
    }
  }
  const auto runtime = section.find("runtime");
  if (runtime != section.end() && runtime->is_object()) {
    for (const char* name : {"read_only", "readOnly"}) {
      if (const auto it = runtime->find(name); it != runtime->end()) {
        return flag(*it);
      }
    }
  }
  return false;
}

std::expected<std::optional<AiConfig>, RuntimeError> parse_ai_config(const Json* ai) {
  if (ai == nullptr || ai->is_null()) {
    return std::optional<AiConfig>();
  }
  if (!ai->is_object()) {
    return std::unexpected(config_error(fmt::format(kAiNotObjectFormat, quoted_value(*ai))));
  }
  const auto list = ai->find("connections");
  if (list == ai->end()) {
    return std::unexpected(config_error(std::string(kAiNoConnections)));
  }
  if (!list->is_array()) {
    return std::unexpected(config_error(std::string(kAiConnectionsNotArray)));
  }
  if (list->empty()) {
    return std::unexpected(config_error(std::string(kAiConnectionsEmpty)));
  }
  AiConfig out;
  std::vector<std::string> seen;
  for (std::size_t index = 0; index < list->size(); ++index) {
    const Json& element = (*list)[index];
    if (!element.is_object()) {
      return std::unexpected(config_error(std::string(kAiConnectionNotObject)));
    }
    auto id = required_string(element, index);
    if (!id) {
      return std::unexpected(std::move(id.error()));
    }
    if (std::find(seen.begin(), seen.end(), *id) != seen.end()) {
      return std::unexpected(config_error(fmt::format(kAiDuplicateIdFormat, *id)));
    }
    seen.push_back(*id);
    const auto wire = optional_string(element, "wire");
    if (wire == kRetiredWire) {
      out.retired_connection_ids.push_back(std::move(*id));
      continue;
    }
    if (!wire) {
      return std::unexpected(config_error(fmt::format(kAiNoWireFormat, *id)));
    }
    std::expected<AiConnection, RuntimeError> connection;
    if (*wire == kAiWires[0] || *wire == kAiWires[1]) {
      connection = parse_chat_completions_connection(*id, element, *wire);
    } else if (native_wire(*wire)) {
      connection = parse_claude_cli_connection(*id, element, *wire);
    } else {
      return std::unexpected(config_error(fmt::format(kAiWireUnsupportedFormat, *id, *wire)));
    }
    if (!connection) {
      return std::unexpected(std::move(connection.error()));
    }
    out.connections.push_back(std::move(*connection));
  }
  const auto rules = ai->find("project_rules");
  auto project_rules = parse_project_rules_config(rules == ai->end() ? nullptr : &*rules);
  if (!project_rules) {
    return std::unexpected(std::move(project_rules.error()));
  }
  out.project_rules = std::move(*project_rules);
  out.read_only = parse_ai_runtime_options(*ai);
  return std::optional<AiConfig>(std::move(out));
}

std::expected<std::optional<AiConfig>, RuntimeError> ai_config(const ClientConfig& config) {
  return parse_ai_config(config.ai ? &config.ai->get() : nullptr);
}

CapabilityStatus ai_capability_status(const Json* ai) {
  const auto parsed = parse_ai_config(ai);
  if (!parsed) {
    return CapabilityStatus{false, parsed.error().message};
  }
  if (!parsed->has_value()) {
    return CapabilityStatus{false, std::string(kNotConfigured)};
  }
  const AiConfig& config = **parsed;
  if (config.connections.empty()) {
    return CapabilityStatus{false, std::string(kAiRetiredText)};
  }
  std::vector<std::string> counts;
  for (const auto wire : kAiWires) {
    const auto n = std::count_if(config.connections.begin(), config.connections.end(),
                                 [&](const AiConnection& c) { return c.wire() == wire; });
    if (n > 0) {
      counts.push_back(fmt::format("{} {}", n, wire));
    }
  }
  return CapabilityStatus{true, fmt::format(kConnectionCountFormat, fmt::join(counts, ", "))};
}

}  // namespace local_runtime::config
