#include "local_gateway/proxy.hpp"

#include <chrono>
#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "testing/async_run.hpp"
#include "testing/fake_cloud.hpp"

namespace local_gateway::proxy {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(UpstreamParse, AcceptsOnlyLoopbackOriginsWithAPort) {
  struct Case {
    std::string_view text;
    std::string expected;  // the origin, or the message
    bool ok;
  };
  const Case cases[] = {
      {"http://127.0.0.1:9219", "127.0.0.1:9219", true},
      {"http://127.0.0.1:9219/", "127.0.0.1:9219", true},
      {"http://LOCALHOST:1", "localhost:1", true},
      {"http://[::1]:7", "[::1]:7", true},
      {"http://127.0.0.1:9219/x", "upstream \"http://127.0.0.1:9219/x\" must be an origin (no path or query)", false},
      {"http://127.0.0.1:9219/?", "upstream \"http://127.0.0.1:9219/?\" must be an origin (no path or query)", false},
      {"http://127.0.0.1:9219#", "upstream \"http://127.0.0.1:9219#\" must be an origin (no path or query)", false},
      {"http://127.0.0.1", "upstream \"http://127.0.0.1\" needs an explicit port", false},
      {"http://127.0.0.1:80", "upstream \"http://127.0.0.1:80\" needs an explicit port", false},
      {"https://127.0.0.1:9", "upstream \"https://127.0.0.1:9\" must be plain http on loopback", false},
      {"http://u@127.0.0.1:9", "upstream \"http://u@127.0.0.1:9\" must not carry credentials", false},
      {"http://192.168.1.2:9", "upstream \"http://192.168.1.2:9\" must be a loopback host", false},
      {"http://127.0.0.1:99999", "upstream \"http://127.0.0.1:99999\": invalid port number", false},
      {"x\"\\\n", "upstream \"x\\\"\\\\\\n\": relative URL without a base", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto upstream = Upstream::parse(c.text);
    ASSERT_EQ(upstream.has_value(), c.ok);
    EXPECT_EQ(c.ok ? (*upstream)->origin() : upstream.error(), c.expected);
  }
}

TEST(StripHopByHop, RemovesFixedAndNamedHeaders) {
  HeaderList headers = {{"connection", "keep-alive, X-Other , bad name"},
                        {"keep-alive", "timeout=5"},
                        {"x-other", "1"},
                        {"upgrade", "websocket"},
                        {"Transfer-Encoding", "chunked"},
                        {"proxy-authorization", "Basic x"},
                        {"te", "trailers"},
                        {"x-device-token", "t"},
                        {"cookie", "a=1"}};
  strip_hop_by_hop(headers);
  const HeaderList expected = {
      {"proxy-authorization", "Basic x"}, {"x-device-token", "t"}, {"cookie", "a=1"}};
  EXPECT_EQ(headers, expected);
  HeaderList binary = {{"connection", "x-keep\x80"}, {"x-keep", "1"}};
  strip_hop_by_hop(binary);
  EXPECT_EQ(binary, (HeaderList{{"x-keep", "1"}}));
}

TEST(UpstreamForward, PassesTheRequestOnAndStreamsTheAnswer) {
  orrery_testing::FakeCloud service;
  service.stream(orrery_testing::exact("POST", "/a/b"), 201,
                 {{"x-answer", "1"}, {"connection", "x-answer-hop"}, {"x-answer-hop", "2"}},
                 [](const orrery_testing::FakeRequest&, orrery_testing::StreamWriter& writer) {
                   (void)writer.write("one,");
                   (void)writer.write("two");
                 });
  auto upstream = Upstream::parse(service.base_url());
  ASSERT_TRUE(upstream.has_value()) << upstream.error();
  http_server::Request request;
  request.method = "POST";
  request.target = "/a/b?q=1";
  request.headers = {{"host", "localhost:9"},
                     {"connection", "keep-alive, x-hop"},
                     {"x-hop", "1"},
                     {"upgrade", "websocket"},
                     {"x-device-token", "tok"},
                     {"content-length", "4"}};
  request.body = "data";
  asio::io_context io;
  auto answer = orrery_testing::run_awaitable(io, (*upstream)->forward(request));
  EXPECT_EQ(answer.status, 201u);
  ASSERT_TRUE(answer.stream);
  std::string body;
  for (;;) {
    auto piece = orrery_testing::run_awaitable(io, answer.stream());
    if (!piece) {
      break;
    }
    body += *piece;
  }
  EXPECT_EQ(body, "one,two");
  bool has_answer = false;
  for (const auto& [name, value] : answer.headers) {
    EXPECT_NE(name, "x-answer-hop");
    EXPECT_NE(name, "transfer-encoding");
    EXPECT_NE(name, "connection");
    has_answer = has_answer || name == "x-answer";
  }
  EXPECT_TRUE(has_answer);
  const auto received = service.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].target, "/a/b?q=1");
  EXPECT_EQ(received[0].header("host"), "localhost:9");
  EXPECT_EQ(received[0].header("x-device-token"), "tok");
  EXPECT_EQ(received[0].body, "data");
  EXPECT_FALSE(received[0].has_header("x-hop"));
  EXPECT_FALSE(received[0].has_header("upgrade"));
  EXPECT_FALSE(received[0].has_header("accept"));
  answer = {};
  upstream->reset();
}

TEST(UpstreamForward, StoppedUpstreamIsUnavailable) {
  orrery_testing::FakeCloud service;
  auto upstream = Upstream::parse(service.base_url());
  ASSERT_TRUE(upstream.has_value());
  service.stop();
  http_server::Request request;
  request.method = "GET";
  request.target = "/x";
  asio::io_context io;
  const auto answer = orrery_testing::run_awaitable(io, (*upstream)->forward(request));
  EXPECT_EQ(answer.status, 502u);
  EXPECT_EQ(answer.body, R"({"error":"upstream JS gateway is unavailable","servedBy":"local-gateway"})");
  upstream->reset();
}

}  // namespace
}  // namespace local_gateway::proxy
