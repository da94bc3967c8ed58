#include "local_gateway/satellite/brain_hand/serve/config.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "testing/temp_dir.hpp"

namespace local_gateway::satellite::brain_hand::serve::config {
namespace {

using base::js::JsValue;

using Vars = std::map<std::string, std::string, std::less<>>;

auto getter(const Vars& vars) {
  return [&vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

JsValue json(std::string_view text) {
  auto parsed = base::js::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : JsValue();
}

TEST(ServeConfig, NumericSettingsFollowNumberConversionFloorAndBounds) {
  struct Case {
    std::string var;
    std::string value;
    double ServeSettings::*field;
    double expected;
  };
  const Case cases[] = {
      {"ORRERY_HAND_CALL_CONCURRENCY", "1000", &ServeSettings::call_concurrency, 256},
      {"ORRERY_HAND_CALL_CONCURRENCY", "0", &ServeSettings::call_concurrency, 256},
      {"ORRERY_HAND_CALL_CONCURRENCY", "-3", &ServeSettings::call_concurrency, 256},
      {"ORRERY_HAND_CALL_CONCURRENCY", "0.9", &ServeSettings::call_concurrency, 1},
      {"ORRERY_HAND_CALL_CONCURRENCY", " 12 ", &ServeSettings::call_concurrency, 12},
      {"ORRERY_HAND_CALL_CONCURRENCY", "0x10", &ServeSettings::call_concurrency, 16},
      {"ORRERY_HAND_SERVE_CONCURRENCY", "Infinity", &ServeSettings::serve_concurrency, 8},
      {"ORRERY_HAND_SERVE_CONCURRENCY", "abc", &ServeSettings::serve_concurrency, 8},
      {"ORRERY_HAND_SERVE_CONCURRENCY", "3.7", &ServeSettings::serve_concurrency, 3},
      {"ORRERY_HAND_SERVE_CONCURRENCY", "0.5", &ServeSettings::serve_concurrency, 0},
      {"ORRERY_HAND_EXEC_DRAIN_MS", "", &ServeSettings::exec_drain_ms, 0},
      {"ORRERY_HAND_EXEC_DRAIN_MS", "0", &ServeSettings::exec_drain_ms, 0},
      {"ORRERY_HAND_EXEC_DRAIN_MS", "-1", &ServeSettings::exec_drain_ms, 5000},
      {"ORRERY_HAND_EXEC_DRAIN_MS", "x", &ServeSettings::exec_drain_ms, 5000},
      {"ORRERY_HAND_CLAIM_ADMISSION_MS", "0", &ServeSettings::claim_admission_ms, 30000},
      {"ORRERY_HAND_CLAIM_ADMISSION_MS", "1500.9", &ServeSettings::claim_admission_ms, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.var + "=" + c.value);
    const Vars vars{{c.var, c.value}};
    EXPECT_EQ(read_settings(getter(vars)).*c.field, c.expected);
  }
  const Vars grace{{"ORRERY_BRAIN_HAND_LOCK_GRACE_MS", "0"}};
  EXPECT_EQ(lock_grace_setting(getter(grace)), 0);
  const Vars bad_grace{{"ORRERY_BRAIN_HAND_LOCK_GRACE_MS", "-2"}};
  EXPECT_EQ(lock_grace_setting(getter(bad_grace)), 5000);
}

TEST(ServeConfig, PresenceDirAndTmpdir) {
  const Vars with_home{{"HOME", "/h"}};
  EXPECT_EQ(read_settings(getter(with_home)).presence_dir,
            std::optional<std::filesystem::path>("/h/.orrery/hand-serve-presence"));
  const Vars blank{{"HOME", "/h"}, {"ORRERY_HAND_SERVE_PRESENCE_DIR", "  "}};
  EXPECT_EQ(read_settings(getter(blank)).presence_dir,
            std::optional<std::filesystem::path>("/h/.orrery/hand-serve-presence"));
  const Vars set{{"ORRERY_HAND_SERVE_PRESENCE_DIR", " /p "}};
  EXPECT_EQ(read_settings(getter(set)).presence_dir, std::optional<std::filesystem::path>("/p"));
  const Vars empty_home{{"HOME", ""}};
  EXPECT_FALSE(read_settings(getter(empty_home)).presence_dir.has_value());

  struct Case {
    Vars vars;
    std::string dir;
  };
  const Case cases[] = {{{{"TMPDIR", "/var/tmp/"}}, "/var/tmp"},
                        {{{"TMPDIR", "/"}}, "/"},
                        {{{"TMPDIR", ""}, {"TEMP", "/t"}}, "/t"},
                        {{}, "/tmp"}};
  for (const Case& c : cases) {
    EXPECT_EQ(os_tmpdir(getter(c.vars)), c.dir);
  }
}

TEST(ServeConfig, ReadsWorkerHomeConfig) {
  orrery_testing::TempDir tmp;
  tmp.write("config.json",
            R"({"session":"","workerServiceToken":"wst_abcdef","cloud":"https://c.example",)"
            R"("deviceId":"","tenantId":7,"deviceSigningStateDir":5})");
  auto cfg = ServeCfg::read(tmp.path());
  ASSERT_TRUE(cfg.has_value()) << cfg.error();
  EXPECT_TRUE(cfg->session.eq(JsValue("wst_abcdef")));
  EXPECT_FALSE(cfg->has_session);
  EXPECT_FALSE(cfg->device_id.has_value());
  EXPECT_TRUE(cfg->tenant_id->eq(JsValue(7)));
  EXPECT_FALSE(cfg->signing_state_dir.has_value());
  EXPECT_TRUE(cfg->with_live_session("rot").session.eq(JsValue("rot")));
  EXPECT_TRUE(cfg->with_live_session("rot").has_session);

  tmp.write("config.json", "{}");
  auto empty = ServeCfg::read(tmp.path());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->session.eq(JsValue("")));

  tmp.write("config.json", "{oops");
  auto bad = ServeCfg::read(tmp.path());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().rfind((tmp.path() / "config.json").string() + ": ", 0), 0u);
  auto missing = ServeCfg::read(tmp.path() / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("nope/config.json: "), std::string::npos);
}

TEST(ServeConfig, CloudScopes) {
  EXPECT_EQ(cloud_scope("  https://Cloud.Example/  "),
            std::optional<std::string>("https://cloud.example"));
  EXPECT_EQ(cloud_scope("not a url//"), std::optional<std::string>("not a url"));
  EXPECT_EQ(cloud_scope("   "), std::nullopt);
  EXPECT_EQ(cloud_scope("///"), std::optional<std::string>(""));

  ServeCfg cfg;
  cfg.cloud = JsValue("https://a.example");
  EXPECT_EQ(lease_outside_serve_scope(json(R"({"cloud":"https://a.example/"})"), cfg),
            std::nullopt);
  EXPECT_EQ(lease_outside_serve_scope(json(R"({"cloud":"https://b.example"})"), cfg),
            std::optional<std::string>("https://b.example"));
  EXPECT_EQ(lease_outside_serve_scope(json(R"({})"), cfg), std::nullopt);
  cfg.cloud.reset();
  EXPECT_EQ(lease_outside_serve_scope(json(R"({"cloud":"https://b.example"})"), cfg), std::nullopt);
}

TEST(ServeConfig, DeviceNamedActsAsFind) {
  struct Case {
    std::string listing;
    bool error;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {R"({"devices":"abc"})", true, std::nullopt},
      {R"({"devices":[null,{"name":"me","id":"d1"}]})", true, std::nullopt},
      {R"({"devices":[1,{"name":"me","id":"d1"}]})", false, "d1"},
      {R"({"devices":[{"name":"you"}]})", false, std::nullopt},
      {R"({"devices":0})", false, std::nullopt},
      {R"({})", false, std::nullopt},
      {R"([1])", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listing);
    auto found = device_named(json(c.listing), "me");
    ASSERT_EQ(!found.has_value(), c.error);
    if (found) {
      EXPECT_EQ(found->has_value(), c.id.has_value());
      if (*found && c.id) {
        EXPECT_TRUE((*found)->prop("id")->eq(JsValue(*c.id)));
      }
    } else {
      EXPECT_EQ(found.error(), "TypeError");
    }
  }
}

TEST(ServeConfig, WorkspaceRootScope) {
  struct Case {
    std::string scope;
    bool root;
  };
  const Case cases[] = {
      {R"({"read":["**"]})", true},
      {R"({"read":["**"],"write":["**"]})", true},
      {R"({"read":["**"],"write":[],"deny":null})", true},
      {R"({"read":["**"],"write":["src/**"]})", false},
      {R"({"read":["**"],"deny":[".git"]})", false},
      {R"({"read":["**","x"]})", false},
      {R"(["**"])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope);
    EXPECT_EQ(is_workspace_root_scope(json(c.scope)), c.root);
  }
}

TEST(ServeConfig, TrimmedUsesJavaScriptStringForm) {
  EXPECT_EQ(trimmed(JsValue("  a b \u00a0")), "a b");
  EXPECT_EQ(trimmed(JsValue(12)), "12");
  EXPECT_EQ(trimmed(JsValue(0)), "");
  EXPECT_EQ(trimmed(std::nullopt), "");
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::serve::config
