#include "orrery_protocol/receipt/providers.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "orrery_protocol/receipt/js.hpp"

namespace orrery_protocol::receipt::providers {
namespace {

constexpr std::string_view kUnsafeTail =
    "; a catalog endpoint must be an exact https:// origin + path";

bool ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool ascii_alnum(char c) {
  return ascii_alpha(c) || ascii_digit(c);
}
bool scheme_char(char c) {
  return ascii_alnum(c) || c == '+' || c == '-' || c == '.';
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::string unicode_lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Length of a leading scheme ("letter, then letters, digits, + - .") ending at a ":", or 0.
std::size_t scheme_length(std::string_view text) {
  if (text.empty() || !ascii_alpha(text[0])) {
    return 0;
  }
  std::size_t i = 1;
  while (i < text.size() && scheme_char(text[i])) {
    ++i;
  }
  return i < text.size() && text[i] == ':' ? i : 0;
}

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

Refusal unsafe(std::string_view redacted, std::string_view adapter, std::string_view reason) {
  return Refusal::make(kTransportEndpointUnsafe,
                       fmt::format("endpoint \"{}\" for adapter \"{}\" {}{}", redacted, adapter,
                                   reason, kUnsafeTail));
}

// Where the raw path starts and ends in the text (before parsing), as the strict check reads it.
std::string_view raw_path_of(std::string_view remainder) {
  const auto start = remainder.find_first_of("/?#\\");
  if (start == std::string_view::npos) {
    return {};
  }
  const std::string_view rest = remainder.substr(start);
  return rest.substr(0, rest.find_first_of("?#"));
}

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

std::string redact_endpoint_userinfo(std::string_view text) {
  std::size_t start = scheme_length(text);
  if (start > 0 && start + 1 < text.size() && (text[start + 1] == '/' || text[start + 1] == '\\')) {
    ++start;  // through the ":"
  } else {
    start = 0;
  }
  while (start < text.size() && (text[start] == '/' || text[start] == '\\')) {
    ++start;
  }
  const auto end_rel = text.substr(start).find_first_of("/?#\\");
  const std::string_view authority = text.substr(start, end_rel);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) {
    return std::string(text);
  }
  return fmt::format("{}{}{}", text.substr(0, start), kRedactedUserinfo,
                     text.substr(start + at + 1));
}

std::expected<ParsedUrl, std::string_view> parse_url(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSchemes = {
      {{"ws", "80"}, {"wss", "443"}, {"http", "80"}, {"https", "443"}, {"ftp", "21"}}};
  const std::size_t scheme_len = scheme_length(text);
  if (scheme_len == 0) {
    return std::unexpected(kReasonNotParseable);
  }
  ParsedUrl url;
  url.scheme = ascii_lower(text.substr(0, scheme_len));
  std::string_view default_port;
  for (const auto& [name, port] : kSchemes) {
    if (url.scheme == name) {
      default_port = port;
    }
  }
  if (default_port.empty()) {
    return std::unexpected(kReasonGrammar);
  }
  std::string_view rest = text.substr(scheme_len + 1);
  while (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  rest.remove_prefix(authority.size());
  std::string_view host_port = authority;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    url.credentials = !(userinfo.empty() || userinfo == ":");
    host_port = authority.substr(at + 1);
  }
  if (host_port.find('[') != std::string_view::npos) {
    return std::unexpected(kReasonGrammar);
  }
  const auto colon = host_port.find(':');
  const std::string_view host = host_port.substr(0, colon);
  const std::string_view port =
      colon == std::string_view::npos ? std::string_view() : host_port.substr(colon + 1);
  if (host.empty()) {
    return std::unexpected(kReasonNotParseable);
  }
  if (!std::all_of(host.begin(), host.end(),
                   [](char c) { return ascii_alnum(c) || c == '-' || c == '.'; })) {
    return std::unexpected(kReasonGrammar);
  }
  std::vector<std::string_view> labels;
  for (std::size_t s = 0;;) {
    const auto dot = host.find('.', s);
    labels.push_back(host.substr(s, dot == std::string_view::npos ? dot : dot - s));
    if (dot == std::string_view::npos) {
      break;
    }
    s = dot + 1;
  }
  if (labels.size() >= 2 && labels.back().empty()) {
    labels.pop_back();
  }
  for (auto label : labels) {
    if (label.empty() || ascii_lower(label).starts_with("xn--")) {
      return std::unexpected(kReasonGrammar);
    }
  }
  if (ascii_digit(labels.back().front())) {
    return std::unexpected(kReasonGrammar);
  }
  url.host = ascii_lower(host);
  if (!port.empty()) {
    if (!std::all_of(port.begin(), port.end(), ascii_digit)) {
      return std::unexpected(kReasonNotParseable);
    }
    std::string_view digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
    if (digits.size() > 5 || (!digits.empty() && std::stoul(std::string(digits)) > 65535)) {
      return std::unexpected(kReasonNotParseable);
    }
    const std::string normal = digits.empty() ? "0" : std::string(digits);
    if (normal != default_port) {
      url.port = normal;
    }
  }
  const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  rest.remove_prefix(path.size());
  if (path.find_first_of("\"<>^`{|}") != std::string_view::npos) {
    return std::unexpected(kReasonGrammar);
  }
  url.path = path.empty() ? "/" : std::string(path);
  if (!rest.empty() && rest.front() == '?') {
    const auto hash = rest.find('#');
    url.query = rest.substr(1, hash == std::string_view::npos ? hash : hash - 1).size() > 0;
    rest.remove_prefix(hash == std::string_view::npos ? rest.size() : hash);
  }
  if (!rest.empty() && rest.front() == '#') {
    url.fragment = rest.size() > 1;
  }
  return url;
}

std::expected<std::optional<std::string>, Refusal> strict_transport_endpoint(
    const std::optional<std::string>& endpoint, std::string_view adapter_id) {
  const std::string_view text = endpoint ? js::js_trim(*endpoint) : std::string_view();
  if (text.empty()) {
    return std::optional<std::string>();
  }
  const std::string redacted = redact_endpoint_userinfo(text);
  const auto fail = [&](std::string_view reason) {
    return std::unexpected(unsafe(redacted, adapter_id, reason));
  };
  std::string_view remainder = text;
  if (const auto len = scheme_length(text); len > 0 && text.substr(len).starts_with("://")) {
    remainder = text.substr(len + 3);
  }
  const std::string_view raw_path = raw_path_of(remainder);
  if (remainder.find('\\') != std::string_view::npos) {
    return fail(kReasonBackslash);
  }
  if (ascii_lower(raw_path).find("%2e") != std::string::npos) {
    return fail(kReasonPercentDot);
  }
  for (std::size_t s = 0; s <= raw_path.size();) {
    const auto slash = raw_path.find('/', s);
    const auto segment = raw_path.substr(s, slash == std::string_view::npos ? slash : slash - s);
    if (segment == "." || segment == "..") {
      return fail(kReasonDotSegment);
    }
    if (slash == std::string_view::npos) {
      break;
    }
    s = slash + 1;
  }
  if (!std::all_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 33 && b <= 126;
      })) {
    return fail(kReasonGrammar);
  }
  auto url = parse_url(text);
  if (!url) {
    return fail(url.error());
  }
  const std::string raw = raw_path.empty() ? std::string("/") : std::string(raw_path);
  if (raw != url->path) {
    return fail(fmt::format("path \"{}\" was rewritten by URL normalisation to \"{}\"",
                            redact_endpoint_userinfo(raw), redact_endpoint_userinfo(url->path)));
  }
  if (url->scheme != "https") {
    return fail(fmt::format("uses scheme \"{}\" instead of https", url->scheme));
  }
  if (url->credentials) {
    return fail(kReasonCredentials);
  }
  if (url->query) {
    return fail(kReasonQuery);
  }
  if (url->fragment) {
    return fail(kReasonFragment);
  }
  std::string path = url->path;
  if (path.ends_with('/')) {
    path.pop_back();
  }
  std::string out = url->host;
  if (url->port) {
    out += ":" + *url->port;
  }
  return std::optional<std::string>(out + path);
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
