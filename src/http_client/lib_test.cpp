#include "http_client/lib.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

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
