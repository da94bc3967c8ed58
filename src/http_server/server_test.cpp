#include "http_server/server.hpp"

#include <fcntl.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "http_server/descriptor_limit.hpp"
#include "testing/loopback_socket.hpp"

namespace http_server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
using orrery_testing::closed_within;
using orrery_testing::connect_loopback;
using orrery_testing::read_until;
using orrery_testing::read_until_closed;
using orrery_testing::send_all;

// Counts its own destructions: what an answer's `hold` carries in these tests.
std::atomic<int> released_holds{0};
struct ReleaseCounter {
  ~ReleaseCounter() { released_holds.fetch_add(1); }
};

// Answers /close asking to close the connection (with a hold), /hold once the test releases it, /throw by throwing, /stream in two pieces, /cookies
// with a repeated header, and anything else with what it received.
asio::awaitable<Response> test_handler(std::shared_ptr<Signal> release,
                                       std::shared_ptr<std::counting_semaphore<>> holding,
                                       Request request) {
  if (request.path == "/hold") {
    holding->release();
    (void)co_await release->async_receive(asio::as_tuple(asio::use_awaitable));
    co_return Response{200, {}, "held", {}};
  }
  if (request.path == "/throw") {
    throw std::runtime_error("handler fault");
  }
  if (request.path == "/stream") {
    auto pieces =
        std::make_shared<std::vector<std::string>>(std::vector<std::string>{"one", "", "two"});
    Response response;
    response.stream = [pieces]() -> asio::awaitable<std::optional<std::string>> {
      if (pieces->empty()) {
        co_return std::nullopt;
      }
      std::string piece = pieces->front();
      pieces->erase(pieces->begin());
      co_return piece;
    };
    co_return response;
  }
  if (request.path == "/close") {
    Response response{200, {{"Connection", "Close"}}, "closing", {}};
    response.hold = std::make_shared<ReleaseCounter>();
    co_return response;
  }
  if (request.path == "/cookies") {
    co_return Response{200, {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}, "", {}};
  }
  std::string tags;
  for (const auto value : request.header_values("x-tag")) {
    tags += fmt::format("{};", value);
  }
  co_return Response{200,
                     {{"Content-Type", "text/plain"}},
                     fmt::format("method={} target={} path={} query={} x-tag={} host={} body={}",
                                 request.method, request.target, request.path, request.query, tags,
                                 request.header("host").value_or("-"), request.body),
                     {}};
}

// One server on its own two-thread io_context, stopped and drained at the end of the test.
class ServerTest : public ::testing::Test {
protected:
  void TearDown() override {
    if (server_) {
      (void)stop(10s);
    }
    threads_.clear();
  }

  void start(Settings settings) {
    auto server = Server::bind(io_.get_executor(), "127.0.0.1", 0, std::move(settings));
    ASSERT_TRUE(server.has_value()) << server.error().detail;
    server_ = std::move(*server);
    auto addr = server_->local_addr();
    ASSERT_TRUE(addr.has_value()) << addr.error().detail;
    port_ = orrery_testing::port_of(*addr);
    Handler handler = [release = release_, holding = holding_](Request request) {
      return test_handler(release, holding, std::move(request));
    };
    done_ = asio::co_spawn(
        io_,
        server_->run(std::move(handler),
                     [stop = stop_]() -> asio::awaitable<void> {
                       (void)co_await stop->async_receive(asio::as_tuple(asio::use_awaitable));
                     }),
        asio::use_future);
    for (int i = 0; i < 2; ++i) {
      threads_.emplace_back([this] { io_.run(); });
    }
  }

  // Starts the drain; whether the server's run completed within `limit`.
  bool stop(std::chrono::milliseconds limit) {
    (void)stop_->try_send(boost::system::error_code{});
    return done_.wait_for(limit) == std::future_status::ready;
  }

  // A request answered on a fresh connection, read until the server closes it.
  std::string exchange(std::string_view request) {
    auto socket = connect_loopback(port_);
    EXPECT_TRUE(socket.valid());
    EXPECT_TRUE(send_all(socket, request));
    return read_until_closed(socket, 5s);
  }

  asio::io_context io_;
  std::shared_ptr<Signal> stop_ = std::make_shared<Signal>(io_, 1);
  std::shared_ptr<Signal> release_ = std::make_shared<Signal>(io_, 8);
  // Released once by each /hold request as its handler starts.
  std::shared_ptr<std::counting_semaphore<>> holding_ =
      std::make_shared<std::counting_semaphore<>>(0);
  std::unique_ptr<Server> server_;
  std::uint16_t port_ = 0;
  std::future<void> done_;
  std::vector<std::jthread> threads_;
};

TEST_F(ServerTest, AnswersAsTheRequestAsks) {
  Settings settings;
  settings.body_limit = 8;
  settings.body_too_large = Response{413, {{"Content-Type", "text/plain"}}, "too big", {}};
  start(settings);
  struct Case {
    std::string_view name;
    std::string_view request;
    std::vector<std::string_view> present;
    std::vector<std::string_view> absent;
  };
  const Case cases[] = {
      {"raw target and repeated headers reach the handler",
       "POST /a%2Fb/c?x=1&x=2 HTTP/1.1\r\nHost: h\r\nX-Tag: one\r\nx-TAG: two\r\n"
       "Content-Length: 3\r\nConnection: close\r\n\r\nabc",
       {"HTTP/1.1 200 OK\r\n", "Content-Length: ",
        "method=POST target=/a%2Fb/c?x=1&x=2 path=/a%2Fb/c query=x=1&x=2 x-tag=one;two; host=h "
        "body=abc"},
       {}},
      {"HEAD carries the length without the body",
       "HEAD /h HTTP/1.1\r\nConnection: close\r\n\r\n",
       {"HTTP/1.1 200 OK\r\n", "Content-Length: 56\r\n"},
       {"method="}},
      {"kept-alive connection answers pipelined requests in order",
       "GET /first HTTP/1.1\r\n\r\nGET /second HTTP/1.1\r\nConnection: close\r\n\r\n",
       {"path=/first ", "path=/second "},
       {}},
      {"repeated answer headers are all written",
       "GET /cookies HTTP/1.1\r\nConnection: close\r\n\r\n",
       {"Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n"},
       {}},
      {"a throwing handler is answered 500 and its connection closed",
       "GET /throw HTTP/1.1\r\n\r\n",
       {"HTTP/1.1 500 Internal Server Error\r\n"},
       {}},
      {"a stream is chunked on HTTP/1.1, skipping empty pieces",
       "GET /stream HTTP/1.1\r\nConnection: close\r\n\r\n",
       {"Transfer-Encoding: chunked\r\n", "\r\n\r\n3\r\none\r\n3\r\ntwo\r\n0\r\n\r\n"},
       {"Content-Length"}},
      {"a stream ends by closing on HTTP/1.0",
       "GET /stream HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       {"HTTP/1.0 200 OK\r\n", "\r\n\r\nonetwo"},
       {"chunked", "Content-Length", "keep-alive"}},
      {"HEAD of a stream writes only the head",
       "HEAD /stream HTTP/1.1\r\nConnection: close\r\n\r\n",
       {"Transfer-Encoding: chunked\r\n"},
       {"one"}},
      {"an oversized body gets the configured answer and the connection ends",
       "POST /x HTTP/1.1\r\nContent-Length: 9\r\n\r\n123456789",
       {"HTTP/1.1 413 Payload Too Large\r\n", "Connection: close\r\n", "\r\n\r\ntoo big"},
       {"method="}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    const std::string answer = exchange(c.request);
    // Every case ends with the server closing, well before the read gives up.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    for (const auto part : c.present) {
      EXPECT_NE(answer.find(part), std::string::npos) << part << "\n" << answer;
    }
    for (const auto part : c.absent) {
      EXPECT_EQ(answer.find(part), std::string::npos) << part << "\n" << answer;
    }
  }
}

TEST_F(ServerTest, SilentSlowAndIdleConnectionsAreClosedOnTime) {
  Settings settings;
  settings.header_timeout = 300ms;
  settings.idle_timeout = 300ms;
  start(settings);

  auto silent = connect_loopback(port_);
  auto slow = connect_loopback(port_);
  auto idle = connect_loopback(port_);
  ASSERT_TRUE(send_all(slow, "GET / HTTP/1.1\r\n"));
  ASSERT_TRUE(send_all(idle, "GET / HTTP/1.1\r\n\r\n"));
  EXPECT_NE(read_until(idle, "body=", 2s).find("HTTP/1.1 200 OK"), std::string::npos);
  // The slow client keeps sending, a byte at a time, but never completes its head in time.
  const auto started = std::chrono::steady_clock::now();
  bool slow_closed = false;
  while (!slow_closed && std::chrono::steady_clock::now() - started < 3s) {
    (void)send_all(slow, "X");
    slow_closed = closed_within(slow, 50ms);
  }
  EXPECT_TRUE(slow_closed);
  EXPECT_TRUE(closed_within(silent, 3s));
  EXPECT_TRUE(closed_within(idle, 3s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
}

TEST_F(ServerTest, AtTheCapTheLongestWaitingConnectionMakesRoom) {
  Settings settings;
  settings.max_connections = 3;
  start(settings);
  auto first = connect_loopback(port_);
  auto second = connect_loopback(port_);
  auto third = connect_loopback(port_);
  // A request on the third shows the server has accepted all three, in order.
  ASSERT_TRUE(send_all(third, "GET /third HTTP/1.1\r\n\r\n"));
  ASSERT_NE(read_until(third, "body=", 2s).find("path=/third"), std::string::npos);

  EXPECT_NE(exchange("GET /fourth HTTP/1.1\r\nConnection: close\r\n\r\n").find("path=/fourth"),
            std::string::npos);
  EXPECT_TRUE(closed_within(first, 2s));
  EXPECT_FALSE(closed_within(second, 100ms));
  EXPECT_FALSE(closed_within(third, 100ms));
}

TEST_F(ServerTest, AtTheCapConnectionsThatAreAnsweringAreNeverClosed) {
  Settings settings;
  settings.max_connections = 2;
  start(settings);
  auto held_one = connect_loopback(port_);
  auto held_two = connect_loopback(port_);
  ASSERT_TRUE(send_all(held_one, "GET /hold HTTP/1.1\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(send_all(held_two, "GET /hold HTTP/1.1\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(holding_->try_acquire_for(2s));
  ASSERT_TRUE(holding_->try_acquire_for(2s));
  auto queued = connect_loopback(port_);
  ASSERT_TRUE(send_all(queued, "GET /queued HTTP/1.1\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(read_until_closed(queued, 300ms), "");

  // One answer ends and its connection closes: the queued connection is accepted and answered.
  ASSERT_TRUE(release_->try_send(boost::system::error_code{}));
  EXPECT_NE(read_until_closed(queued, 2s).find("path=/queued"), std::string::npos);
  ASSERT_TRUE(release_->try_send(boost::system::error_code{}));
  EXPECT_NE(read_until_closed(held_one, 2s).find("held"), std::string::npos);
  EXPECT_NE(read_until_closed(held_two, 2s).find("held"), std::string::npos);
}

TEST_F(ServerTest, AHandlerCanCloseTheConnectionAndHoldUntilWritten) {
  start(Settings{});
  const int before = released_holds.load();
  auto socket = connect_loopback(port_);
  ASSERT_TRUE(send_all(socket, "GET /close HTTP/1.1\r\nHost: x\r\n\r\nGET /x HTTP/1.1\r\n\r\n"));
  const std::string answer = read_until_closed(socket, 2s);
  EXPECT_NE(answer.find("closing"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("path=/x"), std::string::npos) << answer;  // closed after the first
  EXPECT_EQ(released_holds.load(), before + 1);
}

TEST_F(ServerTest, DrainClosesWaitingConnectionsAndFinishesAnswersUnderWay) {
  start(Settings{});
  auto waiting = connect_loopback(port_);
  auto answering = connect_loopback(port_);
  ASSERT_TRUE(send_all(answering, "GET /hold HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(holding_->try_acquire_for(2s));
  ASSERT_TRUE(send_all(waiting, "GET /w HTTP/1.1\r\n\r\n"));
  ASSERT_NE(read_until(waiting, "body=", 2s).find("path=/w"), std::string::npos);

  EXPECT_FALSE(stop(300ms));  // the held answer keeps the drain open
  EXPECT_TRUE(closed_within(waiting, 2s));
  EXPECT_FALSE(connect_loopback(port_).valid());  // no longer accepting

  ASSERT_TRUE(release_->try_send(boost::system::error_code{}));
  const std::string answer = read_until_closed(answering, 2s);
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("held"), std::string::npos) << answer;
  EXPECT_TRUE(stop(2s));
}

TEST_F(ServerTest, EverySocketIsCloseOnExec) {
  start(Settings{});
  auto client = connect_loopback(port_);
  ASSERT_TRUE(send_all(client, "GET / HTTP/1.1\r\n\r\n"));
  ASSERT_NE(read_until(client, "body=", 2s).find("200 OK"), std::string::npos);
  int sockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (ec || !target.string().starts_with("socket:")) {
      continue;
    }
    const int fd = std::stoi(entry.path().filename().string());
    ++sockets;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << target;
  }
  EXPECT_GE(sockets, 3);  // the listener, the accepted connection and the client
}

// Set-up refusals carry the stable code text and the code's sentence, with the system's text
// as detail, and start nothing.
TEST(ServerBind, RefusalsCarryCodeTextAndSentence) {
  asio::io_context io;
  auto taken = Server::bind(io.get_executor(), "127.0.0.1", 0, Settings{});
  ASSERT_TRUE(taken.has_value()) << taken.error().detail;
  auto taken_addr = (*taken)->local_addr();
  ASSERT_TRUE(taken_addr.has_value()) << taken_addr.error().detail;
  struct Case {
    std::string_view name;
    std::string ip;
    std::uint16_t port;
    std::string_view code_text;
    std::string_view message;
  };
  const Case cases[] = {
      {"not an address", "localhost", 0, "invalid_address",
       "the listen address is not a numeric IP address"},
      {"port in use", "127.0.0.1", orrery_testing::port_of(*taken_addr), "listen",
       "the listening socket could not be set up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = Server::bind(io.get_executor(), c.ip, c.port, Settings{});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code_text(), c.code_text);
    EXPECT_EQ(refused.error().message, c.message);
    EXPECT_FALSE(refused.error().detail.empty());
    EXPECT_FALSE(refused.error().changed);
  }
}

TEST(DescriptorLimit, SoftLimitRisesToTheHardLimit) {
  auto raised = raise_descriptor_limit();
  ASSERT_TRUE(raised.has_value()) << raised.error().detail;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
  EXPECT_EQ(*raised, limit.rlim_cur);
}

}  // namespace
}  // namespace http_server
