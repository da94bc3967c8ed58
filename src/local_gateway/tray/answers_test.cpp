#include "local_gateway/tray/answers.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/js/json.hpp"

namespace local_gateway::tray {
namespace {

using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;

std::string header_text(const http_server::Response& response) {
  std::string out;
  for (const auto& [name, value] : response.headers) {
    out += name + ": " + value + "\n";
  }
  return out;
}

TEST(TrayAnswers, ResponsesHaveExactStatusBodyAndOneHeader) {
  struct Case {
    std::string_view name;
    http_server::Response response;
    unsigned status;
    std::string_view body;
  };
  const std::vector<Case> cases = {
      {"json keeps JS key order", json_response(200, JsObject{{{"b", 1}, {"a", 0.5}}}), 200,
       R"({"b":1,"a":0.5})"},
      {"unsupported", unsupported("a reason"), 502,
       R"({"error":"this answer cannot be reproduced exactly by the native gateway: a reason","servedBy":"local-gateway"})"},
      {"method refusal", method_not_allowed("GET or PUT required"), 405,
       R"({"error":"GET or PUT required","servedBy":"local-gateway"})"},
      {"error with its own status", fail_response(base::Fail::error("busy", 409), 400), 409,
       R"({"error":"busy","servedBy":"local-gateway"})"},
      {"error without status", fail_response(base::Fail::error("bad"), 400), 400,
       R"({"error":"bad","servedBy":"local-gateway"})"},
      {"unsupported fail", fail_response(base::Fail::unsupported("why"), 400), 502,
       R"({"error":"this answer cannot be reproduced exactly by the native gateway: why","servedBy":"local-gateway"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.response.status, c.status);
    EXPECT_EQ(c.response.body, c.body);
    EXPECT_EQ(header_text(c.response), "content-type: application/json\n");
  }
}

TEST(TrayAnswers, BodiesEndWithServedBy) {
  EXPECT_EQ(base::js::stringify(ok_body()), R"({"ok":true,"servedBy":"local-gateway"})");
  EXPECT_EQ(base::js::stringify(ok_body({{"x", 1}, {"y", "t"}, {"x", 2}, {"2", true}})),
            R"({"2":true,"ok":true,"x":2,"y":"t","servedBy":"local-gateway"})");
  JsObject with_mark;
  with_mark.set("servedBy", "upstream");
  with_mark.set("z", nullptr);
  EXPECT_EQ(base::js::stringify(with_served_by(with_mark)),
            R"({"servedBy":"local-gateway","z":null})");
  EXPECT_EQ(base::js::stringify(error_body("e")), R"({"error":"e","servedBy":"local-gateway"})");
}

TEST(TrayAnswers, FreshnessTellsWhetherALocalWriteFollowedTheRead) {
  std::atomic<std::uint64_t> epoch{6};
  JsObject body = ok_body();
  const std::uint64_t read = epoch.load();
  EXPECT_EQ(base::js::stringify(with_freshness(body, read, epoch)),
            R"({"ok":true,"servedBy":"local-gateway","localValues":{"status":"current",)"
            R"("reason":null,"source":"worker_config_schedule_policy","epoch":6}})");
  epoch.fetch_add(1);
  JsObject stale = with_freshness(body, read, epoch);
  // A second block replaces the first in place.
  EXPECT_EQ(
      base::js::stringify(with_freshness(stale, read, epoch)),
      R"({"ok":true,"servedBy":"local-gateway","localValues":{"status":"superseded",)"
      R"("reason":"local_write_after_read","source":"worker_config_schedule_policy","epoch":6}})");
}

TEST(TrayAnswers, MemberOrSelfFollowsJavaScriptOr) {
  struct Case {
    std::string_view name;
    std::string value;
    std::string expected;  // written value, or the error message
    bool fails = false;
  };
  const std::vector<Case> cases = {
      {"object member", R"({"policy":{"a":1}})", R"({"a":1})"},
      {"empty string member", R"({"policy":"","b":2})", R"({"policy":"","b":2})"},
      {"zero member", R"({"policy":0})", R"({"policy":0})"},
      {"empty array member is truthy", R"({"policy":[]})", "[]"},
      {"absent member", R"({"q":1})", R"({"q":1})"},
      {"not an object", R"("policy")", R"("policy")"},
      {"null", "null", "Cannot read properties of null (reading 'policy')", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = base::js::parse(c.value);
    ASSERT_TRUE(value.has_value());
    auto result = member_or_self(*value, "policy");
    if (c.fails) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), base::Fail::error(c.expected));
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(base::js::stringify(*result), c.expected);
    }
  }
}

TEST(TrayAnswers, JsonBodyReadsAnyValueAndRefusesWithExactWords) {
  struct Case {
    std::string_view name;
    std::string body;
    std::string written;  // on success
    std::optional<base::Fail> fail;
  };
  const std::vector<Case> cases = {
      {"empty", "", "{}", {}},
      {"white space only", " \t\n\xC2\xA0\xE2\x80\xA8", "{}", {}},
      {"array", " [1,\"a\"] ", R"([1,"a"])", {}},
      {"object keeps order", R"({"b":1,"a":2})", R"({"b":1,"a":2})", {}},
      {"byte-order mark trimmed", "\xEF\xBB\xBF{}", "{}", {}},
      {"syntax error", "{", "",
       base::Fail::error("Expected property name or '}' in JSON at position 1 (line 1 column 2)")},
      {"next line is not white space", "\xC2\x85{}", "",
       base::Fail::error("Unexpected token '\xC2\x85', \"\xC2\x85{}\" is not valid JSON")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = json_body(c.body);
    if (c.fail) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.fail);
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(base::js::stringify(*result), c.written);
    }
  }
}

TEST(TrayAnswers, JsonBodyLimitIsSixteenMebibytes) {
  std::string body(kJsonBodyLimit, ' ');
  body.front() = '"';
  body.back() = '"';
  auto exact = json_body(body);
  ASSERT_TRUE(exact.has_value());
  EXPECT_TRUE(exact->is<std::string>());
  body.push_back(' ');
  auto over = json_body(body);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), base::Fail::unsupported("request body larger than 16 MiB"));
  EXPECT_EQ(fail_response(over.error(), 400).status, 502u);
}

}  // namespace
}  // namespace local_gateway::tray
