#include "local_gateway/satellite/cloud.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_cloud.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::satellite::cloud {
namespace {

namespace asio = boost::asio;
using orrery_testing::FakeCloud;
using orrery_testing::FakeResponse;
using Result = std::expected<CloudAnswer, CloudJsonError>;

class CloudJsonTest : public ::testing::Test {
protected:
  Result call(std::string base,
              std::string credential,
              std::string method,
              std::string path,
              std::optional<std::string> body = std::nullopt,
              bool close = false,
              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return orrery_testing::run_awaitable(
        io_, cloud_json_within(client_, std::move(base), std::move(credential), std::move(method),
                               std::move(path), std::move(body), close, timeout));
  }
  Result get(const std::string& path) { return call(cloud_.base_url(), "tok", "GET", path); }
  std::string origin() const { return fmt::format("127.0.0.1:{}", cloud_.port()); }

  asio::io_context io_;
  std::shared_ptr<orrery_wire::http::CloudHttpClient> client_ = cloud_http_client();
  FakeCloud cloud_;
};

std::string written(const Result& result) {
  return result && *result ? base::js::stringify(**result) : std::string("<none>");
}

TEST_F(CloudJsonTest, AnswersAndFailuresReadAsJavaScriptWould) {
  struct Case {
    std::string_view name;
    FakeResponse answer;
    std::string value;  // written JSON of a success, else empty
    CloudJsonError error;
  };
  const std::vector<Case> cases = {
      {"object", FakeResponse::json(200, R"({"b":1,"a":[true]})"), R"({"b":1,"a":[true]})", {}},
      {"204 empty", FakeResponse{204, {}, ""}, "{}", {}},
      {"200 not json", FakeResponse::text(200, "<html>"), "{}", {}},
      {"200 null", FakeResponse::json(200, "null"), "null", {}},
      {"404 null",
       FakeResponse::json(404, "null"),
       "",
       {"TypeError", "Cannot read properties of null (reading 'error')"}},
      {"500 error text", FakeResponse::json(500, R"({"error":"boom"})"), "", {"Error", "boom"}},
      {"500 error empty", FakeResponse::json(500, R"({"error":""})"), "", {"Error", "HTTP 500"}},
      {"500 error zero", FakeResponse::json(500, R"({"error":0})"), "", {"Error", "HTTP 500"}},
      {"500 error false", FakeResponse::json(500, R"({"error":false})"), "", {"Error", "HTTP 500"}},
      {"500 error null", FakeResponse::json(500, R"({"error":null})"), "", {"Error", "HTTP 500"}},
      {"500 error object",
       FakeResponse::json(500, R"({"error":{"x":1}})"),
       "",
       {"Error", "[object Object]"}},
      {"500 error array", FakeResponse::json(500, R"({"error":["a","b"]})"), "", {"Error", "a,b"}},
      {"500 error number", FakeResponse::json(500, R"({"error":1.5})"), "", {"Error", "1.5"}},
      {"400 string body", FakeResponse::json(400, R"("no")"), "", {"Error", "HTTP 400"}},
      {"400 number body", FakeResponse::json(400, "7"), "", {"Error", "HTTP 400"}},
      {"401 not json", FakeResponse::text(401, "denied"), "", {"Error", "HTTP 401"}},
      {"gzip upper case spaced",
       FakeResponse::gzip_json(200, R"({"z":1})", "  GZIP "),
       R"({"z":1})",
       {}},
      {"x-gzip", FakeResponse::gzip_json(200, R"({"z":2})", "x-gzip"), R"({"z":2})", {}},
      {"deflate zlib", FakeResponse::deflate_json(200, R"({"d":1})"), R"({"d":1})", {}},
      {"deflate raw", FakeResponse::deflate_json(200, R"({"d":2})", true), R"({"d":2})", {}},
      {"gzip 503 error member",
       FakeResponse::gzip_json(503, R"({"error":"down"})"),
       "",
       {"Error", "down"}},
      {"br not decoded",
       FakeResponse{200, {{"Content-Encoding", "br"}}, R"({"b":1})"},
       R"({"b":1})",
       {}},
      {"br binary",
       FakeResponse{200, {{"Content-Encoding", "br"}}, orrery_testing::gzip_bytes("{}")},
       "{}",
       {}},
      {"list of codings",
       FakeResponse{
           200, {{"Content-Encoding", "gzip, identity"}}, orrery_testing::gzip_bytes(R"({"a":1})")},
       "{}",
       {}},
      {"bad gzip", FakeResponse{200, {{"Content-Encoding", "gzip"}}, R"({"a":1})"}, "{}", {}},
      {"bad gzip 502",
       FakeResponse{502, {{"Content-Encoding", "gzip"}}, "xx"},
       "",
       {"Error", "HTTP 502"}},
      {"byte-order mark", FakeResponse::bom_json(200, R"({"bom":true})"), R"({"bom":true})", {}},
      {"invalid utf-8", FakeResponse::json(200, "[\"a\xFF\"]"), "[\"a\xEF\xBF\xBD\"]", {}},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = fmt::format("/api/case/{}", i++);
    cloud_.answer(orrery_testing::exact("GET", path), c.answer);
    const Result result = get(path);
    if (c.value.empty()) {
      ASSERT_FALSE(result.has_value()) << written(result);
      EXPECT_EQ(result.error(), c.error);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(written(result), c.value);
    }
  }
}

TEST_F(CloudJsonTest, SendsTheFetchHeadersInOrderAndJoinsTheUrl) {
  cloud_.answer(orrery_testing::prefix("", "/"), FakeResponse::json(200, "{}"));
  ASSERT_TRUE(call(cloud_.base_url() + "/", "cred", "POST", "/api/x", R"({"k":1})", true));
  ASSERT_TRUE(call(cloud_.base_url() + "//", "cred", "PATCH", "/api/y"));
  const auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/x");
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, R"({"k":1})");
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& [name, value] : requests[0].headers) {
    if (name != "Host" && name != "Content-Length") {
      ours.emplace_back(name, value);
    }
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"authorization", "Bearer cred"},
      {"connection", "close"},
      {"content-type", "application/json"},
      {"accept", "*/*"},
      {"accept-language", "*"},
      {"sec-fetch-mode", "cors"},
      {"user-agent", "node"},
      {"accept-encoding", "gzip, deflate"}};
  EXPECT_EQ(ours, expected);
  // Two slashes at the end of the base keep one; no body means no content type.
  EXPECT_EQ(requests[1].target, "//api/y");
  EXPECT_EQ(requests[1].method, "PATCH");
  EXPECT_EQ(requests[1].header("connection"), "keep-alive");
  EXPECT_FALSE(requests[1].has_header("content-type"));
}

TEST_F(CloudJsonTest, NoCallWithoutCredentialOrBaseAndConstructionFaultsTouchNothing) {
  struct Case {
    std::string_view name;
    std::string base;
    std::string credential;
    std::string method;
    bool answered_nothing;
  };
  const std::string base = cloud_.base_url();
  const std::vector<Case> cases = {
      {"empty credential", base, "", "GET", true},
      {"base only a slash", "/", "tok", "GET", true},
      {"empty base", "", "tok", "GET", true},
      {"credential with line feed", base, "t\nk", "GET", false},
      {"method not a token", base, "tok", "G T", false},
      {"base not a URL", "not a url", "tok", "GET", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result result = call(c.base, c.credential, c.method, "/api/x");
    if (c.answered_nothing) {
      ASSERT_TRUE(result.has_value());
      EXPECT_FALSE(result->has_value());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), (CloudJsonError{"TypeError", "fetch failed"}));
    }
  }
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_EQ(stale_failures(origin()), 0u);
}

TEST_F(CloudJsonTest, StaleOriginAsksForFreshConnectionsAfterThreeCountedFailures) {
  std::vector<int> statuses = {503, 502, 504, 503, 500, 503, 503, 503, 404};
  std::size_t next = 0;
  cloud_.handle(orrery_testing::exact("GET", "/s"), [&](const orrery_testing::FakeRequest&) {
    return FakeResponse::json(statuses[next++], "{}");
  });
  // Count before each request and the connection header it carried.
  const std::vector<std::pair<std::uint32_t, std::string>> expected = {
      {0, "keep-alive"}, {1, "keep-alive"}, {2, "keep-alive"}, {3, "close"}, {4, "close"},
      {0, "keep-alive"}, {1, "keep-alive"}, {2, "keep-alive"}, {3, "close"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stale_failures(origin()), expected[i].first);
    (void)get("/s");
    EXPECT_EQ(cloud_.requests().back().header("connection"), expected[i].second);
  }
  EXPECT_EQ(stale_failures(origin()), 0u);  // the 404 removed the entry
}

TEST_F(CloudJsonTest, TransportFailuresCountAndAbandonedCallsDoNot) {
  cloud_.stall(orrery_testing::exact("GET", "/stall"));
  using namespace asio::experimental::awaitable_operators;
  auto abandoned = [this]() -> asio::awaitable<bool> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
    auto outcome = co_await (cloud_json_within(client_, cloud_.base_url(), "tok", "GET", "/stall",
                                               std::nullopt, false, std::chrono::seconds(20)) ||
                             timer.async_wait(asio::use_awaitable));
    co_return outcome.index() == 1;
  };
  EXPECT_TRUE(orrery_testing::run_awaitable(io_, abandoned()));
  EXPECT_EQ(stale_failures(origin()), 0u);

  // The client's own time-out counts.
  const Result timed_out = call(cloud_.base_url(), "tok", "GET", "/stall", std::nullopt, false,
                                std::chrono::milliseconds(200));
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error(), (CloudJsonError{"TypeError", "fetch failed"}));
  EXPECT_EQ(stale_failures(origin()), 1u);

  // So does a refused connection.
  const std::string base = cloud_.base_url();
  const std::string key = origin();
  cloud_.stop();
  const Result refused = call(base, "tok", "GET", "/x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "fetch failed");
  EXPECT_EQ(stale_failures(key), 2u);
}

TEST_F(CloudJsonTest, WrappersKeepOnlyTheMessage) {
  cloud_.answer(orrery_testing::exact("GET", "/bad"),
                FakeResponse::json(409, R"({"error":"taken"})"));
  cloud_.answer(orrery_testing::exact("GET", "/ok"), FakeResponse::json(200, "[1]"));
  auto named = orrery_testing::run_awaitable(
      io_, cloud_json_named(client_, cloud_.base_url(), "t", "GET", "/bad", std::nullopt, false));
  ASSERT_FALSE(named.has_value());
  EXPECT_EQ(named.error(), (CloudJsonError{"Error", "taken"}));
  auto plain = orrery_testing::run_awaitable(
      io_, cloud_json(client_, cloud_.base_url(), "t", "GET", "/bad", std::nullopt, false));
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error(), "taken");
  auto deadline = orrery_testing::run_awaitable(
      io_, cloud_json_deadline(client_, cloud_.base_url(), "t", "GET", "/ok", std::nullopt, false,
                               std::chrono::seconds(5)));
  ASSERT_TRUE(deadline.has_value() && deadline->has_value());
  EXPECT_EQ(base::js::stringify(**deadline), "[1]");
  auto nothing = orrery_testing::run_awaitable(
      io_, cloud_json(client_, cloud_.base_url(), "", "GET", "/ok", std::nullopt, false));
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->has_value());
}

TEST(CloudOriginKey, HostAndPortWithSchemeDefaults) {
  struct Case {
    std::string_view url;
    std::string_view key;
  };
  const Case cases[] = {
      {"https://Cloud.Example.COM/api", "cloud.example.com:443"},
      {"http://example.com:443/", "example.com:443"},
      {"http://example.com/", "example.com:80"},
      {"ws://h/", "h:80"},
      {"wss://h:8443/", "h:8443"},
      {"ftp://h/", "h:21"},
      {"http://127.0.0.1:9/", "127.0.0.1:9"},
      {"http://[::1]:8080/", "[::1]:8080"},
      {"mailto:a@b", ":0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = base::url::parse(c.url);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(origin_key(*parsed), c.key);
  }
}

TEST(CloudDecodeBody, CodingsAndFailures) {
  const std::string two_members =
      orrery_testing::gzip_bytes("ab") + orrery_testing::gzip_bytes("cd");
  struct Case {
    std::string_view name;
    std::string body;
    std::optional<std::string_view> coding;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"identity", "x\xFFy", std::nullopt, "x\xEF\xBF\xBDy"},
      {"unknown coding", "raw", "br", "raw"},
      {"gzip", orrery_testing::gzip_bytes("hi"), "gzip", "hi"},
      {"two gzip members", two_members, "gzip", "abcd"},
      {"gzip trailing junk", orrery_testing::gzip_bytes("hi") + "zz", "gzip", std::nullopt},
      {"gzip truncated", orrery_testing::gzip_bytes("hello").substr(0, 8), "gzip", std::nullopt},
      {"gzip empty", "", "gzip", std::nullopt},
      {"deflate zlib", orrery_testing::deflate_bytes("z"), "deflate", "z"},
      {"deflate raw", orrery_testing::deflate_bytes("r", true), "deflate", "r"},
      {"deflate neither", "plain", "deflate", std::nullopt},
      {"gzip is not deflate", orrery_testing::gzip_bytes("g"), "deflate", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_body(c.body, c.coding), c.text);
  }
}

}  // namespace
}  // namespace local_gateway::satellite::cloud
