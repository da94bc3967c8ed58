#include "local_gateway/routes/local_read_routes.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "testing/async_run.hpp"
#include "testing/scripted_families.hpp"
#include "testing/temp_dir.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::routes {
namespace {

using base::js::JsObject;
using base::js::JsValue;
using orrery_testing::ScriptedLocalReads;

JsObject object_of(std::vector<std::pair<std::string, JsValue>> members) {
  JsObject object;
  for (auto& [key, value] : members) {
    object.set(key, std::move(value));
  }
  return object;
}

class LocalReadRoutesTest : public ::testing::Test {
protected:
  LocalReadRoutes routes(bool config = true, bool state = true) {
    LocalReadPlaces places;
    if (config) {
      places.gateway_config = dir_.path() / "gateway.json";
    }
    if (state) {
      places.state_dir = dir_.path();
    }
    return LocalReadRoutes(reads_, places);
  }
  http_server::Response ask(LocalReadRoutes& routes,
                            std::string method,
                            std::string path,
                            std::string body = {}) {
    FamilyRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.body = std::move(body);
    return orrery_testing::run_awaitable(io_, routes.serve(std::move(request)));
  }
  void pending_file(std::string_view text) {
    std::ofstream(dir_.path() / "tray-pending.json") << text;
  }

  boost::asio::io_context io_;
  orrery_testing::TempDir dir_;
  std::shared_ptr<ScriptedLocalReads> reads_ = std::make_shared<ScriptedLocalReads>();
};

TEST_F(LocalReadRoutesTest, RowsAnswerExactly) {
  reads_->presence = object_of({{"state", JsValue("online")}});
  reads_->snapshots = {object_of({{"live", JsValue("primary")}, {"receipt", JsValue("r1")}})};
  reads_->resources = object_of({{"resources", JsValue(base::js::JsArray{})}});
  reads_->recorded = {{"workspaces", JsValue(base::js::JsArray{JsValue("/w")})}};
  pending_file(R"([{"ask":1}])");
  struct Case {
    std::string_view name;
    std::string method;
    std::string path;
    unsigned status;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"presence", "GET", "/api/local/tray-presence", 200,
       R"({"state":"online","servedBy":"local-gateway"})"},
      {"presence POST", "POST", "/api/local/tray-presence", 405,
       R"({"error":"GET required","servedBy":"local-gateway"})"},
      {"role", "GET", "/api/local/authority-role", 200,
       R"({"ok":true,"servedBy":"local-gateway","live":"primary","receipt":"r1"})"},
      {"role DELETE", "DELETE", "/api/local/authority-role", 405,
       R"({"error":"GET or PUT/POST required","servedBy":"local-gateway"})"},
      {"resources", "GET", "/api/local/resources", 200,
       R"({"ok":true,"resources":[],"workspaces":["/w"],"pending":[{"ask":1}],"servedBy":"local-gateway"})"},
      {"resources POST", "POST", "/api/local/resources", 405,
       R"({"error":"GET required","servedBy":"local-gateway"})"},
      {"other path", "GET", "/api/local/elsewhere", 502,
       R"({"error":"this answer cannot be reproduced exactly by the native gateway: not a local read route","servedBy":"local-gateway"})"},
  };
  auto family = routes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = ask(family, c.method, c.path);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
  }
}

TEST_F(LocalReadRoutesTest, FailuresAndMissingPlaces) {
  reads_->presence = std::unexpected(base::Fail::error("presence unknown"));
  auto family = routes();
  auto answer = ask(family, "GET", "/api/local/tray-presence");
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(answer.body, R"({"error":"presence unknown","servedBy":"local-gateway"})");

  reads_->resources = std::unexpected(std::string("scan timed out"));
  answer = ask(family, "GET", "/api/local/resources");
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(answer.body, R"({"error":"scan timed out","servedBy":"local-gateway"})");

  auto no_config = routes(false, true);
  answer = ask(no_config, "GET", "/api/local/authority-role");
  EXPECT_EQ(answer.status, 502u);
  EXPECT_EQ(
      answer.body,
      R"({"error":"this answer cannot be reproduced exactly by the native gateway: the gateway config or the local share state directory is not available","servedBy":"local-gateway"})");
  auto no_state = routes(true, false);
  answer = ask(no_state, "GET", "/api/local/resources");
  EXPECT_EQ(
      answer.body,
      R"({"error":"this answer cannot be reproduced exactly by the native gateway: no local share state directory is configured","servedBy":"local-gateway"})");
  EXPECT_EQ(reads_->runs.load(), 1);  // only the failed run above
}

TEST_F(LocalReadRoutesTest, PreferenceWriteReadsTheNewSnapshot) {
  reads_->snapshots = {object_of({{"live", JsValue("primary")}}),
                       object_of({{"live", JsValue("satellite")}, {"receipt", JsValue("r2")}})};
  auto family = routes();
  auto answer = ask(family, "POST", "/api/local/authority-role", "");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(
      answer.body,
      R"({"ok":true,"preference":"satellite","receipt":"r2","applyHint":"Tray/shell should run orrery up --primary|--satellite and autostart enable after preference is saved.","servedBy":"local-gateway"})");
  // The empty body was handed over as an empty object.
  ASSERT_EQ(reads_->preferences.size(), 1u);
  EXPECT_EQ(reads_->preferences[0], JsValue(JsObject{}));

  reads_->put = std::unexpected(base::Fail::error("preference must be primary or satellite"));
  answer = ask(family, "PUT", "/api/local/authority-role", R"({"preference":"x"})");
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body,
            R"({"error":"preference must be primary or satellite","servedBy":"local-gateway"})");
}

TEST_F(LocalReadRoutesTest, PendingFileKeepsOnlyObjectsAndArrays) {
  auto family = routes();
  for (const auto& [text, pending] :
       std::vector<std::pair<std::string, std::string>>{{R"("just text")", "null"},
                                                        {"[1,2]", "[1,2]"},
                                                        {R"({"a":true})", R"({"a":true})"},
                                                        {"not json", "null"}}) {
    SCOPED_TRACE(text);
    pending_file(text);
    const auto answer = ask(family, "GET", "/api/local/resources");
    EXPECT_EQ(answer.body,
              R"({"ok":true,"pending":)" + pending + R"(,"servedBy":"local-gateway"})");
  }
  std::filesystem::remove(dir_.path() / "tray-pending.json");
  EXPECT_EQ(ask(family, "GET", "/api/local/resources").body,
            R"({"ok":true,"pending":null,"servedBy":"local-gateway"})");
}

TEST_F(LocalReadRoutesTest, SimultaneousResourceRequestsShareOneRun) {
  auto family = routes();
  reads_->hold = true;
  std::vector<std::future<http_server::Response>> answers;
  for (int i = 0; i < 3; ++i) {
    FamilyRequest request;
    request.method = "GET";
    request.path = "/api/local/resources";
    answers.push_back(
        boost::asio::co_spawn(io_, family.serve(std::move(request)), boost::asio::use_future));
  }
  // Every request reaches the runner while the first run is held.
  for (int i = 0; i < 100 && reads_->runs.load() == 0; ++i) {
    io_.poll();
  }
  io_.poll();
  reads_->hold = false;
  io_.run_for(std::chrono::seconds(10));
  for (auto& answer : answers) {
    EXPECT_EQ(answer.get().status, 200u);
  }
  EXPECT_EQ(reads_->runs.load(), 1);
  // A later request starts a new run.
  io_.restart();
  EXPECT_EQ(ask(family, "GET", "/api/local/resources").status, 200u);
  EXPECT_EQ(reads_->runs.load(), 2);
}

}  // namespace
}  // namespace local_gateway::routes
