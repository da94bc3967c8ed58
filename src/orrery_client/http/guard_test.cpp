#include "orrery_client/http/guard.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orrery_client::http {
namespace {

using nlohmann::json;

constexpr std::string_view kToken = "0b9ed84e-b634-4f85-a438-d80d8e2cc459";

http_server::Request with_headers(std::vector<std::pair<std::string, std::string>> headers,
                                  std::string path = "/v1/status") {
  http_server::Request request;
  request.method = "GET";
  request.path = std::move(path);
  request.headers = std::move(headers);
  return request;
}

TEST(Guard, HostRuleAcceptsOnlyLoopbackNames) {
  struct Case {
    std::string_view host;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost:9999", true}, {"LOCALHOST", true},
      {"127.3.4.5:80", true},   {"[::1]:8080", true},
      {" localhost ", true},    {"[::1", true},
      {"0.0.0.0", false},       {"::1", false},
      {"192.168.1.2", false},   {"localhost.localdomain", false},
      {"example.test", false},  {"[::2]:80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(loopback_host(with_headers({{"host", std::string(c.host)}})), c.loopback);
  }
  EXPECT_TRUE(loopback_host(with_headers({})));
  EXPECT_TRUE(loopback_host(with_headers({{"host", "ex\x01mple.test"}})));
}

TEST(Guard, BrowserOriginsAreRefused) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    bool browser;
  };
  const Case cases[] = {
      {{{"origin", "null"}}, true},
      {{{"sec-fetch-site", "none"}}, false},
      {{{"sec-fetch-site", "same-origin"}}, true},
      {{{"sec-fetch-site", ""}}, true},
      {{{"sec-fetch-site", "None"}}, true},
      {{{"sec-fetch-site", "n\x7fne"}}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(browser_originated(with_headers(c.headers)), c.browser);
  }
}

TEST(Guard, BearerComparesTheWholeToken) {
  const std::string token(kToken);
  std::string last_differs = token;
  last_differs.back() = last_differs.back() == '9' ? '8' : '9';
  struct Case {
    std::string value;
    bool matches;
  };
  const Case cases[] = {
      {"Bearer " + token, true},
      {"bearer " + token, true},
      {"BEARER " + token, false},
      {"Bearer   " + token + "  ", true},
      {"Bearer " + last_differs, false},
      {"Bearer " + token + "0", false},
      {"Bearer", false},
      {"", false},
      {"Basic " + token, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(bearer_matches(with_headers({{"authorization", c.value}}), token), c.matches);
  }
  EXPECT_FALSE(bearer_matches(with_headers({}), token));
}

TEST(Guard, RefusalsInOrderAndTheHealthExemption) {
  const std::string good = "Bearer " + std::string(kToken);
  struct Case {
    std::string_view name;
    http_server::Request request;
    std::optional<unsigned> status;
    std::string_view code;
  };
  const Case cases[] = {
      {"foreign host with token", with_headers({{"host", "example.test"}, {"authorization", good}}),
       403, "host_forbidden"},
      {"origin with token", with_headers({{"origin", "null"}, {"authorization", good}}), 403,
       "origin_forbidden"},
      {"no token", with_headers({}), 401, "unauthorized"},
      {"good token", with_headers({{"authorization", good}}), std::nullopt, ""},
      {"health without token", with_headers({}, "/v1/health"), std::nullopt, ""},
      {"health with slash", with_headers({}, "/v1/health/"), 401, "unauthorized"},
      {"health from a browser", with_headers({{"origin", "x"}}, "/v1/health"), 403,
       "origin_forbidden"},
      {"unknown path", with_headers({}, "/v1/nothing"), 401, "unauthorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refusal = guard(c.request, kToken);
    ASSERT_EQ(refusal.has_value(), c.status.has_value());
    if (refusal) {
      EXPECT_EQ(refusal->status, *c.status);
      EXPECT_EQ(json::parse(refusal->body)["error"]["code"], c.code);
    }
  }
}

TEST(Answers, EnvelopesKeepTheirKeyOrder) {
  EXPECT_EQ(ok(json{{"b", 1}, {"a", 2}}).body, R"({"ok":true,"result":{"a":2,"b":1}})");
  const auto refused = error_status(409, "busy", "try later");
  EXPECT_EQ(refused.status, 409u);
  EXPECT_EQ(refused.content_type, "application/json");
  EXPECT_EQ(refused.body, R"({"error":{"code":"busy","message":"try later"},"ok":false})");
}

// The success envelope is written around the result's own text; it must stay byte for byte what
// the JSON writer gives for the whole object, whatever the result holds.
TEST(Answers, SuccessEnvelopeIsTheWritersTextOfTheWholeObject) {
  struct Case {
    std::string_view name;
    json result;
  };
  const Case cases[] = {
      {"null", json()},
      {"number", json(-0.5)},
      {"empty array", json::array()},
      {"nested", json{{"z", json::array({1, "x", nullptr})}, {"a", {{"k", true}}}}},
      {"escapes", json("line\nquote\" tab\t \x01 é")},
      {"invalid UTF-8 replaced", json(std::string("a\xff\xfe b"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json whole = json::object();
    whole["ok"] = true;
    whole["result"] = c.result;
    const auto answer = ok(c.result);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.content_type, "application/json");
    EXPECT_EQ(answer.body, whole.dump(-1, ' ', false, json::error_handler_t::replace));
  }
}

TEST(Answers, RuntimeErrorsMapToTheirStatus) {
  using local_runtime::RuntimeErrorCode;
  struct Case {
    RuntimeErrorCode code;
    unsigned status;
  };
  const Case cases[] = {
      {RuntimeErrorCode::Config, 400},          {RuntimeErrorCode::PathEscape, 400},
      {RuntimeErrorCode::NotFound, 404},        {RuntimeErrorCode::OperationNotFound, 404},
      {RuntimeErrorCode::Paused, 409},          {RuntimeErrorCode::Io, 500},
      {RuntimeErrorCode::TerminalInvalid, 400}, {RuntimeErrorCode::StopUnconfirmed, 400},
  };
  for (const auto& c : cases) {
    auto error = local_runtime::make_runtime_error(c.code, "why");
    error.detail = "hidden detail";
    const Answer answer = error_response(error);
    EXPECT_EQ(answer.status, c.status);
    const json body = json::parse(answer.body);
    EXPECT_EQ(body["error"]["code"], std::string(error.code_text()));
    EXPECT_EQ(body["error"]["message"], "why");
    EXPECT_EQ(answer.body.find("hidden"), std::string::npos);
  }
}

TEST(Answers, AiAndCollaborationErrorsMapToTheirStatus) {
  struct AiCase {
    std::string_view code;
    unsigned status;
  };
  const AiCase ai[] = {{"ai_not_configured", 400},
                       {"config", 400},
                       {"paused", 409},
                       {"task_not_found", 404},
                       {"provider", 502},
                       {"timeout", 502},
                       {"store", 500},
                       {"hand_token", 403},
                       {"run_inactive", 409},
                       {"subagent_detected", 400}};
  for (const auto& c : ai) {
    SCOPED_TRACE(c.code);
    const Answer answer = ai_error_response(c.code, "m");
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(json::parse(answer.body)["error"]["code"], c.code);
  }
  struct CollabCase {
    std::string_view code;
    unsigned kind;
    unsigned status;
  };
  const CollabCase collab[] = {{"x", 0, 400},
                               {"x", 1, 400},
                               {"x", 3, 502},
                               {"x", 4, 502},
                               {"x", 5, 409},
                               {"result_consumed", 6, 410},
                               {"lease_unknown", 7, 404},
                               {"store", 2, 400},
                               {"not_found", 0, 400}};
  for (const auto& c : collab) {
    SCOPED_TRACE(fmt::format("{} {}", c.code, c.kind));
    EXPECT_EQ(collab_error_response(c.code, "m", c.kind).status, c.status);
  }
}

}  // namespace
}  // namespace orrery_client::http
