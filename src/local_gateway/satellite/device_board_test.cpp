#include "local_gateway/satellite/device_board.hpp"

#include <fstream>
#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_gateway/satellite/activity.hpp"
#include "local_gateway/session.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_cloud.hpp"
#include "testing/temp_dir.hpp"

namespace local_gateway::satellite {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

class DeviceBoardTest : public ::testing::Test {
protected:
  DeviceBoard board(std::optional<std::string> device_id,
                    std::string host = "studio",
                    std::string base_suffix = "") {
    return DeviceBoard(cloud_.base_url() + base_suffix, "configured-token", "t 1",
                       std::move(device_id), std::move(host), dir_.path() / "state",
                       LocalFacts{&calls_, "cloud", "linux"});
  }

  std::expected<json, std::string> run(const DeviceBoard& b, json request) {
    return orrery_testing::run_awaitable(io_, b.handle(std::move(request)));
  }

  boost::asio::io_context io_;
  orrery_testing::FakeCloud cloud_;
  orrery_testing::TempDir dir_;
  orrery_testing::FakeClock clock_;
  activity::Calls calls_{clock_};
};

TEST_F(DeviceBoardTest, ListsDevicesAndOverridesThisOne) {
  cloud_.answer(orrery_testing::exact("GET", "/api/device-activity"),
                orrery_testing::FakeResponse::json(200, R"({"devices":[
      {"deviceId":"d1","name":"studio","state":"idle","text":"x","online":false,"os":"macos",
       "site":"local","desktopAllowed":false,"mine":true,"lastSeen":"2024-01-01"},
      {"deviceId":"d2","name":"laptop","state":5,"site":"","desktopAllowed":"yes","online":true},
      {"name":"studio"}]})"));
  ASSERT_TRUE(activity::set_desktop_allowed(dir_.path() / "state", true).has_value());
  auto guard = calls_.begin("shell");
  auto b = board("d1", "studio", "///");
  EXPECT_EQ(b.cloud_base(), cloud_.base_url());
  auto answer = run(b, {{"action", "devices"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->dump(),
            R"({"devices":[)"
            R"({"ai":"working","ai_reason":"shell","desktop_allowed":true,"device_id":"d1",)"
            R"("last_seen":"2024-01-01","mine":true,"name":"studio","online":true,"os":"linux",)"
            R"("self":true,"site":"cloud"},)"
            R"({"ai":"offline","ai_reason":"","desktop_allowed":false,"device_id":"d2",)"
            R"("last_seen":null,"mine":false,"name":"laptop","online":true,"os":"",)"
            R"("self":false,"site":"local"},)"
            R"({"ai":"offline","ai_reason":"","desktop_allowed":false,"device_id":null,)"
            R"("last_seen":null,"mine":false,"name":"studio","online":false,"os":"",)"
            R"("self":false,"site":"local"}]})");
  const auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/device-activity?tenantId=t%201");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer configured-token");
}

TEST_F(DeviceBoardTest, RecognisesThisDeviceByNameOnlyWithoutId) {
  const json by_name = {{"name", "studio"}, {"deviceId", "d9"}};
  EXPECT_TRUE(board(std::nullopt).row(by_name)["self"].get<bool>());
  EXPECT_TRUE(board(std::string("  ")).row(by_name)["self"].get<bool>());
  EXPECT_FALSE(board(std::string("d1")).row(by_name)["self"].get<bool>());
  EXPECT_FALSE(board(std::nullopt, "").row({{"name", ""}})["self"].get<bool>());
}

TEST_F(DeviceBoardTest, LiveSessionTokenReplacesTheConfiguredOne) {
  cloud_.answer(orrery_testing::exact("GET", "/api/device-activity"),
                orrery_testing::FakeResponse::json(200, R"({"devices":{}})"));
  auto live = session::LiveSession::create();
  live->rotate("rotated-token");
  auto b = board("d1");
  b.with_live_session(live);
  auto answer = run(b, {{"action", "devices"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"devices":[]})");
  EXPECT_EQ(cloud_.requests().at(0).header("authorization"), "Bearer rotated-token");
}

TEST_F(DeviceBoardTest, ListFailuresAreMessagesForTheShell) {
  struct Case {
    std::string_view name;
    orrery_testing::FakeResponse response;
    std::string error;
  };
  const Case cases[] = {
      {"not listed", orrery_testing::FakeResponse::json(404, "{}"),
       "this Orrery website does not list devices yet"},
      {"unavailable", orrery_testing::FakeResponse::json(503, "{}"),
       "Orrery answered 503 for the device list"},
      {"unreadable", orrery_testing::FakeResponse::json(200, "{devices"),
       "Orrery sent an unreadable device list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.answer(orrery_testing::exact("GET", "/api/device-activity"), c.response);
    auto answer = run(board("d1"), {{"action", "devices"}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.error);
  }
  DeviceBoard gone("http://127.0.0.1:1", "t", "t", std::nullopt, "h", dir_.path(),
                   LocalFacts{&calls_, "", "linux"});
  auto answer = run(gone, {{"action", "devices"}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Orrery is not reachable from this computer");
}

TEST_F(DeviceBoardTest, SettingsStoreTheSwitchForThisDeviceOnly) {
  const auto state = dir_.path() / "state";
  struct Case {
    std::string_view name;
    std::optional<std::string> device_id;
    json request;
    std::expected<json, std::string> answer;
  };
  const Case cases[] = {
      {"text value", "d1", {{"desktop_allowed", "yes"}, {"device_id", "other"}},
       std::unexpected("desktop_allowed must be true or false")},
      {"other device", "d1", {{"desktop_allowed", true}, {"device_id", "other"}},
       std::unexpected("remote desktop is turned on at the device itself")},
      {"string id without configured id", std::nullopt,
       {{"desktop_allowed", true}, {"device_id", "d1"}},
       std::unexpected("remote desktop is turned on at the device itself")},
      {"this device by id", "d1", {{"desktop_allowed", true}, {"device_id", "d1"}},
       json{{"desktop_allowed", true}}},
      {"this device by default", std::nullopt, {{"desktop_allowed", false}, {"device_id", 7}},
       json{{"desktop_allowed", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool before = activity::desktop_allowed(state);
    json request = c.request;
    request["action"] = "device_settings";
    auto answer = run(board(c.device_id), request);
    EXPECT_EQ(answer, c.answer);
    if (!c.answer) {
      EXPECT_EQ(activity::desktop_allowed(state), before);
    }
  }
}

TEST_F(DeviceBoardTest, SaveFailureNamesTheFileError) {
  std::ofstream(dir_.path() / "blocker") << "x";
  DeviceBoard b(cloud_.base_url(), "t", "t", std::nullopt, "h", dir_.path() / "blocker" / "s",
                LocalFacts{&calls_, "", "linux"});
  auto answer = b.settings({{"desktop_allowed", true}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("the switch could not be saved: ")) << answer.error();
  EXPECT_TRUE(answer.error().ends_with("(os error 20)")) << answer.error();
}

TEST_F(DeviceBoardTest, UnknownActionShowsItsDebugForm) {
  struct Case {
    std::string_view name;
    json request;
    std::string error;
  };
  const Case cases[] = {
      {"missing", json::object(), "unknown device request None"},
      {"number", {{"action", 3}}, "unknown device request None"},
      {"text", {{"action", "reboot \"now\"\n"}},
       R"(unknown device request Some("reboot \"now\"\n"))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = run(board("d1"), c.request);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.error);
  }
}

}  // namespace
}  // namespace local_gateway::satellite
