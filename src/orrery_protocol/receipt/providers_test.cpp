#include "orrery_protocol/receipt/providers.hpp"

#include <gtest/gtest.h>

namespace orrery_protocol::receipt::providers {
namespace {

TEST(PluginLookup, NamesAndVendors) {
  struct Case {
    std::string name;
    std::string plugin;  // empty: none
  };
  const std::vector<Case> cases = {
      {"Codex", "gpt"},
      {" openai-api ", "gpt"},
      {"xai", "grok"},
      {"claude-personal-seat", "claude-personal"},
      {"gpt-4o", ""},
      {"sakana-api", ""},
      {"\xEF\xBB\xBFKIMI", "kimi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Plugin* p = orrery_ai_provider_plugin(c.name);
    EXPECT_EQ(p ? p->id : "", c.plugin);
  }
  EXPECT_FALSE(orrery_provider_vendor("gpt").has_value());
  EXPECT_FALSE(orrery_provider_vendor("Codex").has_value());
  EXPECT_EQ(orrery_provider_vendor("codex"), "openai");
  EXPECT_EQ(orrery_provider_vendor("zhipu"), "zhipu");
  EXPECT_EQ(orrery_provider_vendor("claude-personal-cli"), "anthropic");
}

TEST(ApiProviderFamily, Table) {
  struct Case {
    std::optional<std::string> provider;
    std::string family;
  };
  const std::vector<Case> cases = {
      {"OpenAI", "openai"}, {"openai_compatible", "openai"},
      {"qwen2", "qwen"},    {"gemini-2.5", "generic"},
      {"zhipu", "generic"}, {"Grok", "xai"},
      {"bigmodel", "glm"},  {std::nullopt, "generic"},
      {"sakana", "fugu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider.value_or("none"));
    EXPECT_EQ(api_provider_family(c.provider), c.family);
  }
  EXPECT_EQ(api_provider_family_supported("xai"), "xai");
  EXPECT_FALSE(api_provider_family_supported("zhipu").has_value());
}

TEST(ExecutorAdapterId, Table) {
  struct Case {
    std::optional<std::string> provider;
    std::string kind;
    std::string adapter;
  };
  const std::vector<Case> cases = {
      {"Codex ", "cli", "codex-cli"},      {std::nullopt, "api", "-api"},
      {"codex", "cli", "codex-cli"},       {"kimi", "cli", "kimi-cli"},
      {"sakana", "api", "fugu-api"},       {"OpenAI", "api", "openai-api"},
      {"my-proxy", "api", "my-proxy-api"}, {" Gemini ", "api", "gemini-api"},
      {"zhipu", "api", "zhipu-api"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider.value_or("none") + "/" + c.kind);
    EXPECT_EQ(executor_adapter_id(c.provider, c.kind), c.adapter);
  }
  EXPECT_EQ(ExecutorIdentity::grok_cli_native().adapter_id, "grok-cli");
  EXPECT_EQ(ExecutorIdentity::gemini_cli_native().adapter_id, "gemini-cli");
  EXPECT_EQ(ExecutorIdentity::claude_personal_cli_native().adapter_id, "claude-personal-cli");
  const auto api = ExecutorIdentity::chat_completions_api("OpenAI", "https://x");
  EXPECT_EQ(api.adapter_id, "openai-api");
  EXPECT_EQ(api.provider_id, "openai");
  EXPECT_EQ(api.base_url, "https://x");
}

TEST(StrictTransportEndpoint, Table) {
  const std::string tail = "; a catalog endpoint must be an exact https:// origin + path";
  struct Case {
    std::string name;
    std::optional<std::string> endpoint;
    std::optional<std::string> normalised;
    std::string reason;  // empty: accepted
    std::string shown = "";
  };
  const std::vector<Case> cases = {
      {"none", std::nullopt, std::nullopt, ""},
      {"blank", "  ", std::nullopt, ""},
      {"upper host port 443", "https://API.OpenAI.com:443/v1/", "api.openai.com/v1", ""},
      {"port 0443", "https://api.openai.com:0443/v1", "api.openai.com/v1", ""},
      {"port 8443", "https://h.example:8443/v1", "h.example:8443/v1", ""},
      {"port zero", "https://h.example:000/v1", "h.example:0/v1", ""},
      {"bare origin", "https://h.example", "h.example", ""},
      {"lone question mark", "https://h.example/v1?", "h.example/v1", ""},
      {"lone hash", "https://h.example/v1#", "h.example/v1", ""},
      {"trailing dot", "https://h.example./v1", "h.example./v1", ""},
      {"empty userinfo", "https://@h.example/v1", "h.example/v1", ""},
      {"colon userinfo", "https://:@h.example/v1", "h.example/v1", ""},
      {"port too large", "https://h.example:65536/", std::nullopt,
       "is not a parseable absolute URL"},
      {"six digits", "https://h.example:100000/", std::nullopt, "is not a parseable absolute URL"},
      {"port letters", "https://h.example:8a/", std::nullopt, "is not a parseable absolute URL"},
      {"no scheme", "h.example/v1", std::nullopt, "is not a parseable absolute URL"},
      {"http", "http://h.example/v1", std::nullopt, "uses scheme \"http\" instead of https"},
      {"unknown scheme", "gopher://h.example/", std::nullopt, std::string(kReasonGrammar)},
      {"credentials", "https://me:pw@h.example/v1", std::nullopt, "embeds credentials in the URL",
       "https://[redacted]@h.example/v1"},
      {"query", "https://h.example/v1?a=1", std::nullopt, "carries a query string"},
      {"fragment", "https://h.example/v1#x", std::nullopt, "carries a fragment"},
      {"one slash", "https:/h.example/v1", std::nullopt,
       "path \"/h.example/v1\" was rewritten by URL normalisation to \"/v1\""},
      {"three slashes", "https:///h.example/v1", std::nullopt,
       "path \"/h.example/v1\" was rewritten by URL normalisation to \"/v1\""},
      {"dot segment", "https://h.example/a/../v1", std::nullopt,
       "contains a \".\" or \"..\" path segment"},
      {"percent dot", "https://h.example/%2E/v1", std::nullopt,
       "contains a percent-encoded dot segment"},
      {"backslash", "https://h.example\\v1", std::nullopt, "contains a backslash"},
      {"space", "https://h.example/a b", std::nullopt, std::string(kReasonGrammar)},
      {"ipv4", "https://127.0.0.1/v1", std::nullopt, std::string(kReasonGrammar)},
      {"punycode", "https://xn--abc.example/", std::nullopt, std::string(kReasonGrammar)},
      {"double dot", "https://h..example/", std::nullopt, std::string(kReasonGrammar)},
      {"ipv6", "https://[::1]/", std::nullopt, std::string(kReasonGrammar)},
      {"brace in path", "https://h.example/{x}", std::nullopt, std::string(kReasonGrammar)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = strict_transport_endpoint(c.endpoint, "openai-api");
    if (c.reason.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(*r, c.normalised);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "TRANSPORT_ENDPOINT_UNSAFE");
    const std::string shown = c.shown.empty() ? *c.endpoint : c.shown;
    EXPECT_EQ(r.error().message,
              "endpoint \"" + shown + "\" for adapter \"openai-api\" " + c.reason + tail);
  }
}

// Inputs where a browser-style URL reading and the strict endpoint grammar part ways: each row
// pins whether the strict check accepts (and what it normalises to) or which reason refuses first.
TEST(StrictTransportEndpoint, RefusesWhereUrlReadingsDiffer) {
  const std::string kGrammar =
      "is outside the endpoint grammar this verifier implements (it is not an exact https origin "
      "+ path)";
  const std::string kNotParseable = "is not a parseable absolute URL";
  struct Case {
    std::string endpoint;
    std::string normalised;  // empty: refused
    std::string reason = "";
    std::string shown = "";  // the endpoint as the message shows it; empty: as given
  };
  const std::vector<Case> cases = {
      // user information
      {"https://u@h.example/v1", "", "embeds credentials in the URL",
       "https://[redacted]@h.example/v1"},
      {"https://u:@h.example/v1", "", "embeds credentials in the URL",
       "https://[redacted]@h.example/v1"},
      {"https://:p@h.example/v1", "", "embeds credentials in the URL",
       "https://[redacted]@h.example/v1"},
      {"https://::@h.example/v1", "", "embeds credentials in the URL",
       "https://[redacted]@h.example/v1"},
      {"https://@@h.example/v1", "", "embeds credentials in the URL",
       "https://[redacted]@h.example/v1"},
      {"https://a@b@h.example/v1", "", "embeds credentials in the URL",
       "https://[redacted]@h.example/v1"},
      {"https://h.example:443@x.example/v1", "", "embeds credentials in the URL",
       "https://[redacted]@x.example/v1"},
      {"https://@:443/v1", "", kNotParseable, "https://[redacted]@:443/v1"},
      {"https://u@[::1]/v1", "", kGrammar, "https://[redacted]@[::1]/v1"},
      {"https://h.example/x@y", "h.example/x@y"},
      {"https://u@h.example?x@y", "", "embeds credentials in the URL",
       "https://[redacted]@h.example?x@y"},
      // ports
      {"https://h.example:", "h.example"},
      {"https://h.example:443", "h.example"},
      {"https://h.example:00000000443/v1", "h.example/v1"},
      {"https://h.example:65535/v1", "h.example:65535/v1"},
      {"https://h.example:+1/v1", "", kNotParseable},
      {"https://h.example:-1/v1", "", kNotParseable},
      {"https://h.example:1:2/v1", "", kNotParseable},
      {"https://:443/v1", "", kNotParseable},
      {"wss://h.example:443/", "", "uses scheme \"wss\" instead of https"},
      {"ftp://h.example:21", "", "uses scheme \"ftp\" instead of https"},
      {"https://h.example:8443", "h.example:8443"},
      {"https://h.example:0x1/v1", "", kNotParseable},
      // IPv6 literals and brackets
      {"https://[::1]:443/", "", kGrammar},
      {"https://[h]/", "", kGrammar},
      {"https://h]/", "", kGrammar},
      {"https://:[/", "", kGrammar},
      {"https://h.example:[1]/", "", kGrammar},
      {"https://[::1", "", kGrammar},
      {"https://[::ffff:1.2.3.4]/", "", kGrammar},
      {"https://h.example/[x]", "h.example/[x]"},
      // percent-encoding
      {"https://h%2Eexample/", "", kGrammar},
      {"https://h%41.example/", "", kGrammar},
      {"https://h.example/%2e%2E", "", "contains a percent-encoded dot segment"},
      {"https://h.example/v1%2e", "", "contains a percent-encoded dot segment"},
      {"https://h.example/a%20b", "h.example/a%20b"},
      {"https://h.example/%2Fx", "h.example/%2Fx"},
      {"https://h.example/%2", "h.example/%2"},
      {"https://h.example/v1?%2e", "", "carries a query string"},
      {"https://h.example/%2e./x", "", "contains a percent-encoded dot segment"},
      // backslashes
      {"https:\\\\h.example/v1", "", "contains a backslash"},
      {"https://h.example/v1?\\", "", "contains a backslash"},
      {"\\\\h.example", "", "contains a backslash"},
      {"https:/\\h.example/v1", "", "contains a backslash"},
      {"https://u\\@h.example/v1", "", "contains a backslash"},
      // blanks and bytes outside printable ASCII
      {" https://h.example/v1 ", "h.example/v1"},
      {"\thttps://h.example/v1\n", "h.example/v1"},
      {"https://h.example/\tv1", "", kGrammar},
      {"https://h.example/v1\r", "h.example/v1"},
      {"https://h.example/v1\x7F", "", kGrammar},
      {"\xEF\xBB\xBFhttps://h.example/v1", "h.example/v1"},
      {"https://h.example/\xC3\xA9", "", kGrammar},
      {"https://b\xC3\xBC"
       "cher.example/",
       "", kGrammar},
      {"https://h.example /v1", "", kGrammar},
      {"\xC2\xA0https://h.example/v1\xC2\xA0", "h.example/v1"},
      // scheme spelling
      {"HTTPS://H.EXAMPLE/V1", "h.example/V1"},
      {"HtTp://h.example/", "", "uses scheme \"http\" instead of https"},
      {"HTTPS:/h.example/v1", "",
       "path \"/h.example/v1\" was rewritten by URL normalisation to \"/v1\""},
      {"WSS://h.example/", "", "uses scheme \"wss\" instead of https"},
      {"Gopher://h.example/", "", kGrammar},
      {"javascript:alert(1)", "", kGrammar},
      {"mailto:a@b.example", "", kGrammar, "[redacted]@b.example"},
      {"a:", "", kGrammar},
      {"https:h.example/v1", "h.example/v1"},
      {"https:h.example", "h.example"},
      {"https:", "", kNotParseable},
      {"https://", "", kNotParseable},
      {"https//h.example", "", kNotParseable},
      {"1https://h.example", "", kNotParseable},
      {"https:////h.example/v1", "",
       "path \"//h.example/v1\" was rewritten by URL normalisation to \"/v1\""},
      {"h+s-x.y://h.example/", "", kGrammar},
      // hosts
      {"https://h_x.example/", "", kGrammar},
      {"https://h-.example/", "h-.example"},
      {"https://-h.example/", "-h.example"},
      {"https://1h.example/", "1h.example"},
      {"https://h.123/", "", kGrammar},
      {"https://h.1a/", "", kGrammar},
      {"https://0x7f.1/", "", kGrammar},
      {"https://h.example../", "", kGrammar},
      {"https://./", "", kGrammar},
      {"https://XN--abc.example/", "", kGrammar},
      {"https://a.xn--/", "", kGrammar},
      {"https://localhost/v1", "localhost/v1"},
      {"https://H.Example./v1", "h.example./v1"},
      // paths, queries and fragments
      {"https://h.example?x", "", "carries a query string"},
      {"https://h.example#", "h.example"},
      {"https://h.example/v1/", "h.example/v1"},
      {"https://h.example//", "h.example/"},
      {"https://h.example/a\"b", "", kGrammar},
      {"https://h.example/a`b", "", kGrammar},
      {"https://h.example/a^b", "", kGrammar},
      {"https://h.example/a|b", "", kGrammar},
      {"https://h.example/a<b>", "", kGrammar},
      {"https://h.example/./", "", "contains a \".\" or \"..\" path segment"},
      {"https://h.example/.", "", "contains a \".\" or \"..\" path segment"},
      {"https://h.example/...", "h.example/..."},
      {"https://h.example/v1?../", "", "carries a query string"},
      {"https://h.example?/../", "", "carries a query string"},
      {"https://h.example/v1?#x", "", "carries a fragment"},
      {"https://h.example/v1?q#", "", "carries a query string"},
      {"https://h.example/v1#?", "", "carries a fragment"},
      {"https://h.example/v1?a\"b", "", "carries a query string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    const auto r = strict_transport_endpoint(c.endpoint, "openai-api");
    if (c.reason.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(*r, c.normalised);
      continue;
    }
    ASSERT_FALSE(r.has_value()) << r->value_or("none");
    EXPECT_EQ(r.error().code, "TRANSPORT_ENDPOINT_UNSAFE");
    const std::string shown = c.shown.empty() ? c.endpoint : c.shown;
    EXPECT_EQ(r.error().message,
              "endpoint \"" + shown + "\" for adapter \"openai-api\" " + c.reason +
                  "; a catalog endpoint must be an exact https:// origin + path");
  }
}

TEST(RedactEndpointUserinfo, Table) {
  EXPECT_EQ(redact_endpoint_userinfo("https://a:b@c@h/x@y"), "https://[redacted]@h/x@y");
  EXPECT_EQ(redact_endpoint_userinfo("https://h/x@y"), "https://h/x@y");
  EXPECT_EQ(redact_endpoint_userinfo("u@h/p"), "[redacted]@h/p");
  EXPECT_EQ(redact_endpoint_userinfo("https:\\\\u@h"), "https:\\\\[redacted]@h");
}

TEST(CatalogTransportKeyFor, Derivations) {
  const auto codex = catalog_transport_key_for(ExecutorIdentity::codex_cli_native());
  ASSERT_TRUE(codex.has_value()) << codex.error().message;
  EXPECT_EQ(codex->catalog_transport_key, "openai_cli");
  EXPECT_EQ(codex->transport, "cli");
  EXPECT_EQ(codex->provider_id, "gpt");
  EXPECT_EQ(codex->adapter_id, "codex-cli");
  EXPECT_FALSE(codex->endpoint.has_value());

  auto with_provider = ExecutorIdentity::codex_cli_native();
  with_provider.provider_id = "OpenAI";
  EXPECT_TRUE(catalog_transport_key_for(with_provider).has_value());

  const auto sakana = catalog_transport_key_for(ExecutorIdentity{" SAKANA-API ", {}, {}});
  ASSERT_TRUE(sakana.has_value()) << sakana.error().message;
  EXPECT_EQ(sakana->catalog_transport_key, "sakana_api");
  EXPECT_EQ(sakana->adapter_id, "fugu-api");
  EXPECT_EQ(sakana->endpoint, "api.sakana.ai/v1");

  const auto moonshot =
      catalog_transport_key_for(ExecutorIdentity{"kimi-api", {}, "https://api.moonshot.ai/v1/"});
  ASSERT_TRUE(moonshot.has_value()) << moonshot.error().message;
  EXPECT_EQ(moonshot->catalog_transport_key, "moonshot_api");
  EXPECT_EQ(moonshot->endpoint, "api.moonshot.ai/v1");

  const auto approved = catalog_transport_key_for(
      ExecutorIdentity{"openai-api", "openai", "https://api.openai.com/v1"});
  ASSERT_TRUE(approved.has_value()) << approved.error().message;
  EXPECT_EQ(approved->endpoint, "api.openai.com/v1");
}

TEST(CatalogTransportKeyFor, Refusals) {
  struct Case {
    std::string name;
    ExecutorIdentity identity;
    std::string code;
    std::string message;
  };
  auto conflict = ExecutorIdentity::codex_cli_native();
  conflict.provider_id = "gemini";
  const std::vector<Case> cases = {
      {"conflict", conflict, "EXECUTOR_IDENTITY_CONFLICT",
       "executor identity conflict: adapter \"codex-cli\" belongs to provider \"gpt\", but "
       "providerId \"gemini\" resolves to provider \"gemini\"; refusing to execute"},
      {"unknown provider",
       {"codex-cli", " acme ", {}},
       "EXECUTOR_PROVIDER_UNKNOWN",
       "providerId \"acme\" names no installed AI Provider plugin; adapter \"codex-cli\" cannot "
       "execute on its behalf"},
      {"ambiguous",
       {{}, "qwen", {}},
       "TRANSPORT_PROVIDER_AMBIGUOUS",
       "providerId \"qwen\" names 2 adapter(s) and cannot identify a transport on its own; pass "
       "the exact adapter id"},
      {"nothing", {}, "TRANSPORT_ADAPTER_UNKNOWN", "no installed adapter for \"null\""},
      {"unknown adapter",
       {"mystery", "", {}},
       "TRANSPORT_ADAPTER_UNKNOWN",
       "no installed adapter for \"mystery\""},
      {"kimi without url",
       {"kimi-api", {}, {}},
       "TRANSPORT_ENDPOINT_REQUIRED",
       "adapter \"kimi-api\" serves more than one catalog transport; an exact baseUrl is required "
       "to tell them apart"},
      {"kimi unknown host",
       {"kimi-api", {}, "https://other.example/v1"},
       "TRANSPORT_ENDPOINT_UNKNOWN",
       "endpoint \"other.example/v1\" is not a declared transport for adapter \"kimi-api\"; "
       "declared: api.kimi.com/coding/v1, api.moonshot.cn/v1, api.moonshot.ai/v1"},
      {"port 8443",
       {"openai-api", {}, "https://api.openai.com:8443/v1"},
       "TRANSPORT_ENDPOINT_UNKNOWN",
       "endpoint \"api.openai.com:8443/v1\" is not an approved endpoint for adapter "
       "\"openai-api\"; approved: api.openai.com/v1"},
      {"unsafe base url",
       {"openai-api", {}, "http://api.openai.com/v1"},
       "TRANSPORT_ENDPOINT_UNSAFE",
       "endpoint \"http://api.openai.com/v1\" for adapter \"openai-api\" uses scheme \"http\" "
       "instead of https; a catalog endpoint must be an exact https:// origin + path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = catalog_transport_key_for(c.identity);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(CatalogTransportKeyFor, TableWithoutProof) {
  std::vector<Plugin> plugins = plugin_table(VendorHosts{});
  plugins[0].adapters[2].approved_endpoints = {"elsewhere.example/v1"};
  const auto undeclared =
      catalog_transport_key_for(ExecutorIdentity{"openai-api", {}, {}}, plugins);
  ASSERT_FALSE(undeclared.has_value());
  EXPECT_EQ(undeclared.error().code, "TRANSPORT_ENDPOINT_UNDECLARED");
  plugins[0].adapters[0].catalog_transport_key.reset();
  const auto no_key = catalog_transport_key_for(ExecutorIdentity{"codex-cli", {}, {}}, plugins);
  ASSERT_FALSE(no_key.has_value());
  EXPECT_EQ(no_key.error().code, "TRANSPORT_KEY_UNDECLARED");
  EXPECT_EQ(no_key.error().message, "adapter \"codex-cli\" declares no catalog transport key");
}

}  // namespace
}  // namespace orrery_protocol::receipt::providers
