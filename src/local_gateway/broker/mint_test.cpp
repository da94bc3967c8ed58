#include "local_gateway/broker/mint.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/js/json.hpp"

namespace local_gateway::broker::mint {
namespace {

std::string verdict(const Preflight& preflight) {
  if (std::holds_alternative<PreflightAccepted>(preflight)) {
    return "accepted";
  }
  if (const auto* refused = std::get_if<PreflightRefused>(&preflight)) {
    return "refused: " + refused->message;
  }
  return "unsupported: " + std::get<PreflightUnsupported>(preflight).description;
}

TEST(FetchPreflight, JudgesTargetsAsFetchWould) {
  struct Case {
    std::string_view name;
    std::string_view url;
    std::string_view want;
  };
  const std::vector<Case> cases = {
      {"https", "https://cloud.example/api/auth/me", "accepted"},
      {"double slash path", "https://cloud.example//api/auth/me", "accepted"},
      {"port 6679 is not blocked", "http://127.0.0.1:6679/x", "accepted"},
      {"port 0 is not blocked", "http://127.0.0.1:0/x", "accepted"},
      {"not a URL", "not a url/api/auth/me",
       "refused: Failed to parse URL from not a url/api/auth/me"},
      {"bad port", "http://h:99999/x", "refused: Failed to parse URL from http://h:99999/x"},
      {"user", "https://me@cloud.example/x",
       "refused: Request cannot be constructed from a URL that includes credentials: "
       "https://me@cloud.example/x"},
      {"password only", "https://:pw@cloud.example/x",
       "refused: Request cannot be constructed from a URL that includes credentials: "
       "https://:pw@cloud.example/x"},
      {"data", "data:text/plain,hi/api/auth/me", "unsupported: a data: Cloud URL"},
      {"ftp", "ftp://cloud.example/x", "refused: fetch failed"},
      {"file", "file:///etc/passwd", "refused: fetch failed"},
      {"blocked 6000", "http://127.0.0.1:6000/x", "refused: fetch failed"},
      {"blocked 10080", "https://h:10080/x", "refused: fetch failed"},
      {"blocked 25", "http://h:25/", "refused: fetch failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verdict(fetch_preflight(c.url)), c.want);
  }
}

TEST(FetchPreflight, BlocksExactlyTheEightyOneBadPorts) {
  int blocked = 0;
  for (unsigned port = 0; port <= 65535; ++port) {
    blocked += is_blocked_port(static_cast<std::uint16_t>(port)) ? 1 : 0;
  }
  EXPECT_EQ(blocked, 81);
  EXPECT_TRUE(is_blocked_port(1));
  EXPECT_FALSE(is_blocked_port(80));
  EXPECT_FALSE(is_blocked_port(443));
}

TEST(FetchErrorMessage, TimeOutAbortsOtherwiseFetchFailed) {
  using http_client::HttpErrorCode;
  EXPECT_EQ(fetch_error_message(http_client::make_http_error(HttpErrorCode::TimedOut, "")),
            "The operation was aborted due to timeout");
  for (const auto code : {HttpErrorCode::ConnectFailed, HttpErrorCode::Transport,
                          HttpErrorCode::InvalidRequest, HttpErrorCode::Cancelled}) {
    EXPECT_EQ(fetch_error_message(http_client::make_http_error(code, "")), "fetch failed");
  }
}

TEST(MintErrorBody, IsCompactWithErrorFirstAndEscapes) {
  EXPECT_EQ(error_body("fetch failed"), R"({"error":"fetch failed","servedBy":"local-gateway"})");
  EXPECT_EQ(error_body("a\"b\\c\n\x01"),
            R"({"error":"a\"b\\c\n\u0001","servedBy":"local-gateway"})");
  const MintFailure failure(409, "busy");
  EXPECT_EQ(failure.status, 409);
  EXPECT_EQ(failure.message, "busy");
}

TEST(ResponseJsonOrEmpty, ReadsAnyJsonAndFallsBackToEmptyObject) {
  struct Case {
    std::string_view name;
    std::optional<std::string> bytes;
    std::string_view want;  // written value
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, "{}"},
      {"empty", std::string(), "{}"},
      {"white space", std::string(" \n "), "{}"},
      {"byte order mark alone", std::string("\xEF\xBB\xBF"), "{}"},
      {"not json", std::string("<html>"), "{}"},
      {"trailing data", std::string("{} x"), "{}"},
      {"object after mark", std::string("\xEF\xBB\xBF{\"a\":1}"), R"({"a":1})"},
      {"string", std::string(R"("tok")"), R"("tok")"},
      {"number", std::string("42"), "42"},
      {"array", std::string("[1,null]"), "[1,null]"},
      {"invalid utf-8 in string", std::string("\"a\xFF\""), "\"a\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = response_json_or_empty(c.bytes);
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ(base::js::stringify(*value), c.want);
  }
}

TEST(ResponseJsonOrEmpty, RefusesWhatTheValueModelCannotHold) {
  const auto value = response_json_or_empty(std::string(R"({"a":"\ud800"})"));
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error(), "a JSON value this gateway cannot represent exactly");
}

}  // namespace
}  // namespace local_gateway::broker::mint
