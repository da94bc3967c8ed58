#include "orrery_protocol/receipt/providers.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "orrery_protocol/receipt/js.hpp"

namespace orrery_protocol::receipt::providers {
namespace {

bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string unicode_lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Length of a leading scheme ("letter, then letters, digits, + - .") ending at a ":", or 0.

Adapter cli(std::string id, std::string key) {
  return Adapter{std::move(id), std::nullopt, "cli", std::move(key), {}, {}, std::nullopt};
}

Adapter api(std::string id,
            std::optional<std::string> alias,
            std::string key,
            std::vector<std::string> approved) {
  std::optional<std::string> fallback;
  if (!approved.empty()) {
    fallback = "https://" + approved.front();
  }
  return Adapter{std::move(id),       std::move(alias),   "api", std::move(key), {},
                 std::move(approved), std::move(fallback)};
}

const Plugin* find_plugin(std::span<const Plugin> plugins, std::string_view name) {
  const std::string wanted = unicode_lower(js::js_trim(name));
  for (const auto& plugin : plugins) {
    if (plugin.id == wanted || plugin.primary_identity == wanted ||
        std::find(plugin.aliases.begin(), plugin.aliases.end(), wanted) != plugin.aliases.end()) {
      return &plugin;
    }
    for (const auto& adapter : plugin.adapters) {
      if (adapter.id == wanted) {
        return &plugin;
      }
    }
  }
  return nullptr;
}

// Where the raw path starts and ends in the text (before parsing), as the strict check reads it.

std::string join_endpoints(const std::vector<std::string>& endpoints) {
  return fmt::format("{}", fmt::join(endpoints, ", "));
}

}  // namespace

std::vector<Plugin> plugin_table(const VendorHosts& h) {
  Adapter kimi_api{"kimi-api",
                   std::nullopt,
                   "api",
                   std::nullopt,
                   {{h.kimi_coding + "/coding/v1", "kimi_code_api"},
                    {h.moonshot_china + "/v1", "moonshot_api"},
                    {h.moonshot_international + "/v1", "moonshot_api"}},
                   {},
                   std::nullopt};
  return {
      Plugin{"gpt",
             "codex",
             {"openai"},
             {cli("codex-cli", "openai_cli"), cli("codex-personal-cli", "openai_personal_cli"),
              api("openai-api", std::nullopt, "openai_api", {h.openai + "/v1"})}},
      Plugin{"gemini",
             "gemini",
             {"google"},
             {cli("gemini-cli", "google_cli"),
              api("gemini-api", std::nullopt, "google_api",
                  {h.google_generative_language + "/v1beta/openai"})}},
      Plugin{"kimi", "kimi", {"moonshot"}, {cli("kimi-cli", "kimi_code_cli"), kimi_api}},
      Plugin{"fugu",
             "fugu",
             {"sakana"},
             {api("fugu-api", "sakana-api", "sakana_api", {h.sakana + "/v1"})}},
      Plugin{"deepseek",
             "deepseek",
             {},
             {api("deepseek-api", std::nullopt, "deepseek_api", {h.deepseek})}},
      Plugin{"qwen",
             "qwen",
             {"alibaba", "dashscope"},
             {cli("qwen-cli", "alibaba_cli"),
              api("qwen-api", std::nullopt, "alibaba_api",
                  {h.dashscope + "/compatible-mode/v1",
                   h.dashscope_international + "/compatible-mode/v1"})}},
      Plugin{"glm",
             "glm",
             {"zhipu", "zhipuai", "bigmodel"},
             {api("glm-api", std::nullopt, "zhipu_api", {h.zhipu_open_platform + "/api/paas/v4"})}},
      Plugin{
          "grok",
          "grok",
          {"xai"},
          {cli("grok-cli", "grok_cli"), api("xai-api", std::nullopt, "xai_api", {h.xai + "/v1"})}},
      Plugin{"minimax",
             "minimax",
             {},
             {api("minimax-api", std::nullopt, "minimax_api", {h.minimax + "/v1"})}},
      Plugin{"claude-personal",
             "claude-personal",
             {"claude-personal-seat"},
             {cli("claude-personal-cli", "claude_personal_cli")}},
  };
}

std::span<const Plugin> default_plugins() {
  static const std::vector<Plugin> kPlugins = plugin_table(VendorHosts{});
  return kPlugins;
}

const Plugin* orrery_ai_provider_plugin(std::string_view name) {
  return find_plugin(default_plugins(), name);
}

std::string_view api_provider_family(const std::optional<std::string>& provider) {
  struct Family {
    std::string_view name;
    std::array<std::string_view, 3> words;
  };
  static constexpr std::array<Family, 9> kFamilies = {{
      {"openai", {"openai", "", ""}},
      {"xai", {"xai", "grok", ""}},
      {"deepseek", {"deepseek", "", ""}},
      {"gemini", {"gemini", "google", ""}},
      {"kimi", {"kimi", "moonshot", ""}},
      {"glm", {"glm", "zhipuai", "bigmodel"}},
      {"fugu", {"fugu", "sakana", ""}},
      {"minimax", {"minimax", "", ""}},
      {"qwen", {"qwen", "dashscope", "alibaba"}},
  }};
  const std::string n = unicode_lower(provider.value_or(""));
  for (const auto& family : kFamilies) {
    for (auto w : family.words) {
      if (w.empty() || !std::string_view(n).starts_with(w)) {
        continue;
      }
      if (n.size() == w.size() || n[w.size()] == '_' || ascii_digit(n[w.size()])) {
        return family.name;
      }
    }
  }
  return "generic";
}

std::optional<std::string> api_provider_family_supported(
    const std::optional<std::string>& provider) {
  const std::string_view family = api_provider_family(provider);
  if (family == "generic" || orrery_ai_provider_plugin(family) == nullptr) {
    return std::nullopt;
  }
  return std::string(family);
}

std::string executor_adapter_id(const std::optional<std::string>& provider, std::string_view kind) {
  const std::string fallback =
      fmt::format("{}-{}", unicode_lower(js::js_trim(provider.value_or(""))), kind);
  std::string lookup = provider.value_or("");
  if (kind == "api") {
    auto family = api_provider_family_supported(provider);
    if (!family) {
      return fallback;
    }
    lookup = std::move(*family);
  }
  const Plugin* plugin = orrery_ai_provider_plugin(lookup);
  if (plugin == nullptr) {
    return fallback;
  }
  const Adapter* only = nullptr;
  std::size_t count = 0;
  for (const auto& adapter : plugin->adapters) {
    if (adapter.transport == kind) {
      only = &adapter;
      ++count;
    }
  }
  return count == 1 ? only->id : fallback;
}

ExecutorIdentity ExecutorIdentity::cli_bin(std::string_view provider) {
  return ExecutorIdentity{executor_adapter_id(std::string(provider), "cli"), std::nullopt,
                          std::nullopt};
}
ExecutorIdentity ExecutorIdentity::grok_cli_native() {
  return cli_bin("grok");
}
ExecutorIdentity ExecutorIdentity::kimi_cli_native() {
  return cli_bin("kimi");
}
ExecutorIdentity ExecutorIdentity::codex_cli_native() {
  return cli_bin("codex");
}
ExecutorIdentity ExecutorIdentity::gemini_cli_native() {
  return cli_bin("gemini");
}
ExecutorIdentity ExecutorIdentity::claude_personal_cli_native() {
  return ExecutorIdentity{"claude-personal-cli", std::nullopt, std::nullopt};
}
ExecutorIdentity ExecutorIdentity::chat_completions_api(
    const std::optional<std::string>& provider, const std::optional<std::string>& base_url) {
  return ExecutorIdentity{executor_adapter_id(provider, "api"),
                          api_provider_family_supported(provider), base_url};
}

std::optional<std::string> orrery_provider_vendor(std::string_view id) {
  struct Row {
    std::string_view vendor;
    std::array<std::string_view, 4> ids;
  };
  static constexpr std::array<Row, 10> kRows = {{
      {"openai", {"codex", "openai", "codex-personal-cli", ""}},
      {"google", {"gemini", "google", "", ""}},
      {"moonshot", {"kimi", "moonshot", "", ""}},
      {"sakana", {"fugu", "sakana", "", ""}},
      {"deepseek", {"deepseek", "", "", ""}},
      {"alibaba", {"qwen", "alibaba", "dashscope", ""}},
      {"zhipu", {"glm", "zhipu", "zhipuai", "bigmodel"}},
      {"xai", {"grok", "xai", "", ""}},
      {"minimax", {"minimax", "", "", ""}},
      {"anthropic", {"claude-personal", "claude-personal-cli", "", ""}},
  }};
  if (id.empty()) {
    return std::nullopt;
  }
  for (const auto& row : kRows) {
    if (std::find(row.ids.begin(), row.ids.end(), id) != row.ids.end()) {
      return std::string(row.vendor);
    }
  }
  return std::nullopt;
}

std::expected<DerivedTransport, Refusal> catalog_transport_key_for(
    const ExecutorIdentity& identity) {
  return catalog_transport_key_for(identity, default_plugins());
}

std::expected<DerivedTransport, Refusal> catalog_transport_key_for(
    const ExecutorIdentity& identity, std::span<const Plugin> plugins) {
  const std::string wanted = unicode_lower(js::js_trim(identity.adapter_id.value_or("")));
  const Plugin* owner = nullptr;
  const Adapter* adapter = nullptr;
  for (const auto& plugin : plugins) {
    for (const auto& a : plugin.adapters) {
      if (adapter == nullptr && !wanted.empty() &&
          (a.id == wanted || (a.accepted_alias && *a.accepted_alias == wanted))) {
        owner = &plugin;
        adapter = &a;
      }
    }
  }
  if (adapter == nullptr) {
    if (identity.provider_id && !identity.provider_id->empty()) {
      if (const Plugin* named = find_plugin(plugins, *identity.provider_id)) {
        return std::unexpected(Refusal::make(
            kTransportProviderAmbiguous,
            fmt::format("providerId \"{}\" names {} adapter(s) and cannot identify a transport "
                        "on its own; pass the exact adapter id",
                        *identity.provider_id, named->adapters.size())));
      }
    }
    std::string named = "null";
    if (identity.adapter_id && !identity.adapter_id->empty()) {
      named = *identity.adapter_id;
    } else if (identity.provider_id) {
      named = *identity.provider_id;
    }
    return std::unexpected(Refusal::make(kTransportAdapterUnknown,
                                         fmt::format("no installed adapter for \"{}\"", named)));
  }
  const std::string provider(js::js_trim(identity.provider_id.value_or("")));
  if (!provider.empty()) {
    const Plugin* claimed = find_plugin(plugins, provider);
    if (claimed == nullptr) {
      return std::unexpected(Refusal::make(
          kExecutorProviderUnknown,
          fmt::format("providerId \"{}\" names no installed AI Provider plugin; adapter \"{}\" "
                      "cannot execute on its behalf",
                      provider, adapter->id)));
    }
    if (claimed->id != owner->id) {
      return std::unexpected(Refusal::make(
          kExecutorIdentityConflict,
          fmt::format("executor identity conflict: adapter \"{}\" belongs to provider \"{}\", but "
                      "providerId \"{}\" resolves to provider \"{}\"; refusing to execute",
                      adapter->id, owner->id, provider, claimed->id)));
    }
  }
  DerivedTransport out{"", std::nullopt, adapter->transport, owner->id, adapter->id};
  const auto approved = [&](const std::string& endpoint) {
    return std::find(adapter->approved_endpoints.begin(), adapter->approved_endpoints.end(),
                     endpoint) != adapter->approved_endpoints.end();
  };
  if (adapter->catalog_transport_key) {
    out.catalog_transport_key = *adapter->catalog_transport_key;
    if (adapter->transport != "api") {
      return out;
    }
    auto fallback = strict_transport_endpoint(adapter->default_endpoint, adapter->id);
    if (!fallback || !*fallback || !approved(**fallback)) {
      return std::unexpected(Refusal::make(
          kTransportEndpointUndeclared,
          fmt::format("adapter \"{}\" declares no approved endpoint, so it cannot prove where its "
                      "transport lives; it is unschedulable until one is recorded from "
                      "authoritative evidence",
                      adapter->id)));
    }
    auto given = strict_transport_endpoint(identity.base_url, adapter->id);
    if (!given) {
      return std::unexpected(std::move(given.error()));
    }
    if (!*given) {
      out.endpoint = **fallback;
      return out;
    }
    if (approved(**given)) {
      out.endpoint = **given;
      return out;
    }
    return std::unexpected(Refusal::make(
        kTransportEndpointUnknown,
        fmt::format("endpoint \"{}\" is not an approved endpoint for adapter \"{}\"; approved: {}",
                    **given, adapter->id, join_endpoints(adapter->approved_endpoints))));
  }
  if (!adapter->declared_transports.empty()) {
    auto given = strict_transport_endpoint(identity.base_url, adapter->id);
    if (!given) {
      return std::unexpected(std::move(given.error()));
    }
    if (!*given) {
      return std::unexpected(Refusal::make(
          kTransportEndpointRequired,
          fmt::format("adapter \"{}\" serves more than one catalog transport; an exact baseUrl is "
                      "required to tell them apart",
                      adapter->id)));
    }
    std::vector<std::string> declared;
    for (const auto& d : adapter->declared_transports) {
      if (d.endpoint == **given) {
        out.catalog_transport_key = d.catalog_transport_key;
        out.endpoint = d.endpoint;
        return out;
      }
      declared.push_back(d.endpoint);
    }
    return std::unexpected(Refusal::make(
        kTransportEndpointUnknown,
        fmt::format("endpoint \"{}\" is not a declared transport for adapter \"{}\"; declared: {}",
                    **given, adapter->id, join_endpoints(declared))));
  }
  return std::unexpected(
      Refusal::make(kTransportKeyUndeclared,
                    fmt::format("adapter \"{}\" declares no catalog transport key", adapter->id)));
}

}  // namespace orrery_protocol::receipt::providers
