#include "local_gateway/satellite/resources.hpp"

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_resource_discovery.hpp"
#include "testing/fake_tick_clock.hpp"
#include "testing/temp_dir.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::satellite::resources {
namespace {

namespace asio = boost::asio;
using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;

TEST(ManifestDigest, IgnoresObservationTimesOnly) {
  const std::string digest = manifest_digest(orrery_testing::sample_manifest(1));
  EXPECT_EQ(digest.rfind("sha256:", 0), 0u);
  EXPECT_EQ(digest.size(), 7u + 64u);
  EXPECT_EQ(manifest_digest(orrery_testing::sample_manifest(99)), digest);
  EXPECT_NE(manifest_digest(orrery_testing::sample_manifest(1, "curl")), digest);
  // The digest is of the compact JSON without the times, in property order.
  JsValue reordered = orrery_testing::sample_manifest(1);
  reordered.get_if<JsObject>()->remove("schema");
  reordered.get_if<JsObject>()->set("schema", "orrery.device-resource-manifest.v1");
  EXPECT_NE(manifest_digest(reordered), digest);
}

TEST(ManifestDigest, RefreshIntervalFromTheVariable) {
  struct Case {
    std::optional<std::string> value;
    double expected;
  };
  const Case cases[] = {{std::nullopt, 60000}, {"letters", 0}, {"0", 0}, {"-5", 0},
                        {"inf", 0},            {"NaN", 0},     {" 120000 ", 120000},
                        {"+2.5", 2.5},         {"0x10", 0},    {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    EXPECT_EQ(refresh_interval(c.value), c.expected);
  }
}

TEST(ManifestDigest, CheckedRefusesOtherShapes) {
  JsValue good = orrery_testing::sample_manifest(1);
  EXPECT_TRUE(checked(good).has_value());
  JsValue other_schema = good;
  other_schema.get_if<JsObject>()->set("schema", "orrery.device-resource-manifest.v2");
  JsValue object_resources = good;
  object_resources.get_if<JsObject>()->set("resources", JsObject{});
  for (const JsValue& bad : {other_schema, object_resources, JsValue(JsArray{}), JsValue()}) {
    auto result = checked(bad);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "resource-manifest-invalid");
  }
}

TEST(ManifestDigest, AttachedMcpServersReadsOnlyAnObjectMember) {
  struct Case {
    const char* name;
    std::optional<std::string> config;
    std::size_t servers;
  };
  const Case cases[] = {
      {"listed", R"({"mcp_servers":{"zeta":{"command":"z"},"alpha":{"url":"a"}}})", 2},
      {"missing file", std::nullopt, 0},
      {"invalid json", "{", 0},
      {"array member", R"({"mcp_servers":[1]})", 0},
      {"no member", R"({"other":{}})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orrery_testing::TempDir dir;
    if (c.config) {
      std::ofstream(dir.path() / "config.json") << *c.config;
    }
    const McpServers servers = attached_mcp_servers(dir.path());
    ASSERT_EQ(servers.size(), c.servers);
    if (c.servers == 2) {
      EXPECT_EQ(servers.begin()->first, "alpha");
    }
  }
}

// A live source over the scripted discovery, a one-thread blocking pool and a hand-moved clock.
class PresenceResourcesTest : public ::testing::Test {
protected:
  PresenceResourcesTest() { discovery_->set_manifest(orrery_testing::sample_manifest(1)); }
  ~PresenceResourcesTest() override {
    discovery_->release();
    pool_.join();
  }

  std::shared_ptr<PresenceResources> make() {
    return std::make_shared<PresenceResources>(
        ManifestSource::live_in(std::nullopt),
        BuildContext{discovery_, pool_.get_executor(), clock_});
  }

  std::optional<ReportFields> fields(PresenceResources& resources, std::string device, double now) {
    return orrery_testing::run_awaitable(io_, resources.fields(std::move(device), now));
  }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  std::shared_ptr<orrery_testing::FakeResourceDiscovery> discovery_ =
      std::make_shared<orrery_testing::FakeResourceDiscovery>();
  std::shared_ptr<orrery_testing::FakeTickClock> clock_ =
      std::make_shared<orrery_testing::FakeTickClock>();
};

TEST_F(PresenceResourcesTest, OffSourceGivesNothing) {
  PresenceResources off(ManifestSource::off(), BuildContext{});
  EXPECT_EQ(off.refresh_ms(), 0);
  EXPECT_EQ(off.resend_ms(), 0);
  EXPECT_FALSE(orrery_testing::run_awaitable(io_, off.fields("d", 0)).has_value());
}

TEST_F(PresenceResourcesTest, SendsTheManifestOnlyWhenTheCloudMayLackIt) {
  auto resources = make();
  ASSERT_EQ(resources->resend_ms(), 300000);
  double now = 1000;
  auto report = [&](const std::string& device, std::optional<JsValue> answer) {
    auto f = fields(*resources, device, now);
    EXPECT_TRUE(f.has_value());
    resources->note_answer(device, *f, answer, now);
    now += 5000;
    return f->manifest.has_value();
  };
  JsObject echo;
  echo.set("resourcesDigest", manifest_digest(orrery_testing::sample_manifest(0)));
  JsObject disown;
  disown.set("resourcesDigest", nullptr);

  EXPECT_TRUE(report("d1", std::nullopt)) << "first report";
  EXPECT_FALSE(report("d1", JsValue(echo))) << "digest acknowledged";
  EXPECT_FALSE(report("d1", JsValue(JsObject{}))) << "answer without resourcesDigest";
  EXPECT_FALSE(report("d1", JsValue(disown))) << "digest-only report, disowned in its answer";
  EXPECT_TRUE(report("d1", std::nullopt)) << "after the Cloud disowned the digest";
  EXPECT_TRUE(report("d2", std::nullopt)) << "another device";
  EXPECT_FALSE(report("d2", std::nullopt));
  now += 300000;
  EXPECT_TRUE(report("d2", std::nullopt)) << "five minutes since the last delivery";
  // The default refresh interval is a minute: the probe ran on the first report and after it.
  EXPECT_EQ(discovery_->builds(), 2);
}

TEST_F(PresenceResourcesTest, AChangedManifestIsSentAgainAfterTheRefresh) {
  auto resources = make();
  auto first = fields(*resources, "d", 0);
  resources->note_answer("d", *first, std::nullopt, 0);
  discovery_->set_manifest(orrery_testing::sample_manifest(2, "curl"));
  auto cached = fields(*resources, "d", 59999);
  EXPECT_EQ(cached->digest, first->digest);
  EXPECT_FALSE(cached->manifest.has_value());
  auto rebuilt = fields(*resources, "d", 60000);
  EXPECT_NE(rebuilt->digest, first->digest);
  EXPECT_TRUE(rebuilt->manifest.has_value());
}

TEST_F(PresenceResourcesTest, FailedBuildsLeaveNoFieldsAndRetryNextTime) {
  auto resources = make();
  discovery_->set_manifest(JsValue(JsObject{}));
  EXPECT_FALSE(fields(*resources, "d", 0).has_value());
  discovery_->set_failure("probe exploded");
  auto failed = orrery_testing::run_awaitable(io_, resources->run());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "resource manifest failed: probe exploded");
  discovery_->set_manifest(orrery_testing::sample_manifest(1));
  EXPECT_TRUE(fields(*resources, "d", 1).has_value()) << "a failed build clears the digest";
}

TEST_F(PresenceResourcesTest, ASlowProbeTimesOutAfterFiveSeconds) {
  auto resources = make();
  discovery_->hold();
  std::optional<std::optional<ReportFields>> result;
  asio::co_spawn(io_, resources->fields("d", 0),
                 [&](std::exception_ptr, std::optional<ReportFields> f) { result = std::move(f); });
  while (clock_->pending() == 0) {
    io_.run_one_for(std::chrono::milliseconds(10));
  }
  clock_->advance(std::chrono::milliseconds(4999));
  io_.poll();
  EXPECT_FALSE(result.has_value());
  clock_->advance(std::chrono::milliseconds(1));
  while (!result) {
    io_.run_one_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(result->has_value());
  discovery_->release();
  // The next report starts a new build.
  EXPECT_TRUE(fields(*resources, "d", 1).has_value());
  EXPECT_EQ(discovery_->builds(), 2);
}

}  // namespace
}  // namespace local_gateway::satellite::resources
