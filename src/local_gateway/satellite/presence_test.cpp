#include "local_gateway/satellite/presence.hpp"

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "testing/async_run.hpp"
#include "testing/fake_cloud.hpp"
#include "testing/fake_resource_discovery.hpp"
#include "testing/fake_tick_clock.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::satellite::presence {
namespace {

using orrery_testing::exact;
using orrery_testing::FakeResponse;

host::HostFacts facts() {
  return host::HostFacts{"studio", {"192.168.1.4"}, base::js::JsValue("1.2.3")};
}

class DevicePresenceTest : public ::testing::Test {
protected:
  std::shared_ptr<DevicePresence> make(std::optional<std::string> tenant,
                                       std::optional<std::string> device_id) {
    auto presence = std::make_shared<DevicePresence>(
        PresenceConfig{cloud_.base_url(), "cred", std::move(tenant), std::move(device_id)},
        facts);
    presence->with_clock([this] { return now_ms_; });
    return presence;
  }
  Outcome report(DevicePresence& p) { return orrery_testing::run_awaitable(io_, p.report()); }

  boost::asio::io_context io_;
  orrery_testing::FakeCloud cloud_;
  std::int64_t now_ms_ = 1700000000000;
};

TEST_F(DevicePresenceTest, DeviceLookupReadsTheListAsJavaScriptWould) {
  struct Case {
    const char* list;
    const char* failure;  // nullptr: success; "": not registered
  };
  const Case cases[] = {
      {R"({"devices":{"name":"studio"}})", "((intermediate value) || []).find is not a function"},
      {R"({"devices":null})", ""},
      {R"({})", ""},
      {R"({"devices":[null,{"id":"d1","name":"studio"}]})",
       "Cannot read properties of null (reading 'name')"},
      {R"({"devices":[{"id":"d1","name":"studio"},null]})", nullptr},
      {R"({"devices":[5,"studio",{"id":"x","name":"other"},{"id":"d1","name":"studio"}]})", nullptr},
      {R"({"devices":[{"id":0,"name":"studio"}]})", ""},
      {R"({"devices":[{"id":"","name":"studio"}]})", ""},
  };
  cloud_.answer(exact("POST", "/api/devices/d1/presence"), FakeResponse::json(200, "{}"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    cloud_.answer(exact("GET", "/api/devices"), FakeResponse::json(200, c.list));
    auto presence = make("t 1", std::nullopt);
    const Outcome outcome = report(*presence);
    if (c.failure == nullptr) {
      EXPECT_TRUE(std::holds_alternative<Succeeded>(outcome));
    } else if (*c.failure == '\0') {
      EXPECT_TRUE(std::holds_alternative<NotRegistered>(outcome));
      EXPECT_EQ(presence->health().error,
                "this Device is not registered with Cloud for the signed-in tenant");
    } else {
      ASSERT_TRUE(std::holds_alternative<Failed>(outcome));
      EXPECT_EQ(std::get<Failed>(outcome).message, c.failure);
    }
  }
  EXPECT_EQ(cloud_.requests_to("/api/devices").front().target, "/api/devices?tenantId=t%201");
}

TEST_F(DevicePresenceTest, PostsTheDocumentInKeyOrderWithResources) {
  cloud_.answer(exact("POST", "/api/devices/dev%2F1/presence"),
                FakeResponse::json(200, R"({"ok":true})"));
  boost::asio::thread_pool pool(1);
  auto discovery = std::make_shared<orrery_testing::FakeResourceDiscovery>();
  discovery->set_manifest(orrery_testing::sample_manifest(1));
  auto presence = make("t", "  dev/1 ");
  presence->with_resources(resources::ManifestSource::live_in(std::nullopt),
                           {discovery, pool.get_executor(),
                            std::make_shared<orrery_testing::FakeTickClock>()});
  presence->with_activity([] { return activity::Report{"idle", "away", "linux", "home", true}; });
  ASSERT_TRUE(std::holds_alternative<Succeeded>(report(*presence)));
  ASSERT_TRUE(std::holds_alternative<Succeeded>(report(*presence)));
  pool.join();
  EXPECT_TRUE(cloud_.requests_to("/api/devices").empty());
  const auto posts = cloud_.requests_to("/api/devices/dev%2F1/presence");
  ASSERT_EQ(posts.size(), 2u);
  const std::string digest = resources::manifest_digest(orrery_testing::sample_manifest(1));
  const std::string head =
      R"({"hostname":"studio","bundleVersion":"1.2.3","networkAddresses":["192.168.1.4"],)"
      R"("resourcesDigest":")" + digest + "\"";
  const std::string activity =
      R"("activity":{"state":"away","text":"idle","os":"linux","site":"home","desktopAllowed":true}})";
  EXPECT_EQ(posts[0].body.rfind(head + R"(,"resources":{"schema")", 0), 0u) << posts[0].body;
  EXPECT_EQ(posts[1].body, head + "," + activity) << "the second report carries the digest alone";
  EXPECT_EQ(posts[0].header("connection"), "close");
  EXPECT_EQ(posts[0].header("authorization"), "Bearer cred");
}

TEST_F(DevicePresenceTest, HealthRecordsFailuresAndTheirReset) {
  auto presence = make(std::nullopt, "d1");
  EXPECT_TRUE(std::holds_alternative<Skipped>(report(*presence)));
  PresenceHealth skipped = presence->health();
  EXPECT_TRUE(skipped.attempted_at.has_value());
  EXPECT_EQ(skipped, (PresenceHealth{skipped.attempted_at}));
  EXPECT_TRUE(cloud_.requests().empty());

  presence = make("t", "d1");
  const std::string long_error(400, 'e');
  cloud_.answer(exact("POST", "/api/devices/d1/presence"),
                FakeResponse::json(500, R"({"error":")" + long_error + "\"}"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::holds_alternative<Failed>(report(*presence)));
  }
  PresenceHealth failing = presence->health();
  EXPECT_EQ(failing.consecutive_failures, 3u);
  ASSERT_TRUE(failing.error.has_value());
  EXPECT_EQ(failing.error->size(), 300u);
  EXPECT_EQ(DevicePresence::failure_line(failing, "boom"),
            "[gateway] device presence failed 3\u00d7 (last ok never): boom\n");
  const auto failed_at = failing.failed_at;
  now_ms_ += 5000;
  cloud_.answer(exact("POST", "/api/devices/d1/presence"), FakeResponse::json(200, "{}"));
  EXPECT_TRUE(std::holds_alternative<Succeeded>(report(*presence)));
  PresenceHealth ok = presence->health();
  EXPECT_EQ(ok.consecutive_failures, 0u);
  EXPECT_FALSE(ok.error.has_value());
  EXPECT_EQ(ok.failed_at, failed_at);
  EXPECT_EQ(ok.ok_at, "2023-11-14T22:13:25.000Z");
}

}  // namespace
}  // namespace local_gateway::satellite::presence
