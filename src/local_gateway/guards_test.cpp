#include "local_gateway/guards.hpp"

#include <gtest/gtest.h>

#include "base/url.hpp"
#include "local_gateway/loopback.hpp"

namespace local_gateway::guards {
namespace {

TEST(Guards, OkHost) {
  struct Case {
    std::optional<std::string_view> host;
    bool ok;
  };
  const Case cases[] = {
      {std::nullopt, true},      {"", true},           {"127.0.0.1", true},
      {"127.0.0.1:0", true},     {"localhost:9209", true}, {"[::1]:65536", true},
      {"127.0.0.10", false},     {"localhost:", false},  {"localhost:80a", false},
      {"LOCALHOST", false},      {"127.0.0.1 ", false},  {"localhost.", false},
      {"example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host.value_or("<absent>"));
    EXPECT_EQ(ok_host(c.host), c.ok);
  }
}

TEST(Guards, ClientProtocolProblem) {
  struct Case {
    std::optional<std::string_view> value;
    std::optional<std::string> problem;
  };
  const std::string forty(40, 'a');
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"2", std::nullopt},
      {" 2 ", std::nullopt},
      {"2.0", std::nullopt},
      {"0x2", std::nullopt},
      {"+2", std::nullopt},
      {"1",
       "client protocol 1 is older than the minimum 2 this gateway supports; upgrade the Orrery "
       "client"},
      {"3", "client protocol 3 is newer than this gateway's 2; upgrade the gateway"},
      {"abc", "client protocol \"abc\" is not a positive integer"},
      {"2.5", "client protocol \"2.5\" is not a positive integer"},
      {"0", "client protocol \"0\" is not a positive integer"},
      {"2, 2", "client protocol \"2, 2\" is not a positive integer"},
      {forty, "client protocol \"" + std::string(32, 'a') + "\" is not a positive integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<absent>"));
    EXPECT_EQ(client_protocol_problem(c.value), c.problem);
  }
}

TEST(Guards, QueryCredentialViolations) {
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"same name twice after normalising",
       {{"API-Key", "1"}, {"api_key", "2"}, {"apikey", "3"}},
       {"api_key", "apikey"}},
      {"capitals and hyphen", {{"Access-Token", "x"}}, {"access_token"}},
      {"white space", {{"refresh token", "x"}}, {"refresh_token"}},
      {"ticket is not a credential", {{"ticket", "x"}, {"q", "token"}}, {}},
      {"order of first appearance", {{"pwd", ""}, {"sid", ""}, {"PWD", ""}}, {"pwd", "sid"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(query_credential_violations(c.pairs), c.found);
  }
}

TEST(Guards, PathClasses) {
  EXPECT_TRUE(is_loopback_browse_public_path("/healthz"));
  EXPECT_TRUE(is_loopback_browse_public_path("/api/local/browse-identity"));
  EXPECT_FALSE(is_loopback_browse_public_path("/api/health/"));
  struct Case {
    std::string_view path;
    bool tool;
  };
  const Case cases[] = {
      {"/api/local/tasks/t1/files", true},
      {"/api/local/tasks/t1/terminal/sessions", true},
      {"/api/local/tasks/t1/files/content", true},
      {"/api/local/tasks//files", false},
      {"/api/local/tasks/t1/files/", false},
      {"/api/local/tasks/a/b/files", false},
      {"/api/local/tasks/", false},
      {"/api/local/tasks/t1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_local_task_tool_path(c.path), c.tool);
  }
}

TEST(Guards, LoopbackCorsHeaders) {
  const std::string padded = "  " + std::string(kWebAppOrigin) + "/ ";
  const auto allowed = loopback_cors_headers(padded);
  ASSERT_TRUE(allowed.has_value());
  const HeaderList expected = {
      {"access-control-allow-origin", std::string(kWebAppOrigin)},
      {"access-control-allow-credentials", "false"},
      {"access-control-allow-headers", "Authorization, Content-Type"},
      {"access-control-allow-methods", "GET, POST, OPTIONS"},
      {"access-control-max-age", "600"},
      {"vary", "Origin"},
  };
  EXPECT_EQ(*allowed, expected);
  EXPECT_TRUE(loopback_cors_headers(kCloudWebOrigin).has_value());
  std::string upper(kCloudWebOrigin);
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  for (const std::string& refused :
       {upper, std::string(kCloudWebOrigin) + ":443", std::string(kCloudWebOrigin) + "/x",
        std::string("http://") + std::string(kCloudWebOrigin.substr(8)), std::string()}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(loopback_cors_headers(refused).has_value());
  }
  EXPECT_FALSE(loopback_cors_headers(std::nullopt).has_value());
}

TEST(Loopback, IsLoopbackHostname) {
  struct Case {
    std::string_view host;
    bool loopback;
  };
  const Case cases[] = {
      {"[::1]", true},          {"::1", true},          {"LOCALHOST", true},
      {"127.0.0.1", true},      {"127.000.000.001", true}, {"127.999.1.1", true},
      {"127.1", false},         {"127.0.0.1.", false},  {"128.0.0.1", false},
      {"127.0.0.1234", false},  {"localhost.", false},  {"[::2]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(loopback::is_loopback_hostname(c.host), c.loopback);
  }
}

TEST(Loopback, IsAllowedCloudTransport) {
  struct Case {
    std::string_view url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://cloud.example/", true},
      {"http://127.0.0.1:8080/", true},
      {"http://localhost/", true},
      {"http://[::1]:9/", true},
      {"http://cloud.example/", false},
      {"ftp://127.0.0.1/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto url = base::url::parse(c.url);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(loopback::is_allowed_cloud_transport(*url), c.allowed);
  }
}

}  // namespace
}  // namespace local_gateway::guards
