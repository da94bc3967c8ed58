#include "local_runtime/config/cloud.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace local_runtime::config {
namespace {

using Json = nlohmann::json;

Json valid() {
  return Json{{"wire", "orrery_0_100_66"},
              {"base_url", "https://cloud.test"},
              {"tenant_id", "t1"},
              {"token_ref", "env:ORRERY_TOKEN"}};
}

Json with_patch(Json base, const Json& patch) {
  base.merge_patch(patch);
  return base;
}

TEST(CloudConfig, Refusals) {
  struct Case {
    std::string_view name;
    Json section;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not an object", Json::array(),
       "invalid Cloud configuration: expected object or null, got []"},
      {"permissions and one more", Json{{"handPermissions", Json::object()}, {"x", 1}},
       "Cloud configuration does not specify wire; refusing implicit protocol fallback"},
      {"blank wire", with_patch(valid(), {{"wire", "   "}}),
       "Cloud configuration does not specify wire; refusing implicit protocol fallback"},
      {"other wire", with_patch(valid(), {{"wire", " orrery_0_99 "}}),
       "Cloud wire \"orrery_0_99\" is not supported; this client only runs explicit "
       "orrery_0_100_66"},
      {"no base_url", with_patch(valid(), {{"base_url", nullptr}}),
       "Cloud configuration requires base_url"},
      {"capital scheme", with_patch(valid(), {{"base_url", "HTTPS://cloud"}}),
       "Cloud base_url must be an http:// or https:// URL"},
      {"numeric tenant", with_patch(valid(), {{"tenant_id", 7}}),
       "Cloud configuration requires tenant_id"},
      {"no token_ref", with_patch(valid(), {{"token_ref", nullptr}}),
       "Cloud configuration requires token_ref; refusing inline tokens"},
      {"VudoruDada token_ref", with_patch(valid(), {{"token_ref", "VudoruDada:KEY"}}),
       "Cloud token_ref must be an env: or file: reference"},
      {"empty inline token", with_patch(valid(), {{"token", ""}}),
       "Cloud configuration must not include token; use token_ref"},
      {"inline worker token", with_patch(valid(), {{"worker_token", "wt-secret-123"}}),
       "Cloud configuration must not include worker_token; use worker_token_ref"},
      {"node id prefix", with_patch(valid(), {{"worker_node_id", "node_1"}}),
       "Cloud worker_node_id must be a server-issued wn_ id"},
      {"worker token ref form", with_patch(valid(), {{"worker_token_ref", "plain"}}),
       "Cloud worker_token_ref must be an env: or file: reference"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_cloud_config(&c.section);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, RuntimeErrorCode::Config);
    EXPECT_EQ(got.error().message, c.message);
  }
}

TEST(CloudConfig, AcceptedSections) {
  EXPECT_EQ(parse_cloud_config(nullptr).value(), std::nullopt);
  const Json null_section;
  EXPECT_EQ(parse_cloud_config(&null_section).value(), std::nullopt);
  const Json permissions_only{{"handPermissions", {{"bogus", true}}}};
  EXPECT_EQ(parse_cloud_config(&permissions_only).value(), std::nullopt);

  const std::string name100(100, 'd');
  const std::string node(250, 'n');
  const Json full = with_patch(valid(), {{"wire", " orrery_0_100_66 "},
                                   {"base_url", " http:// "},
                                   {"token", nullptr},
                                   {"device_name", "  " + name100},
                                   {"worker_node_id", "wn_" + node},
                                   {"worker_token_ref", " file:/run/wt "},
                                   {"worker_connection_id", "  "}});
  const auto got = parse_cloud_config(&full);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_TRUE(got->has_value());
  const CloudConfig& cloud = **got;
  EXPECT_EQ(cloud.wire, "orrery_0_100_66");
  EXPECT_EQ(cloud.base_url, "http://");
  EXPECT_EQ(cloud.device_name, std::string(80, 'd'));
  EXPECT_EQ(cloud.worker_node_id, "wn_" + std::string(197, 'n'));
  EXPECT_EQ(cloud.worker_token_ref, "file:/run/wt");
  EXPECT_EQ(cloud.worker_connection_id, std::nullopt);

  // The cut counts characters, not bytes.
  std::string wide;
  for (int i = 0; i < 90; ++i) {
    wide += "\xc3\xa9";
  }
  const Json accented = with_patch(valid(), {{"device_name", wide}});
  EXPECT_EQ(parse_cloud_config(&accented).value()->device_name->size(), 160u);
}

}  // namespace
}  // namespace local_runtime::config
