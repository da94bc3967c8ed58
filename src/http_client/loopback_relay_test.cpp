#include "http_client/loopback_relay.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "testing/async_run.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace http_client {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A blocking origin on 127.0.0.1:0 that answers each request head with the next scripted
// answer, records the heads and, when asked, closes a connection right after its answer.
class ScriptedOrigin {
public:
  ScriptedOrigin(std::vector<std::string> answers, bool close_after_each)
      : answers_(std::move(answers)),
        close_after_each_(close_after_each),
        acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::jthread([this] { serve(); });
  }
  ~ScriptedOrigin() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }
  int connections() const { return connections_.load(); }

private:
  void serve() {
    std::size_t next = 0;
    while (next < answers_.size()) {
      boost::system::error_code error;
      tcp::socket socket(io_);
      acceptor_.accept(socket, error);
      if (error) {
        return;
      }
      ++connections_;
      asio::streambuf buffer;
      while (next < answers_.size()) {
        const std::size_t n = asio::read_until(socket, buffer, "\r\n\r\n", error);
        if (error) {
          break;
        }
        std::string head(asio::buffers_begin(buffer.data()),
                         asio::buffers_begin(buffer.data()) + static_cast<long>(n));
        buffer.consume(n);
        // The body, by its Content-Length, is read and dropped.
        if (const auto at = head.find("Content-Length: "); at != std::string::npos) {
          const std::size_t length = std::stoul(head.substr(at + 16));
          if (buffer.size() < length) {
            asio::read(socket, buffer, asio::transfer_exactly(length - buffer.size()), error);
          }
          buffer.consume(length);
        }
        {
          std::lock_guard lock(mutex_);
          heads_.push_back(std::move(head));
        }
        asio::write(socket, asio::buffer(answers_[next++]), error);
        if (error || close_after_each_) {
          break;
        }
      }
    }
  }

  asio::io_context io_;
  std::vector<std::string> answers_;
  bool close_after_each_;
  tcp::acceptor acceptor_;
  mutable std::mutex mutex_;  // guards heads_
  std::vector<std::string> heads_;
  std::atomic<int> connections_{0};
  std::jthread thread_;
};

struct Read {
  long status = 0;
  std::vector<Header> headers;
  std::string body;
  std::optional<HttpError> error;
};

asio::awaitable<Read> read_all(LoopbackRelay& relay, RelayRequest request) {
  Read out;
  auto answer = co_await relay.exchange(std::move(request));
  if (!answer) {
    out.error = answer.error();
    co_return out;
  }
  out.status = answer->status;
  out.headers = answer->headers;
  for (;;) {
    auto piece = co_await answer->next();
    if (!piece) {
      out.error = piece.error();
      break;
    }
    if (!*piece) {
      break;
    }
    out.body += **piece;
  }
  co_return out;
}

RelayRequest get(std::string target) {
  RelayRequest request;
  request.method = "GET";
  request.target = std::move(target);
  return request;
}

TEST(LoopbackRelay, KeepsConnectionsAndPassesRequestsOn) {
  ScriptedOrigin origin(
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Tag: A\r\n\r\nhello",
       "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
      false);
  asio::io_context io;
  LoopbackRelay relay("127.0.0.1", origin.port());
  RelayRequest post = get("/a?b=1");
  post.method = "POST";
  post.headers = {{"Host", "front:1"}, {"Content-Length", "999"}};
  post.body = "xy";
  const Read first = orrery_testing::run_awaitable(io, read_all(relay, post));
  ASSERT_FALSE(first.error) << first.error->detail;
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "hello");
  EXPECT_EQ(first.headers, (std::vector<Header>{{"content-length", "5"}, {"x-tag", "A"}}));
  EXPECT_EQ(relay.idle_connections(), 1u);
  const Read second = orrery_testing::run_awaitable(io, read_all(relay, get("/c")));
  EXPECT_EQ(second.status, 201);
  EXPECT_EQ(second.body, "abc");
  EXPECT_EQ(origin.connections(), 1);
  const auto heads = origin.heads();
  ASSERT_EQ(heads.size(), 2u);
  // The body is framed by its own length; the caller's Host stays, a missing one is added.
  EXPECT_EQ(heads[0], "POST /a?b=1 HTTP/1.1\r\nHost: front:1\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(heads[1],
            "GET /c HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(origin.port()) + "\r\n\r\n");
}

TEST(LoopbackRelay, AClosedKeptConnectionIsReplacedOnce) {
  ScriptedOrigin origin({"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na",
                         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb"},
                        true);
  asio::io_context io;
  LoopbackRelay relay("127.0.0.1", origin.port());
  EXPECT_EQ(orrery_testing::run_awaitable(io, read_all(relay, get("/1"))).body, "a");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the origin's close arrives
  const Read second = orrery_testing::run_awaitable(io, read_all(relay, get("/2")));
  ASSERT_FALSE(second.error) << second.error->detail;
  EXPECT_EQ(second.body, "b");
  EXPECT_EQ(origin.connections(), 2);
}

TEST(LoopbackRelay, FailuresBeforeAndAfterTheHead) {
  asio::io_context io;
  {
    // Nothing listens: no connection.
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = probe.local_endpoint().port();
    probe.close();
    LoopbackRelay relay("127.0.0.1", port);
    const Read read = orrery_testing::run_awaitable(io, read_all(relay, get("/")));
    ASSERT_TRUE(read.error);
    EXPECT_EQ(read.error->code, HttpErrorCode::Transport);
  }
  // The body ends before its declared length: the head arrives, then the failure.
  ScriptedOrigin origin({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, true);
  LoopbackRelay relay("127.0.0.1", origin.port());
  const Read cut = orrery_testing::run_awaitable(io, read_all(relay, get("/")));
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.body, "abc");
  ASSERT_TRUE(cut.error);
  EXPECT_EQ(relay.idle_connections(), 0u);
}

}  // namespace
// A kept connection outlives the context it was last used on: a later caller on another context
// takes the same connection. Bodies of known length longer than a piece, and of lengths that do
// not fill a piece exactly, arrive byte for byte.
TEST(LoopbackRelay, AKeptConnectionOutlivesItsContextAndBodiesArriveWhole) {
  std::string big;
  for (std::size_t i = 0; big.size() < 200'000; ++i) {
    big += std::to_string(i) + ",";
  }
  const std::string odd = "0123456789abcdefghijklmnopqrstu";  // 31 bytes
  const auto answer = [](const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  };
  ScriptedOrigin origin({answer(odd), answer(big), answer(odd)}, false);
  LoopbackRelay relay("127.0.0.1", origin.port());
  {
    asio::io_context first;
    EXPECT_EQ(orrery_testing::run_awaitable(first, read_all(relay, get("/1"))).body, odd);
    EXPECT_EQ(relay.idle_connections(), 1u);
  }
  EXPECT_EQ(relay.idle_connections(), 1u);
  asio::io_context second;
  const Read read = orrery_testing::run_awaitable(second, read_all(relay, get("/2")));
  ASSERT_FALSE(read.error) << read.error->detail;
  EXPECT_EQ(read.body.size(), big.size());
  EXPECT_EQ(read.body, big);
  EXPECT_EQ(orrery_testing::run_awaitable(second, read_all(relay, get("/3"))).body, odd);
  EXPECT_EQ(origin.connections(), 1);
  EXPECT_EQ(relay.idle_connections(), 1u);
}

}  // namespace http_client
