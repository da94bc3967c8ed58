#include "http_client/client.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "http_client/cancel_signal.hpp"
#include "testing/fake_cloud.hpp"
#include "testing/loopback_socket.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_ca.hpp"

namespace http_client {
namespace {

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
  request.url = "http://127.0.0.1:" + std::to_string(orrery_testing::unused_loopback_port()) + "/v1/status?token=s3cret";
  request.headers = {{"authorization", "Bearer s3cret"}};
  const auto r = perform(request);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, HttpErrorCode::ConnectFailed);
  EXPECT_EQ(r.error().code_text(), "connect_failed");
  EXPECT_EQ(r.error().message.find("s3cret"), std::string::npos);
  EXPECT_EQ(r.error().detail.find("s3cret"), std::string::npos);
  EXPECT_FALSE(r.error().changed);
}

// A relay passes a request on as written: HTTP/1.0 stays 1.0, dot segments stay, libcurl adds no
// Accept; the final head is reported once, after the interim answers, before the body.
TEST(HttpClient, RelaysRequestAsWrittenAndReportsTheHeadFirst) {
  orrery_testing::FakeCloud upstream;
  upstream.handle(orrery_testing::prefix("", "/"), [](const orrery_testing::FakeRequest&) {
    return orrery_testing::FakeResponse::text(207, "body");
  });
  Request request;
  request.url = upstream.base_url() + "/a/../b?q=1";
  request.http_version = 10;
  request.squash_dot_segments = false;
  request.default_headers = false;
  std::vector<long> heads;
  std::string seen_before_head;
  std::string body;
  request.on_head = [&](long status, const std::vector<Header>& headers) {
    heads.push_back(status);
    seen_before_head = body;
    EXPECT_TRUE(std::any_of(headers.begin(), headers.end(),
                            [](const Header& h) { return h.first == "content-type"; }));
    return true;
  };
  request.on_body = [&](std::string_view piece) {
    body.append(piece);
    return true;
  };
  const auto r = perform(request);
  ASSERT_TRUE(r.has_value()) << r.error().message << ": " << r.error().detail;
  EXPECT_EQ(heads, std::vector<long>{207});
  EXPECT_EQ(seen_before_head, "");
  EXPECT_EQ(body, "body");
  const auto received = upstream.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].target, "/a/../b?q=1");
  EXPECT_FALSE(received[0].has_header("accept"));
}

TEST(HttpClient, HeadCallbackCanStopTheTransfer) {
  orrery_testing::FakeCloud upstream;
  upstream.answer(orrery_testing::exact("GET", "/x"), orrery_testing::FakeResponse::text(200, "b"));
  Request request;
  request.url = upstream.base_url() + "/x";
  request.on_head = [](long, const std::vector<Header>&) { return false; };
  const auto r = perform(request);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, HttpErrorCode::Cancelled);
}

TEST(HttpClient, PinnedNameAndCaFileOverTls) {
  orrery_testing::TempDir dir;
  const auto certs = orrery_testing::make_test_certificates(dir.path(), {"pinned.test"});
  orrery_testing::FakeCloud server(orrery_testing::FakeCloudOptions{
      orrery_testing::FakeCloudTls{certs.cert_file, certs.key_file}});
  server.answer(orrery_testing::exact("GET", "/x"), orrery_testing::FakeResponse::text(200, "ok"));
  const std::uint16_t port = server.port();
  struct Case {
    std::string_view name;
    bool pin;
    bool ca;
    bool ok;
  };
  const Case cases[] = {
      {"pinned and trusted", true, true, true},
      {"name unknown without the pin", false, true, false},
      {"test CA not in the system store", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    request.url = "https://pinned.test:" + std::to_string(port) + "/x";
    if (c.pin) {
      request.pinned.push_back(PinnedAddress{"pinned.test", port, "127.0.0.1"});
    }
    if (c.ca) {
      request.ca_file = certs.ca_file.string();
    }
    const auto r = perform(request);
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().detail);
    if (c.ok) {
      EXPECT_EQ(r->body, "ok");
    }
  }
}

TEST(HttpClient, StatusIsSeenBeforeTheBody) {
  orrery_testing::FakeCloud server;
  server.answer(orrery_testing::exact("GET", "/moved"),
                orrery_testing::FakeResponse{302, {{"Location", "/next"}}, "moved body"});
  server.answer(orrery_testing::exact("GET", "/ok"), orrery_testing::FakeResponse::text(200, "ok"));
  std::vector<long> seen;
  Request request;
  request.on_head = [&seen](long status, const std::vector<Header>&) {
    seen.push_back(status);
    return status < 300 || status > 399;
  };
  request.url = server.base_url() + "/moved";
  const auto moved = perform(request);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().code, HttpErrorCode::Cancelled);
  request.url = server.base_url() + "/ok";
  const auto ok = perform(request);
  ASSERT_TRUE(ok.has_value()) << ok.error().detail;
  EXPECT_EQ(ok->body, "ok");
  EXPECT_EQ(seen, (std::vector<long>{302, 200}));
  EXPECT_TRUE(server.requests_to("/next").empty());
}

TEST(HttpClient, ExplicitProxyCarriesTheRequest) {
  // The fake stands in for a proxy: it receives the absolute-form target of a proxied GET.
  orrery_testing::FakeCloud proxy;
  proxy.answer(orrery_testing::prefix("GET", ""), orrery_testing::FakeResponse::text(200, "via"));
  Request request;
  request.url = "http://origin.test:81/path";
  request.proxy = proxy.base_url();
  const auto r = perform(request);
  ASSERT_TRUE(r.has_value()) << r.error().detail;
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests().front().target, "http://origin.test:81/path");
}

}  // namespace
}  // namespace http_client

namespace http_client {
namespace {

TEST(HttpClient, CancelSignalEndsASilentStreamAtOnce) {
  // The peer sends its head and one piece, then goes silent; the request waits in its poll.
  orrery_testing::FakeCloud cloud;
  cloud.stream(orrery_testing::exact("POST", "/silent"), 200,
               {{"Content-Type", "text/event-stream"}},
               [](const orrery_testing::FakeRequest&, orrery_testing::StreamWriter& writer) {
                 writer.write("data: x\n\n");
                 writer.pause(std::chrono::seconds(30));
               });
  std::chrono::milliseconds slowest{0};
  for (int round = 0; round < 3; ++round) {
    auto signal = std::make_shared<CancelSignal>();
    Request request;
    request.method = "POST";
    request.body = "{}";
    request.url = cloud.base_url() + "/silent";
    request.timeout = std::chrono::milliseconds(0);
    request.cancel_signal = signal;
    std::atomic<bool> first_piece{false};
    request.on_body = [&first_piece](std::string_view) {
      first_piece = true;
      first_piece.notify_all();
      return true;
    };
    std::chrono::steady_clock::time_point raised;
    std::jthread canceller([&] {
      first_piece.wait(false);
      // Past the first progress tick, where a polled flag would wait up to a second.
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + 150 * round));
      raised = std::chrono::steady_clock::now();
      signal->raise();
    });
    const auto r = perform(request);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - raised);
    slowest = std::max(slowest, took);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, HttpErrorCode::Cancelled);
    EXPECT_EQ(r.error().status, 200);  // the head had arrived
  }
  RecordProperty("slowest_cancel_ms", static_cast<int>(slowest.count()));
  EXPECT_LT(slowest.count(), 50) << "a raised signal must end a silent stream within 50 ms";
}

TEST(HttpClient, RaisedSignalSendsNothing) {
  orrery_testing::FakeCloud cloud;
  auto signal = std::make_shared<CancelSignal>();
  signal->raise();
  Request request;
  request.url = cloud.base_url() + "/x";
  request.cancel_signal = signal;
  const auto r = perform(request);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, HttpErrorCode::Cancelled);
  EXPECT_FALSE(r.error().changed);
  EXPECT_TRUE(cloud.requests().empty());
}

TEST(HttpClient, ReadErrorKeepsTheStatus) {
  std::jthread server;
  const int port = serve_once(server,
                              "HTTP/1.1 201 Created\r\nContent-Length: 10\r\n\r\nabc");
  Request request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  const auto r = perform(request);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().status, 201);
  std::jthread refused;
  Request none;
  none.url = "http://127.0.0.1:" + std::to_string(orrery_testing::unused_loopback_port()) + "/";
  const auto failed = perform(none);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().status, 0);
}

}  // namespace
}  // namespace http_client
