#include "orrery_client/worker_daemon/native_startup_serve.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "orrery_client/worker_daemon/native_startup.hpp"
#include "testing/fake_cloud.hpp"
#include "testing/fake_cloud_worker.hpp"
#include "testing/temp_home.hpp"

namespace orrery_client::worker_daemon::native_startup {
namespace {

namespace fs = std::filesystem;
using base::js::JsValue;

JsValue parsed(std::string_view text) {
  auto value = base::js::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : JsValue();
}

StartupFacts facts_for(const std::string& cloud,
                       std::string_view mode,
                       std::string_view connection) {
  StartupFacts facts;
  facts.env = JsValue(base::js::JsObject{});
  facts.provider_lifecycle = parsed(R"({"status":"installed_but_unverified"})");
  facts.opts = JsValue(base::js::JsObject{});
  facts.resolved_runtime = JsValue(nullptr);
  facts.cloud = cloud;
  facts.node_id = "wn_s1";
  facts.connection_id = "conn_s";
  facts.credential = "orws_s";
  facts.provider_connection = parsed(connection);
  facts.mode = std::string(mode);
  return facts;
}

TEST(StartupDocument, LanePolicyFollowsTheLaneVariablesWithoutAQuota) {
  orrery_testing::FakeCloud cloud;
  orrery_testing::FakeWorkerCloud worker(cloud, "wn_s1");
  struct Case {
    std::string_view name;
    std::string_view mode;
    std::vector<std::pair<std::string, std::string>> vars;
    std::string_view lanes;
  };
  const Case cases[] = {
      {"defaults",
       "local",
       {},
       R"({"policy":{"minCapacity":4,"normalCapacity":4,"maxCapacity":8,"scaleStep":2,)"
       R"("targetUtilization":0.75,"scaleUpQueueAge":60000,"scaleDownIdleWindow":600000,)"
       R"("cooldown":120000,"providerEntitlementMax":null,"deviceResourceMax":null},"desired":4})"},
      {"two lanes, local",
       "local",
       {{"ORRERY_WORKER_LANES", "2"}},
       R"({"minCapacity":4,"normalCapacity":4,"maxCapacity":4,)"},
      {"two lanes, apikey",
       "apikey",
       {{"ORRERY_WORKER_LANES", "+2"}},
       R"("providerEntitlementMax":2,"deviceResourceMax":2},"desired":2})"},
      {"no lanes",
       "local",
       {{"ORRERY_WORKER_LANES", "0"}},
       R"({"minCapacity":1,"normalCapacity":1,"maxCapacity":1,)"},
      {"a higher minimum",
       "local",
       {{"ORRERY_WORKER_LANE_MIN", "6"}},
       R"({"minCapacity":6,"normalCapacity":4,"maxCapacity":8,)"},
      {"step zero and bad counts",
       "local",
       {{"ORRERY_WORKER_LANE_STEP", "0"}, {"ORRERY_WORKER_LANES", "-3"}},
       R"("maxCapacity":8,"scaleStep":1,)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orrery_cli::Env env;
    for (const auto& [name, value] : c.vars) {
      env.set_var(name, value);
    }
    auto doc = serve(env, "/w", parsed(R"({"deviceName":" desk "})"),
                     facts_for(cloud.base_url(), c.mode, R"({"providerId":"codex-cli"})"));
    ASSERT_TRUE(doc.has_value()) << doc.error();
    const std::string lanes = base::js::stringify(*doc->prop("lanes"));
    EXPECT_NE(lanes.find(c.lanes), std::string::npos) << lanes;
    EXPECT_EQ(doc->prop("heartbeatDeviceName")->to_js_string(), "desk");
    EXPECT_EQ(*doc->prop("brainRegionGate"), JsValue(false));
  }
}

TEST(StartupDocument, QuotaChecksRefuseWhatDoesNotMatch) {
  StartupFacts facts = facts_for("http://127.0.0.1:1", "local", R"({"providerId":"codex-cli"})");
  const std::string good =
      orrery_testing::FakeWorkerCloud::matching_quota("wn_s1", "codex-cli", "cli_resource", 3);
  ASSERT_EQ(validate_quota(parsed(good), facts), 3);
  struct Case {
    std::string_view name;
    std::string from;
    std::string to;
    std::string_view error;
  };
  const Case cases[] = {
      {"21 sessions", R"("desiredMaxSessions":3)", R"("desiredMaxSessions":21)", kQuotaMismatch},
      {"2.5 sessions", R"("desiredMaxSessions":3)", R"("desiredMaxSessions":2.5)", kQuotaMismatch},
      {"no restart", R"("restartRequired":true)", R"("restartRequired":false)", kQuotaMismatch},
      {"pending", R"("applicationState":"applied")", R"("applicationState":"pending")",
       kQuotaMismatch},
      {"built-in worker scope", R"("scope":"kind","key":"cli_resource")",
       R"("scope":"worker","key":"wn_s1")", kQuotaMismatch},
      {"no scope", R"("scope":"kind",)", "", "Authority resource quota has no exact source scope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = good;
    text.replace(text.find(c.from), c.from.size(), c.to);
    EXPECT_EQ(validate_quota(parsed(text), facts).error(), c.error);
  }
  facts.provider_connection = parsed("{}");
  EXPECT_EQ(validate_quota(parsed(good), facts).error(), "quota provider is required");
}

TEST(StartupRuntime, ApiAndConfiguredProgramsResolve) {
  orrery_testing::TempHome home;
  const fs::path program = home.write_file("bin/codex", "#!/bin/sh\n");
  fs::permissions(program, fs::perms(0755));
  const fs::path plain = home.write_file("bin/plain", "x");
  const orrery_cli::Env env;
  struct Case {
    std::string_view name;
    std::string connection;
    std::string result;  // the runtime's JSON, or the error
  };
  const Case cases[] = {
      {"api",
       R"({"connectionId":"c","providerId":"openai-api","transport":"api",)"
       R"("credentialEnv":{"A":"1"}})",
       R"({"connectionId":"c","providerId":"openai-api","transport":"api","executable":null,)"
       R"("commandEnv":{"A":"1"},"model":null,"runtimeResolution":null})"},
      {"cli isolation",
       R"({"connectionId":"c","providerId":"codex-cli","transport":" cli ",)"
       R"("binary":"codex","credentialEnv":{"CODEX_HOME":"/a"},)"
       R"("credentialDir":"/b","executablePath":")" +
           program.string() + R"("})",
       R"({"connectionId":"c","providerId":"codex-cli","transport":"cli","executable":")" +
           program.string() +
           R"(","commandEnv":{"CODEX_HOME":"/b"},"model":null,"runtimeResolution":null})"},
      {"upper-case transport", R"({"connectionId":"c","providerId":"codex-cli","transport":"CLI"})",
       "native startup does not implement transport CLI"},
      {"isolation outside the table",
       R"({"connectionId":"c","providerId":"openai-api","transport":"api","credentialDir":"/x"})",
       "native credential isolation is not implemented for openai-api"},
      {"a relative program",
       R"({"connectionId":"c","providerId":"codex-cli","transport":"cli",)"
       R"("binary":"codex","executablePath":"bin/missing"})",
       "bin/missing: No such file or directory"},
      {"a program without execute bits",
       R"({"connectionId":"c","providerId":"codex-cli","transport":"cli","binary":"codex",)"
       R"("executablePath":")" +
           plain.string() + R"("})",
       plain.string() + " is not executable"},
      {"no program",
       R"({"connectionId":"c","providerId":"codex-cli","transport":"cli","bin":"codex"})",
       "native executable for c is unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto resolved = runtime(env, parsed(c.connection), std::nullopt);
    EXPECT_EQ(resolved ? base::js::stringify(*resolved) : resolved.error(), c.result);
  }
}

}  // namespace
}  // namespace orrery_client::worker_daemon::native_startup
