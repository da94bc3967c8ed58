#include "local_gateway/routes/share_preference_routes.hpp"

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "testing/async_run.hpp"
#include "testing/scripted_families.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::routes {
namespace {

using base::js::JsObject;
using base::js::JsValue;
using orrery_testing::ScriptedSharePrefs;

constexpr std::string_view kNoDir =
    R"({"error":"this answer cannot be reproduced exactly by the native gateway: no local share state directory is configured","servedBy":"local-gateway"})";
constexpr std::string_view kCurrent =
    R"("localValues":{"status":"current","reason":null,"source":"worker_config_schedule_policy","epoch":7})";

// A zone that knows no local time, or a fixed one.
class FixedZone final : public tray::zone::LocalZone {
public:
  explicit FixedZone(bool known) : known_(known) {}
  std::optional<tray::zone::LocalTime> local(std::int64_t) const override {
    if (!known_) {
      return std::nullopt;
    }
    return tray::zone::LocalTime{2024, 5, 1, 3, 14, 30, 0, 120};
  }
  std::optional<std::string> timezone_name() const override { return "Europe/Berlin"; }

private:
  bool known_;
};

class SharePreferenceRoutesTest : public ::testing::Test {
protected:
  http_server::Response ask(std::string method,
                            std::string path,
                            std::string body = {},
                            bool with_dir = true,
                            bool zone_known = true) {
    SharePlaces places;
    if (with_dir) {
      places.state_dir = "/state";
    }
    SharePreferenceRoutes routes(prefs_, std::make_shared<FixedZone>(zone_known), places);
    FamilyRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.body = std::move(body);
    request.read_epoch = epoch_->load();
    request.epoch = epoch_;
    request.now_ms = 1714557600000;
    return orrery_testing::run_awaitable(io_, routes.serve(std::move(request)));
  }

  boost::asio::io_context io_;
  std::shared_ptr<ScriptedSharePrefs> prefs_ = std::make_shared<ScriptedSharePrefs>();
  std::shared_ptr<std::atomic<std::uint64_t>> epoch_ =
      std::make_shared<std::atomic<std::uint64_t>>(7);
};

TEST_F(SharePreferenceRoutesTest, RowsAnswerExactly) {
  struct Case {
    std::string_view name;
    std::string method;
    std::string path;
    std::string body;
    unsigned status;
    std::string answer;
  };
  const std::string fresh = std::string(kCurrent);
  const std::vector<Case> cases = {
      {"purpose GET", "GET", "/api/local/share-purpose", "", 405,
       R"({"error":"POST required","servedBy":"local-gateway"})"},
      {"purpose POST", "POST", "/api/local/share-purpose", R"({"purpose":"x"})", 200,
       R"({"servedBy":"local-gateway"})"},
      {"policy GET", "GET", "/api/local/share-policy", "", 200,
       R"({"ok":true,"policy":"policy","servedBy":"local-gateway",)" + fresh + "}"},
      {"policy PUT without policy member stores the body", "PUT", "/api/local/share-policy",
       R"({"days":[1]})", 200,
       R"({"ok":true,"policy":{"days":[1]},"servedBy":"local-gateway",)" + fresh + "}"},
      {"policy POST with policy member", "POST", "/api/local/share-policy", R"({"policy":{"a":1}})",
       200, R"({"ok":true,"policy":{"a":1},"servedBy":"local-gateway",)" + fresh + "}"},
      {"policy null body", "PUT", "/api/local/share-policy", "null", 400,
       R"j({"error":"Cannot read properties of null (reading 'policy')","servedBy":"local-gateway"})j"},
      {"policy bad JSON", "PUT", "/api/local/share-policy", "{", 400,
       R"j({"error":"Expected property name or '}' in JSON at position 1 (line 1 column 2)","servedBy":"local-gateway"})j"},
      {"policy DELETE", "DELETE", "/api/local/share-policy", "", 405,
       R"({"error":"GET or PUT required","servedBy":"local-gateway"})"},
      {"pending GET", "GET", "/api/local/tray-pending", "", 200,
       R"({"ok":true,"pending":[],"servedBy":"local-gateway"})"},
      {"pending DELETE", "DELETE", "/api/local/tray-pending", "", 200,
       R"({"ok":true,"servedBy":"local-gateway"})"},
      {"pending POST", "POST", "/api/local/tray-pending", "", 405,
       R"({"error":"GET or DELETE required","servedBy":"local-gateway"})"},
      {"modes GET", "GET", "/api/local/share-resource-mode", "", 200,
       R"({"ok":true,"modes":{},"servedBy":"local-gateway"})"},
      {"modes PUT", "PUT", "/api/local/share-resource-mode", "{}", 200,
       R"({"servedBy":"local-gateway"})"},
      {"modes DELETE", "DELETE", "/api/local/share-resource-mode", "", 405,
       R"({"error":"GET or POST required","servedBy":"local-gateway"})"},
      {"metering today before week", "GET", "/api/local/metering/summary", "", 200,
       R"({"ok":true,"today":"today","week":"week","servedBy":"local-gateway"})"},
      {"metering POST", "POST", "/api/local/metering/summary", "", 405,
       R"({"error":"GET required","servedBy":"local-gateway"})"},
      {"schedule GET", "GET", "/api/local/share-schedule", "", 200,
       R"({"ok":true,"document":"schedule","resolved":"14:30","servedBy":"local-gateway",)" +
           fresh + "}"},
      {"schedule POST writes like PUT", "POST", "/api/local/share-schedule",
       R"({"document":{"on":true}})", 200,
       R"({"ok":true,"document":{"on":true},"servedBy":"local-gateway",)" + fresh + "}"},
      {"schedule PATCH", "PATCH", "/api/local/share-schedule", "", 405,
       R"({"error":"GET or PUT required","servedBy":"local-gateway"})"},
      {"unknown path of the family", "GET", "/api/local/share-elsewhere", "", 502,
       R"({"error":"this answer cannot be reproduced exactly by the native gateway: not a tray preference route","servedBy":"local-gateway"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = ask(c.method, c.path, c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
    ASSERT_EQ(answer.headers.size(), 1u);
    EXPECT_EQ(answer.headers[0].first, "content-type");
  }
}

TEST_F(SharePreferenceRoutesTest, WithoutStateDirectoryEveryRouteIsRefusedMethodErrorsToo) {
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/api/local/share-policy"},
                                                        {"PATCH", "/api/local/share-schedule"},
                                                        {"GET", "/api/local/share-purpose"},
                                                        {"DELETE", "/api/local/tray-pending"},
                                                        {"GET", "/api/local/metering/summary"}}) {
    SCOPED_TRACE(method + " " + path);
    const auto answer = ask(method, path, "", false);
    EXPECT_EQ(answer.status, 502u);
    EXPECT_EQ(answer.body, kNoDir);
  }
  EXPECT_TRUE(prefs_->calls().empty());
}

TEST_F(SharePreferenceRoutesTest, PurposeConflictAndOperationStatuses) {
  JsObject refused;
  refused.set("ok", JsValue(false));
  refused.set("reason", JsValue("busy"));
  prefs_->answer("set_purpose", JsValue(refused));
  auto answer = ask("POST", "/api/local/share-purpose", "{}");
  EXPECT_EQ(answer.status, 409u);
  EXPECT_EQ(answer.body, R"({"ok":false,"reason":"busy","servedBy":"local-gateway"})");

  JsObject not_boolean;
  not_boolean.set("ok", JsValue("false"));
  prefs_->answer("set_purpose", JsValue(not_boolean));
  EXPECT_EQ(ask("POST", "/api/local/share-purpose", "{}").status, 200u);

  // An operation's own status wins over the default; without one the default applies.
  prefs_->answer("put_policy", std::unexpected(base::Fail::error("conflicting write", 409)));
  answer = ask("PUT", "/api/local/share-policy", "{}");
  EXPECT_EQ(answer.status, 409u);
  EXPECT_EQ(answer.body, R"({"error":"conflicting write","servedBy":"local-gateway"})");
  prefs_->answer("get_policy", std::unexpected(base::Fail::error("unreadable")));
  EXPECT_EQ(ask("GET", "/api/local/share-policy").status, 500u);
  prefs_->answer("get_schedule", std::unexpected(base::Fail::unsupported("hand-edited")));
  EXPECT_EQ(
      ask("GET", "/api/local/share-schedule").body,
      R"({"error":"this answer cannot be reproduced exactly by the native gateway: hand-edited","servedBy":"local-gateway"})");
}

TEST_F(SharePreferenceRoutesTest, ScheduleWithoutLocalTimeIsRefused) {
  const auto answer = ask("GET", "/api/local/share-schedule", "", true, false);
  EXPECT_EQ(answer.status, 502u);
  EXPECT_EQ(
      answer.body,
      R"({"error":"this answer cannot be reproduced exactly by the native gateway: this machine's local time is not known here","servedBy":"local-gateway"})");
}

TEST_F(SharePreferenceRoutesTest, AWriteDuringTheReadMarksTheAnswerSuperseded) {
  prefs_->during = [this] { epoch_->fetch_add(1); };
  const auto answer = ask("GET", "/api/local/share-policy");
  EXPECT_EQ(
      answer.body,
      R"({"ok":true,"policy":"policy","servedBy":"local-gateway","localValues":{"status":"superseded","reason":"local_write_after_read","source":"worker_config_schedule_policy","epoch":7}})");
}

TEST(FleetRoutes, HandsTheRequestOverWithTheGatewayStateAndAnswersUnchanged) {
  boost::asio::io_context io;
  auto fleet = std::make_shared<orrery_testing::ScriptedFleet>();
  SharePlaces places{"/state", "/home/w/config.json", std::nullopt};
  FleetRoutes routes(
      fleet, [] { return std::uint64_t{42}; }, nullptr, places);
  FamilyRequest request;
  request.method = "POST";
  request.path = "/api/local/share-control";
  request.body = R"({"action":"pause"})";
  const auto answer = orrery_testing::run_awaitable(io, routes.serve(std::move(request)));
  EXPECT_EQ(answer.status, 299u);
  EXPECT_EQ(answer.body, "fleet");
  const auto calls = fleet->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "/api/local/share-control");
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].body, R"({"action":"pause"})");
  EXPECT_EQ(calls[0].clock(), 42u);
  EXPECT_EQ(calls[0].state_dir, std::filesystem::path("/state"));
  EXPECT_EQ(calls[0].worker_config, std::filesystem::path("/home/w/config.json"));
}

}  // namespace
}  // namespace local_gateway::routes
