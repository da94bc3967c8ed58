#include "local_gateway/routes/enable_routes.hpp"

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
using first_run::routes::Thrown;

constexpr std::string_view kCannot =
    "this answer cannot be reproduced exactly by the native gateway: ";

class EnableRoutesTest : public ::testing::Test {
protected:
  http_server::Response ask(std::string method,
                            std::string body,
                            std::optional<std::string> authorization = std::nullopt) {
    EnableRoutes routes(first_run_);
    FamilyRequest request;
    request.method = std::move(method);
    request.path = "/api/local/enable-detected-resources";
    request.body = std::move(body);
    if (authorization) {
      request.headers.emplace_back("Authorization", *authorization);
    }
    return orrery_testing::run_awaitable(io_, routes.serve(std::move(request)));
  }

  boost::asio::io_context io_;
  std::shared_ptr<orrery_testing::ScriptedFirstRun> first_run_ =
      std::make_shared<orrery_testing::ScriptedFirstRun>();
};

std::string err(std::string_view message) {
  return R"({"error":")" + std::string(message) + R"(","servedBy":"local-gateway"})";
}

TEST_F(EnableRoutesTest, RefusalsComeBeforeAnyEnableWork) {
  struct Case {
    std::string_view name;
    std::string method;
    std::string body;
    std::optional<std::string> authorization;
    unsigned status;
    std::string answer;
  };
  const std::string cannot(kCannot);
  const std::vector<Case> cases = {
      {"GET", "GET", "{", std::nullopt, 405, err("POST required")},
      {"bad JSON", "POST", "{", std::nullopt, 400,
       R"j({"error":"Expected property name or '}' in JSON at position 1 (line 1 column 2)","code":"ENABLE_FAILED","servedBy":"local-gateway"})j"},
      {"runtime bearer", "POST", "{}", "BEARER   tok", 502,
       err(cannot + "a local Bearer selects the local-primary Enable duty over the loopback "
                    "runtime session")},
      {"array body", "POST", "[1]", std::nullopt, 502,
       err(cannot + "an Enable body that is not a JSON object")},
      {"enterprise", "POST", R"({"assignment":"enterprise"})", "Bearer ", 502,
       err(cannot + "a company assignment registers the Worker with it")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = ask(c.method, c.body, c.authorization);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
  }
  EXPECT_EQ(first_run_->enables.load(), 0);
}

TEST_F(EnableRoutesTest, ResultsAndFailures) {
  struct Case {
    std::string_view name;
    std::variant<JsValue, first_run::routes::Fail> enabled;
    unsigned status;
    std::string answer;
  };
  JsObject refused;
  refused.set("ok", JsValue(false));
  refused.set("detail", JsValue("busy"));
  JsObject plain;
  plain.set("enabled", JsValue(2));
  const std::string cannot(kCannot);
  const std::vector<Case> cases = {
      {"ok false", JsValue(refused), 409,
       R"({"ok":false,"detail":"busy","servedBy":"local-gateway"})"},
      {"no ok", JsValue(plain), 200, R"({"enabled":2,"servedBy":"local-gateway"})"},
      {"non-BMP string result", JsValue("\xF0\x9F\x98\x80"), 502,
       err(cannot + "cannot spread a non-BMP string exactly")},
      {"thrown with status and code",
       first_run::routes::Fail{Thrown{"gone", JsValue("X"), JsValue(404)}}, 404,
       R"({"error":"gone","code":"X","servedBy":"local-gateway"})"},
      {"thrown with falsy code",
       first_run::routes::Fail{Thrown{"no", JsValue(0), JsValue(nullptr)}}, 400,
       R"({"error":"no","code":"ENABLE_FAILED","servedBy":"local-gateway"})"},
      {"thrown with code 7", first_run::routes::Fail{Thrown{"no", JsValue(7), JsValue(0)}}, 400,
       R"({"error":"no","code":7,"servedBy":"local-gateway"})"},
      {"thrown with text status",
       first_run::routes::Fail{Thrown{"no", JsValue(nullptr), JsValue("404")}}, 502,
       err(cannot + "a thrown status 404")},
      {"thrown with status 1000",
       first_run::routes::Fail{Thrown{"no", JsValue(nullptr), JsValue(1000)}}, 502,
       err(cannot + "a thrown status 1000")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    first_run_->enabled = c.enabled;
    const auto answer = ask("POST", R"({"assignment":"personal"})");
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
  }
  EXPECT_EQ(first_run_->enables.load(), static_cast<int>(cases.size()));
}

}  // namespace
}  // namespace local_gateway::routes
