#include "http_client/client.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace http_client {
namespace {

// A loopback port with nothing listening on it: bound, then closed.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Serves one connection on a loopback port: reads the request head, writes `answer` as given and
// closes. Returns the port.
int serve_once(std::jthread& server, std::string answer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 1);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  server = std::jthread([fd, answer = std::move(answer)] {
    const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    std::string head;
    char buf[1024];
    while (conn >= 0 && head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) {
        break;
      }
      head.append(buf, static_cast<std::size_t>(n));
    }
    if (conn >= 0) {
      (void)!::write(conn, answer.data(), answer.size());
      ::close(conn);
    }
    ::close(fd);
  });
  return ntohs(addr.sin_port);
}

TEST(HttpClient, ReadsAnswerHeadersTrimmedWithLowerCaseNames) {
  std::jthread server;
  const int port = serve_once(server,
                              "HTTP/1.1 200 OK\r\n"
                              "Content-Length: 2\r\n"
                              "X-Padded: \t spaced value \t\r\n"
                              "X-EMPTY:\r\n"
                              "Connection: close\r\n"
                              "\r\n"
                              "ok");
  Request request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  const auto r = perform(request);
  ASSERT_TRUE(r.has_value()) << r.error().message << ": " << r.error().detail;
  EXPECT_EQ(r->body, "ok");
  EXPECT_EQ(r->header("x-padded"), "spaced value");
  EXPECT_EQ(r->header("X-Padded"), "spaced value");
  EXPECT_EQ(r->header("x-empty"), "");
  EXPECT_EQ(r->header("content-length"), "2");
  const bool names_lower = std::all_of(r->headers.begin(), r->headers.end(), [](const Header& h) {
    return h.first.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ \t\r\n") == std::string::npos;
  });
  EXPECT_TRUE(names_lower);
}

TEST(HttpClient, RefusesBeforeSending) {
  struct Case {
    std::string_view name;
    Request request;
    HttpErrorCode code;
  };
  Request bad_scheme;
  bad_scheme.url = "file:///etc/passwd";
  Request bad_method;
  bad_method.url = "http://127.0.0.1:1/";
  bad_method.method = "get me";
  Request header_injection;
  header_injection.url = "http://127.0.0.1:1/";
  header_injection.headers = {{"x-a", "1\r\nx-b: 2"}};
  const Case cases[] = {
      {"scheme", bad_scheme, HttpErrorCode::InvalidRequest},
      {"method", bad_method, HttpErrorCode::InvalidRequest},
      {"header line break", header_injection, HttpErrorCode::InvalidRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = perform(c.request);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_FALSE(r.error().changed);
  }
}

TEST(HttpClient, ConnectionRefusedNamesNoSecret) {
  Request request;
  request.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1/status?token=s3cret";
  request.headers = {{"authorization", "Bearer s3cret"}};
  const auto r = perform(request);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, HttpErrorCode::ConnectFailed);
  EXPECT_EQ(r.error().code_text(), "connect_failed");
  EXPECT_EQ(r.error().message.find("s3cret"), std::string::npos);
  EXPECT_EQ(r.error().detail.find("s3cret"), std::string::npos);
  EXPECT_FALSE(r.error().changed);
}

}  // namespace
}  // namespace http_client
