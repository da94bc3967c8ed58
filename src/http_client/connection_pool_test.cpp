#include "http_client/connection_pool.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http_client/client.hpp"

namespace http_client {
namespace {

// A loopback server that answers every request on a connection with a short keep-alive answer
// and counts the connections it accepted. Serves one connection at a time.
class CountingServer {
public:
  CountingServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(listen_fd_, 8);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~CountingServer() {
    thread_.request_stop();
    thread_.join();
    ::close(listen_fd_);
  }

  [[nodiscard]] std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
  }
  [[nodiscard]] int accepted() const { return accepted_.load(); }

private:
  void serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) {
        continue;
      }
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        continue;
      }
      ++accepted_;
      answer_all(fd, stop);
      ::close(fd);
    }
  }

  // Answers each request head (terminated by an empty line) until the peer closes or a short
  // quiet spell shows the client parked the connection.
  static void answer_all(int fd, const std::stop_token& stop) {
    std::string pending;
    while (!stop.stop_requested()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) {
        return;
      }
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        return;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
      for (auto end = pending.find("\r\n\r\n"); end != std::string::npos;
           end = pending.find("\r\n\r\n")) {
        pending.erase(0, end + 4);
        constexpr std::string_view kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        ::send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
      }
    }
  }

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::jthread thread_;
};

TEST(ConnectionPool, ReusesConnectionsAcrossRequests) {
  CountingServer server;
  const auto pool = std::make_shared<ConnectionPool>();
  for (int i = 0; i < 3; ++i) {
    Request request;
    request.url = server.url();
    request.connections = pool;
    const auto r = perform(request);
    ASSERT_TRUE(r.has_value()) << r.error().detail;
    EXPECT_EQ(r->body, "ok");
  }
  EXPECT_EQ(server.accepted(), 1);

  // Without a pool every request opens its own connection.
  for (int i = 0; i < 2; ++i) {
    Request request;
    request.url = server.url();
    ASSERT_TRUE(perform(request).has_value());
  }
  EXPECT_EQ(server.accepted(), 3);
}

}  // namespace
}  // namespace http_client
