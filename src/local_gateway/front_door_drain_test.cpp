#include "local_gateway/front_door_drain.hpp"

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "testing/async_run.hpp"
#include "testing/loopback_socket.hpp"

namespace local_gateway::front_door_drain {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

http_server::Request request_for(std::string method) {
  http_server::Request request;
  request.method = std::move(method);
  request.target = request.path = "/x";
  return request;
}

TEST(FrontDoorDrain, CountsOnlyMutatingRequestsUntilTheirAnswerIsGone) {
  asio::io_context io;
  Drain drain;
  std::uint64_t seen_inside = 0;
  const http_server::Handler handler = [&](http_server::Request) {
    seen_inside = drain.mutating_in_flight();
    return []() -> asio::awaitable<http_server::Response> { co_return http_server::Response{}; }();
  };
  struct Case {
    std::string method;
    std::uint64_t inside;
  };
  const Case cases[] = {{"GET", 0},  {"HEAD", 0}, {"OPTIONS", 0}, {"TRACE", 0},   {"POST", 1},
                        {"PUT", 1},  {"DELETE", 1}, {"PATCH", 1}, {"CONNECT", 1}, {"PURGE", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto answer = orrery_testing::run_awaitable(io, drain.track(request_for(c.method), handler));
    EXPECT_EQ(seen_inside, c.inside);
    // The guard travels with the answer until the server has written it.
    EXPECT_EQ(drain.mutating_in_flight(), c.inside);
    answer = http_server::Response{};
    EXPECT_EQ(drain.mutating_in_flight(), 0u);
  }
}

TEST(FrontDoorDrain, WhileClosingEveryAnswerAsksToClose) {
  Drain drain;
  const http_server::Response kept{200, {{"Connection", "keep-alive"}, {"x", "1"}}, "b", {}};
  EXPECT_EQ(drain.mark_closing(kept).headers, kept.headers);
  drain.begin_closing();
  EXPECT_TRUE(drain.closing());
  const auto closed = drain.mark_closing(kept);
  const std::vector<std::pair<std::string, std::string>> expected = {{"x", "1"},
                                                                     {"connection", "close"}};
  EXPECT_EQ(closed.headers, expected);
}

TEST(FrontDoorDrain, ClosedWithinAnswersAtOnceWhenServedOut) {
  asio::io_context io;
  bool slept = false;
  Drain drain(DrainTiming{[&slept](std::chrono::milliseconds) -> asio::awaitable<void> {
                            slept = true;
                            co_return;
                          },
                          {}});
  EXPECT_FALSE(orrery_testing::run_awaitable(io, drain.closed_within(10s)));
  EXPECT_TRUE(slept);
  slept = false;
  drain.served_out();
  EXPECT_TRUE(orrery_testing::run_awaitable(io, drain.closed_within(10s)));
  EXPECT_FALSE(slept);
}

// With three mutating requests still running, the handover reports every ten seconds after
// the deadline (not at the deadline itself) and waits for them without bound.
TEST(FrontDoorDrain, FinishWaitsForMutatingRequestsAndReports) {
  asio::io_context io;
  std::chrono::milliseconds fake_time{0};
  std::vector<std::string> lines;
  std::vector<Mutating> running;
  Drain drain(DrainTiming{[&](std::chrono::milliseconds duration) -> asio::awaitable<void> {
                            fake_time += duration;
                            if (fake_time >= 10s + 25s) {
                              running.clear();
                            }
                            co_return;
                          },
                          [&](std::string_view line) { lines.emplace_back(line); }});
  for (int i = 0; i < 3; ++i) {
    running.push_back(Mutating::enter(drain));
  }
  EXPECT_FALSE(orrery_testing::run_awaitable(io, drain.finish(10s)));
  EXPECT_TRUE(drain.closing());
  EXPECT_EQ(drain.mutating_in_flight(), 0u);
  const std::vector<std::string> expected = {
      "[gateway] front door: 3 mutating request(s) still running after 20 s; the handover waits "
      "for them",
      "[gateway] front door: 3 mutating request(s) still running after 30 s; the handover waits "
      "for them",
  };
  EXPECT_EQ(lines, expected);
  // The deadline, 25 s of waiting in 50 ms steps, and the last 2 s.
  EXPECT_EQ(fake_time, 10s + 25s + 2s);
  EXPECT_EQ(handover_cut_line(kHandoverDeadline),
            "[gateway] hand handover: safe-method responses still streaming after 10 s are cut; "
            "every mutating request was answered");
}

// A real loopback server behind the drain: a streaming POST keeps the count up until its last
// piece is written; a GET stream that never ends does not hold the handover beyond the deadline
// plus two seconds.
TEST(FrontDoorDrain, HandoverOverARealServer) {
  using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  asio::io_context io;
  auto strand = asio::make_strand(io);
  auto release = std::make_shared<Signal>(io, 4);
  auto never = std::make_shared<Signal>(io, 1);
  Drain drain;
  const http_server::Handler handler = [release, never](http_server::Request request)
      -> asio::awaitable<http_server::Response> {
    http_server::Response response;
    auto pieces = std::make_shared<int>(0);
    const bool endless = request.method == "GET";
    response.stream = [release, never, pieces,
                       endless]() -> asio::awaitable<std::optional<std::string>> {
      if (endless && *pieces == 1) {
        (void)co_await never->async_receive(asio::as_tuple(asio::use_awaitable));
      }
      if (!endless && *pieces == 1) {
        (void)co_await release->async_receive(asio::as_tuple(asio::use_awaitable));
      }
      if (*pieces == 2 && !endless) {
        co_return std::nullopt;
      }
      ++*pieces;
      co_return std::string("piece");
    };
    co_return response;
  };
  auto server = http_server::Server::bind(strand, "127.0.0.1", 0);
  ASSERT_TRUE(server.has_value());
  const auto port = orrery_testing::port_of(*(*server)->local_addr());
  auto done = asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        co_await (*server)->run(drain.wrap(handler),
                                [&]() -> asio::awaitable<void> { co_await drain.shutdown_requested(); });
        drain.served_out();
      },
      asio::use_future);
  std::jthread runner([&io] { io.run(); });

  auto poster = orrery_testing::connect_loopback(port);
  ASSERT_TRUE(orrery_testing::send_all(poster, "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"));
  (void)orrery_testing::read_until(poster, "piece\r\n", 2s);
  EXPECT_EQ(drain.mutating_in_flight(), 1u);
  auto reader = orrery_testing::connect_loopback(port);
  ASSERT_TRUE(orrery_testing::send_all(reader, "GET /g HTTP/1.1\r\nHost: h\r\n\r\n"));
  (void)orrery_testing::read_until(reader, "piece\r\n", 2s);
  EXPECT_EQ(drain.mutating_in_flight(), 1u);

  // The POST ends once released; then the endless GET is cut after the deadline plus 2 s.
  std::thread finisher([release] {
    std::this_thread::sleep_for(300ms);
    (void)release->try_send(boost::system::error_code{});
  });
  const auto started = std::chrono::steady_clock::now();
  auto handover = asio::co_spawn(strand, drain.finish(200ms), asio::use_future);
  ASSERT_EQ(handover.wait_for(5s), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - started;
  finisher.join();
  EXPECT_FALSE(handover.get());
  EXPECT_EQ(drain.mutating_in_flight(), 0u);
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 4s);
  const std::string posted = orrery_testing::read_until_closed(poster, 2s);
  EXPECT_NE(posted.find("0\r\n\r\n"), std::string::npos) << posted;  // the POST finished
  poster = {};
  reader = {};
  io.stop();
}

}  // namespace
}  // namespace local_gateway::front_door_drain

