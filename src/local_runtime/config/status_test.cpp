#include "local_runtime/config/status.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace local_runtime::config {
namespace {

using Json = nlohmann::json;

TEST(ConfigStatus, Effective) {
  const auto clear = ConfigEffective::describe(false, false, false);
  EXPECT_EQ(
      clear.to_json().dump(),
      R"({"workspace_root":"unchanged","listen":"unchanged; current process keeps its existing bind","ai":"unchanged","in_flight_commands":"keep the cwd captured when they started; they are not moved to another workspace"})");
  const auto set = ConfigEffective::describe(true, true, true);
  EXPECT_EQ(set.listen, "saved now; the bind address changes only on the next backend start");
  EXPECT_EQ(set.workspace_root,
            "already live for new file and command operations; in-flight commands keep their "
            "original cwd");
  EXPECT_EQ(set.ai,
            "already live for new AI runs; in-flight runs keep the connection, workspace and "
            "device captured at start");
}

TEST(ConfigStatus, CapabilityOfSections) {
  const Json permissions_only{{"handPermissions", Json::object()}};
  const Json cloud{{"wire", "orrery_0_100_66"},
                   {"base_url", "https://c"},
                   {"tenant_id", "t"},
                   {"token_ref", "env:T"}};
  const Json inline_token{{"wire", "orrery_0_100_66"},
                          {"base_url", "https://c"},
                          {"tenant_id", "t"},
                          {"token_ref", "env:T"},
                          {"token", "tok-very-secret"}};
  const Json object = Json::object();
  const Json number = 5;
  struct Case {
    std::string_view name;
    std::string_view section;
    const Json* value;
    CapabilityStatus expected;
  };
  const Case cases[] = {
      {"cloud permissions only", "Cloud", &permissions_only, {false, "not configured"}},
      {"cloud absent", "Cloud", nullptr, {false, "not configured"}},
      {"cloud valid",
       "Cloud",
       &cloud,
       {true, "orrery_0_100_66 configured; registration is explicit"}},
      {"cloud inline token",
       "Cloud",
       &inline_token,
       {false, "Cloud configuration must not include token; use token_ref"}},
      {"ai absent", "AI", nullptr, {false, "not configured"}},
      {"other absent", "Mail", nullptr, {false, "not configured"}},
      {"other object", "Mail", &object, {false, "this candidate does not deliver Mail"}},
      {"other number",
       "Mail",
       &number,
       {false, "invalid Mail configuration: expected object or null, got 5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(capability_status(c.section, c.value), c.expected);
  }
}

TEST(ConfigStatus, RedactsSecretMembers) {
  const Json in = Json::parse(R"({
    "apiKey": "k1", "nested": {"password": "p1", "Token": "kept", "API_KEY": "kept"},
    "list": [{"token": "t1"}, {"token": "t2"}], "secret": {"token": "inner"},
    "credential": null, "token": "", "api_key": 7, "credential_ref": "env:X"})");
  EXPECT_EQ(redact_secret_fields(in), Json::parse(R"({
    "apiKey": "***", "nested": {"password": "***", "Token": "kept", "API_KEY": "kept"},
    "list": [{"token": "***"}, {"token": "***"}], "secret": {"token": "inner"},
    "credential": null, "token": "", "api_key": 7, "credential_ref": "env:X"})"));
  EXPECT_TRUE(is_secret_field("credential"));
  EXPECT_FALSE(is_secret_field("credential_ref"));
}

TEST(ConfigStatus, QuotedSectionsHideSecrets) {
  const Json pasted =
      Json::array({Json{{"api_key", "plain-secret-value"}}, "sk-abcdefghijklmnopqrst"});
  for (const auto name : {"AI", "Cloud", "Mail"}) {
    SCOPED_TRACE(name);
    const auto got = capability_status(name, &pasted);
    EXPECT_FALSE(got.available);
    EXPECT_NE(got.reason.find("expected object or null, got ["), std::string::npos) << got.reason;
    EXPECT_EQ(got.reason.find("plain-secret-value"), std::string::npos) << got.reason;
    EXPECT_EQ(got.reason.find("abcdefghijklmnopqrst"), std::string::npos) << got.reason;
  }
  EXPECT_EQ(quoted_value(Json::array()), "[]");
  EXPECT_EQ(quoted_value(Json{{"model", "m"}, {"token", "t"}}), R"({"model":"m","token":"***"})");
}

TEST(ConfigStatus, RuntimeStatusJson) {
  RuntimeStatus status;
  status.workspace_root = "/w";
  status.workspace_ok = true;
  status.workspaces = {"/w", "/x"};
  status.listen = "127.0.0.1:0";
  status.ai = {false, "not configured"};
  status.cloud = {false, "not configured"};
  EXPECT_EQ(
      status.to_json().dump(),
      R"({"workspace_root":"/w","workspace_ok":true,"workspaces":["/w","/x"],"listen":"127.0.0.1:0","ai":{"available":false,"reason":"not configured"},"cloud":{"available":false,"reason":"not configured"},"accepting":true,"paused":false,"execution_count":0})");
}

// The byte-ordered form holds exactly what the ordered one holds (its keys sorted).
TEST(ConfigStatus, RuntimeStatusSortedJsonMatchesOrdered) {
  RuntimeStatus status;
  status.workspace_root = "/w";
  status.workspace_ok = true;
  status.workspaces = {"/w", "/x"};
  status.listen = "127.0.0.1:0";
  status.ai = {true, "AI wire api"};
  status.cloud = {false, "not configured"};
  status.accepting = false;
  status.paused = true;
  status.execution_count = 3;
  EXPECT_EQ(
      status.to_sorted_json().dump(),
      R"({"accepting":false,"ai":{"available":true,"reason":"AI wire api"},"cloud":{"available":false,"reason":"not configured"},"execution_count":3,"listen":"127.0.0.1:0","paused":true,"workspace_ok":true,"workspace_root":"/w","workspaces":["/w","/x"]})");
  EXPECT_EQ(status.to_sorted_json(), Json(status.to_json()));
}

}  // namespace
}  // namespace local_runtime::config
