#include "testing/fake_cloud.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace orrery_testing {
namespace {

using namespace std::chrono_literals;

// What a plain client saw of one exchange.
struct Exchange {
  std::string received;
  bool closed = false;     // the server closed the connection
  bool timed_out = false;  // the client gave up waiting
};

// Sends `request` over a fresh connection and reads until the server closes or `limit` passes
// with nothing arriving.
Exchange exchange(std::uint16_t port,
                  const std::string& request,
                  std::chrono::milliseconds limit = 5s) {
  Exchange result;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return result;
  }
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) == 0) {
      result.timed_out = true;
      break;
    }
    char buffer[4096];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      result.closed = true;
      break;
    }
    result.received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return result;
}

std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
}

TEST(FakeCloud, AnswersRoutesAndRecordsRequests) {
  FakeCloud cloud;
  cloud.answer(exact("GET", "/v1/ping"), FakeResponse::json(200, R"({"ok":true})"));
  cloud.handle(prefix("POST", "/v1/items/"), [](const FakeRequest& r) {
    return FakeResponse::text(201, "got " + r.body + " at " + r.path);
  });

  Exchange ping = exchange(cloud.port(), get("/v1/ping?x=1"));
  EXPECT_NE(ping.received.find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_NE(ping.received.find(R"({"ok":true})"), std::string::npos);

  Exchange post = exchange(cloud.port(),
                           "POST /v1/items/7 HTTP/1.1\r\nHost: x\r\nX-Token: abc\r\n"
                           "Content-Length: 5\r\nConnection: close\r\n\r\nhello");
  EXPECT_NE(post.received.find("HTTP/1.1 201"), std::string::npos);
  EXPECT_NE(post.received.find("got hello at /v1/items/7"), std::string::npos);

  Exchange missing = exchange(cloud.port(), get("/nothing"));
  EXPECT_NE(missing.received.find("HTTP/1.1 404"), std::string::npos);
  EXPECT_NE(missing.received.find(R"("error":"not_found")"), std::string::npos);
  EXPECT_NE(missing.received.find("application/json"), std::string::npos);

  auto requests = cloud.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/v1/ping?x=1");
  EXPECT_EQ(requests[0].path, "/v1/ping");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("x-token"), "abc");
  EXPECT_EQ(requests[1].body, "hello");
  EXPECT_EQ(cloud.requests_to("/nothing").size(), 1u);
}

TEST(FakeCloud, NewestRouteWinsAndKeepAliveServesSeveralRequests) {
  FakeCloud cloud;
  cloud.answer(exact("", "/a"), FakeResponse::text(200, "first"));
  cloud.answer(exact("", "/a"), FakeResponse::text(200, "second"));
  Exchange e = exchange(cloud.port(),
                        "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /a HTTP/1.1\r\nHost: x\r\n"
                        "Connection: close\r\n\r\n");
  EXPECT_TRUE(e.closed);
  EXPECT_EQ(e.received.find("first"), std::string::npos);
  EXPECT_NE(e.received.find("second"), e.received.rfind("second"));
  EXPECT_EQ(cloud.requests().size(), 2u);
}

TEST(FakeCloud, StalledRouteMakesTheClientTimeOut) {
  FakeCloud cloud;
  cloud.stall(exact("GET", "/slow"));
  Exchange e = exchange(cloud.port(), get("/slow"), 200ms);
  EXPECT_TRUE(e.timed_out);
  EXPECT_TRUE(e.received.empty());
  EXPECT_TRUE(cloud.wait_for_requests(1, 1s));
}

TEST(FakeCloud, StallWithLimitClosesAfterIt) {
  FakeCloud cloud;
  cloud.stall(exact("GET", "/slow"), 50ms);
  Exchange e = exchange(cloud.port(), get("/slow"));
  EXPECT_TRUE(e.closed);
  EXPECT_TRUE(e.received.empty());
}

TEST(FakeCloud, StopEndsStalledConnections) {
  auto cloud = std::make_unique<FakeCloud>();
  cloud->stall(prefix("", "/"));
  Exchange e;
  std::thread client([&, port = cloud->port()] { e = exchange(port, get("/held"), 10s); });
  ASSERT_TRUE(cloud->wait_for_requests(1, 5s));
  cloud.reset();
  client.join();
  EXPECT_TRUE(e.closed);
  EXPECT_FALSE(e.timed_out);
}

TEST(FakeCloud, CloseWithoutAnswer) {
  FakeCloud cloud;
  cloud.close_without_answer(exact("POST", "/drop"));
  Exchange e =
      exchange(cloud.port(), "POST /drop HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi");
  EXPECT_TRUE(e.closed);
  EXPECT_TRUE(e.received.empty());
  ASSERT_EQ(cloud.requests().size(), 1u);
  EXPECT_EQ(cloud.requests()[0].body, "hi");
}

TEST(FakeCloud, StreamsChunks) {
  FakeCloud cloud;
  cloud.stream(exact("GET", "/events"), 200, {{"Content-Type", "text/event-stream"}},
               [](const FakeRequest&, StreamWriter& w) {
                 w.write("data: one\n\n");
                 w.pause(10ms);
                 w.write("data: two\n\n");
               });
  Exchange e = exchange(cloud.port(), get("/events"));
  EXPECT_TRUE(e.closed);
  EXPECT_NE(e.received.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_NE(e.received.find("text/event-stream"), std::string::npos);
  EXPECT_NE(e.received.find("b\r\ndata: one\n\n\r\n"), std::string::npos);
  EXPECT_NE(e.received.find("data: two\n\n\r\n0\r\n\r\n"), std::string::npos);
}

}  // namespace
}  // namespace orrery_testing

namespace orrery_testing {
namespace {

TEST(FakeCloud, StopEndsAPausedStream) {
  auto cloud = std::make_unique<FakeCloud>();
  std::promise<void> sent;
  cloud->stream(exact("GET", "/events"), 200, {}, [&](const FakeRequest&, StreamWriter& w) {
    w.write("data: first\n\n");
    sent.set_value();
    while (w.pause(std::chrono::hours(1))) {
    }
  });
  Exchange e;
  std::thread client([&, port = cloud->port()] { e = exchange(port, get("/events"), 10s); });
  ASSERT_EQ(sent.get_future().wait_for(5s), std::future_status::ready);
  cloud.reset();
  client.join();
  EXPECT_TRUE(e.closed);
  EXPECT_NE(e.received.find("data: first"), std::string::npos);
}

}  // namespace
}  // namespace orrery_testing
