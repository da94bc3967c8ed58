#include "local_gateway/satellite/brain_hand/homes.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "testing/temp_dir.hpp"
#include "testing/js_value.hpp"

namespace local_gateway::satellite::brain_hand::homes {
namespace {

using base::js::JsValue;

TEST(WorkerHomeIds, NodeIdShapesAndBothRules) {
  EXPECT_TRUE(is_worker_node_id("wn_abc123"));
  for (std::string_view bad : {"wn_", "wn_ABC", "WN_abc", " wn_abc"}) {
    EXPECT_FALSE(is_worker_node_id(bad)) << bad;
  }
  EXPECT_EQ(worker_node_id_of(JsValue(" wn_abc ")), "wn_abc");
  EXPECT_EQ(trimmed_or_none(JsValue("  ")), std::nullopt);
  EXPECT_EQ(trimmed_or_none(JsValue(0)), std::nullopt);

  using Strict = std::variant<std::string, NodeIdReason>;
  struct Case {
    std::string_view config;
    Strict strict;
    std::optional<std::string> plain;
  };
  const Case cases[] = {
      {R"({"nodeId":"wn_a","identities":{"x":{"nodeId":"wn_a"}}})", Strict("wn_a"), "wn_a"},
      {R"({"nodeId":"wn_a","identities":{"x":{"nodeId":"wn_b"}}})",
       Strict(NodeIdReason{"ambiguous: legacy and nested worker nodes disagree"}), "wn_b"},
      {R"({"identities":[{"nodeId":"wn_a"},{"nodeId":"wn_b"},{"nodeId":"wn_a"}]})",
       Strict(NodeIdReason{"ambiguous: 2 distinct worker nodes in config"}), "wn_a"},
      {R"({})", Strict(NodeIdReason{"no valid worker node found in config"}), std::nullopt},
      {R"({"nodeId":"wn_a","identities":[{"nodeId":"bad"}]})", Strict("wn_a"), std::nullopt},
      {R"({"nodeId":"wn_a","identities":[]})", Strict("wn_a"), "wn_a"},
      {R"({"nodeId":"wn_a","identities":[null,{"nodeId":"wn_c"}]})",
       Strict(NodeIdReason{"ambiguous: legacy and nested worker nodes disagree"}), "wn_a"},
      {R"(["wn_a"])", Strict(NodeIdReason{"no valid worker node found in config"}), std::nullopt},
  };
  for (const Case& c : cases) {
    const JsValue config = orrery_testing::js_value(c.config);
    EXPECT_EQ(resolve_orrery_client_node_id_for_brain_hand_reason(config), c.strict) << c.config;
    EXPECT_EQ(resolve_orrery_client_node_id(config), c.plain) << c.config;
  }
}

TEST(WorkerHomeIds, IdentitiesNeedACredentialAndOnlyHomesAreListed) {
  orrery_testing::TempDir dir;
  dir.write(".orrery-worker/config.json",
            R"({"session":" s1 ","cloud":" https://c.example ","deviceId":"d1",
                "identities":{"a":{"nodeId":"wn_a"},"b":{"nodeId":"wn_b"}},"tenantId":7,
                "deviceSigningStateDir":" /keep "})");
  dir.write(".orrery-worker-two/config.json", R"({"workerServiceToken":"wst","nodeId":"wn_t"})");
  dir.write(".orrery-worker-blank/config.json", R"({"session":"  ","workerServiceToken":""})");
  dir.write(".orrery-worker-null/config.json", "null");
  dir.write(".orrery-worker-bad/config.json", "{");
  dir.write("not-a-home/config.json", R"({"session":"x"})");

  auto homes = list_hand_serve_home_identities(dir.path());
  ASSERT_EQ(homes.size(), 2U);
  const HomeIdentity& first = homes[0];
  EXPECT_EQ(first.home, (dir.path() / ".orrery-worker").string());
  EXPECT_EQ(first.credential, "s1");
  EXPECT_EQ(first.cloud, "https://c.example");
  EXPECT_EQ(first.worker_node_id, "wn_a");  // ambiguous: the first identity's id
  EXPECT_EQ(first.tenant_id, "7");
  EXPECT_EQ(first.device_signing_state_dir, " /keep ");
  EXPECT_EQ(first.worker_service_token, std::nullopt);
  EXPECT_EQ(homes[1].credential, "wst");
  EXPECT_EQ(homes[1].worker_node_id, "wn_t");
  EXPECT_EQ(homes[1].session, std::nullopt);
}

TEST(WorkerHomeIds, GatewayPairConfigAndItsTwoErrors) {
  orrery_testing::TempDir dir;
  auto missing = gateway_pair_cfg(dir.path() / "h");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            (dir.path() / "h" / "config.json").string() + ": No such file or directory");
  dir.write("h/config.json", "{x");
  auto bad = gateway_pair_cfg(dir.path() / "h");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(),
            (dir.path() / "h" / "config.json").string() + " is not JSON this gateway reads");

  dir.write("h/config.json",
            R"({"workerServiceToken":"","cloud":"https://c.example","deviceId":"d"})");
  auto cfg = gateway_pair_cfg(dir.path() / "h");
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->worker_service_token, "");
  EXPECT_EQ(cfg->session, std::nullopt);
  EXPECT_EQ(cfg->token, std::nullopt);
  EXPECT_EQ(cfg->node_id, "local");
  EXPECT_EQ(cfg->device_id, "d");
  EXPECT_EQ(cfg->cloud, "https://c.example");

  dir.write("h/config.json", R"({"session":" s ","workerServiceToken":"w","nodeId":"wn_q"})");
  cfg = gateway_pair_cfg(dir.path() / "h");
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->session, " s ");
  EXPECT_EQ(cfg->token, " s ");
  EXPECT_EQ(cfg->node_id, "wn_q");
  EXPECT_EQ(cfg->cloud, "");
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::homes
