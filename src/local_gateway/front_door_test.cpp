#include "local_gateway/front_door.hpp"

#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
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

#include "http_server/server.hpp"
#include "local_gateway/gateway.hpp"
#include "local_gateway/guards.hpp"
#include "local_gateway/hand_admit/hand_access_admit.hpp"
#include "local_gateway/panel.hpp"
#include "local_gateway/proxy.hpp"
#include "local_gateway/routes/share_preference_routes.hpp"
#include "testing/fake_cloud.hpp"
#include "testing/fake_random.hpp"
#include "testing/loopback_socket.hpp"
#include "testing/scripted_families.hpp"
#include "testing/temp_dir.hpp"

namespace local_gateway::front_door {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

constexpr std::string_view kToken = "device-token-0123456789";

// A live Task files service that records what it was given.
class RecordingTaskLive final : public TaskLive {
public:
  // TaskLive
  asio::awaitable<http_server::Response> serve(TaskLiveRequest request) override {
    seen.push_back(std::move(request));
    co_return http_server::Response{299, {}, "live", {}};
  }
  std::vector<TaskLiveRequest> seen;
};

// A raw answer cut into its parts.
struct Answer {
  int status = 0;
  std::string head;
  std::string body;
  [[nodiscard]] bool has(std::string_view line) const {
    return head.find(std::string(line) + "\r\n") != std::string::npos;
  }
};

Answer parse_answer(const std::string& raw) {
  Answer answer;
  const auto end = raw.find("\r\n\r\n");
  answer.head = raw.substr(0, end == std::string::npos ? raw.size() : end + 2);
  if (end != std::string::npos) {
    answer.body = raw.substr(end + 4);
  }
  if (raw.size() > 12) {
    answer.status = std::stoi(raw.substr(9, 3));
  }
  return answer;
}

// The front door on a real 127.0.0.1:0 socket, served on two threads until the test ends.
class FrontDoor {
public:
  explicit FrontDoor(std::shared_ptr<Gateway> gateway) : gateway_(std::move(gateway)) {
    auto server = http_server::Server::bind(io_.get_executor(), "127.0.0.1", 0);
    if (!server) {
      throw std::runtime_error(server.error().detail);
    }
    server_ = std::move(*server);
    port_ = orrery_testing::port_of(*server_->local_addr());
    gateway_->set_port(port_);
    done_ = asio::co_spawn(io_,
                           server_->run(router(gateway_),
                                        [stop = stop_]() -> asio::awaitable<void> {
                                          (void)co_await stop->async_receive(
                                              asio::as_tuple(asio::use_awaitable));
                                        }),
                           asio::use_future);
    for (int i = 0; i < 2; ++i) {
      threads_.emplace_back([this] { io_.run(); });
    }
  }
  ~FrontDoor() {
    stop_->try_send(boost::system::error_code{});
    (void)done_.wait_for(10s);
    gateway_.reset();  // the upstream joins its transfers before the io_context goes
    io_.stop();
    threads_.clear();
  }

  // Sends `raw` on a new connection and reads the answer until the server closes.
  Answer ask(const std::string& raw) const {
    auto socket = orrery_testing::connect_loopback(port_);
    EXPECT_TRUE(orrery_testing::send_all(socket, raw));
    return parse_answer(orrery_testing::read_until_closed(socket, 10s));
  }
  std::uint16_t port() const { return port_; }

private:
  asio::io_context io_;
  std::shared_ptr<Gateway> gateway_;
  std::unique_ptr<http_server::Server> server_;
  std::shared_ptr<Signal> stop_ = std::make_shared<Signal>(io_, 1);
  std::future<void> done_;
  std::uint16_t port_ = 0;
  std::vector<std::jthread> threads_;
};

std::string get(std::string_view target, std::string_view extra = "") {
  return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n{}\r\n", target,
                     extra);
}

std::shared_ptr<Gateway> local_gateway_with_token() {
  GatewayOptions options;
  options.identity.session = std::string(kToken);
  options.identity.device_id = "dev-1";
  options.gateway_instance = "inst-1";
  return std::make_shared<Gateway>(std::move(options));
}

TEST(FrontDoor, RefusalsAnswerExactlyAndRunNoRoute) {
  auto gateway = local_gateway_with_token();
  auto live = std::make_shared<RecordingTaskLive>();
  gateway->with_task_live(live);
  FrontDoor door(gateway);
  struct Case {
    std::string_view name;
    std::string request;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"HTTP/1.1 without Host", "GET /api/health HTTP/1.1\r\nConnection: close\r\n\r\n", 400, ""},
      {"foreign host", "GET /api/health HTTP/1.1\r\nHost: example.com\r\nConnection: close\r\n\r\n",
       403, R"({"error":"bad host"})"},
      {"localhost without port digits",
       "GET /api/health HTTP/1.1\r\nHost: localhost:\r\nConnection: close\r\n\r\n", 403,
       R"({"error":"bad host"})"},
      {"localhost in capitals",
       "GET /api/health HTTP/1.1\r\nHost: LOCALHOST\r\nConnection: close\r\n\r\n", 403,
       R"({"error":"bad host"})"},
      {"unresolvable absolute target", get("http://[zz/x"), 400,
       R"({"error":"bad request target"})"},
      {"client protocol too new", get("/api/health", "x-orrery-client-protocol: 3\r\n"), 426,
       R"({"error":"client protocol 3 is newer than this gateway's 2; upgrade the gateway","minClientProtocol":2,"protocolVersion":2,"servedBy":"local-gateway"})"},
      {"credential in the query of health", get("/api/health?Access-Token=x&token=y"), 400,
       R"({"allowed":"the single-use /panel?ticket= handshake only","error":"credentials are not accepted in query parameters","rejectedParameters":["access_token","token"],"servedBy":"local-gateway"})"},
      {"credential in the query of /panel", get("/panel?token=x"), 400,
       R"({"allowed":"the single-use /panel?ticket= handshake only","error":"credentials are not accepted in query parameters","rejectedParameters":["token"],"servedBy":"local-gateway"})"},
      {"ticket outside /panel", get("/api/local/workers?ticket=pnl_x"), 400,
       R"({"error":"panel tickets are only accepted on /panel","rejectedParameters":["ticket"],"servedBy":"local-gateway"})"},
      {"ticket on a live files path", get("/api/local/tasks/t1/live/files?ticket=x"), 400,
       R"({"error":"panel tickets are only accepted on /panel","rejectedParameters":["ticket"],"servedBy":"local-gateway"})"},
      {"preflight from another origin",
       "OPTIONS /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\n"
       "Connection: close\r\n\r\n",
       403, R"({"error":"untrusted origin","servedBy":"local-gateway"})"},
      {"browse identity by POST",
       "POST /api/local/browse-identity HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
       "Connection: close\r\n\r\n",
       405, R"({"error":"GET required","servedBy":"local-gateway"})"},
      {"no credential", get("/api/local/workers"), 401,
       R"({"error":"local authorization required"})"},
      {"device token sent twice", get("/api/local/workers", fmt::format(
                                                                "x-device-token: {0}\r\n"
                                                                "x-device-token: {0}\r\n",
                                                                kToken)),
       401, R"({"error":"local authorization required"})"},
      {"broker credential off its paths", get("/api/local/workers", "x-broker-auth: abc\r\n"), 401,
       R"({"error":"local authorization required"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = door.ask(c.request);
    EXPECT_EQ(answer.status, c.status) << answer.head;
    EXPECT_EQ(answer.body, c.body);
    if (!c.body.empty()) {
      EXPECT_TRUE(answer.has("content-type: application/json")) << answer.head;
    } else {
      EXPECT_EQ(answer.head.find("content-type"), std::string::npos);
    }
  }
  EXPECT_TRUE(live->seen.empty());
  EXPECT_EQ(gateway->local_write_epoch().load(), 0u);
}

TEST(FrontDoor, HealthAndBrowseIdentity) {
  orrery_testing::TempDir bundle;
  {
    std::ofstream(bundle.path() / "VERSION") << "1.2.3\n";
  }
  GatewayOptions options;
  options.bundle_root = bundle.path();
  options.identity.device_id = "";
  auto gateway = std::make_shared<Gateway>(std::move(options));
  FrontDoor door(gateway);
  const std::string port = std::to_string(door.port());
  // HTTP/1.0 without Host passes the Host checks; POST gets health too.
  const Answer health = door.ask("POST /healthz HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body,
            R"({"gatewayInstance":null,"minClientProtocol":2,"mode":"satellite-mirror","ok":true,"port":)" +
                port +
                R"(,"protocolVersion":2,"service":"orrery-control-plane","topology":"satellite","version":"1.2.3"})");
  EXPECT_EQ(health.head.find("access-control"), std::string::npos);
  // An absolute-form target keeps its own path; dot segments go; an allowed origin gets CORS.
  const Answer cors = door.ask(get("http://localhost:1/x/../api/health",
                                   fmt::format("Origin: {}\r\n", guards::kWebAppOrigin)));
  EXPECT_EQ(cors.status, 200);
  EXPECT_TRUE(cors.has(fmt::format("access-control-allow-origin: {}", guards::kWebAppOrigin)));
  const Answer identity = door.ask(get("/api/local/browse-identity"));
  EXPECT_EQ(identity.status, 200);
  EXPECT_EQ(identity.body, R"({"deviceId":null,"gatewayInstance":null,"ok":true,"port":)" + port +
                               R"(,"servedBy":"local-gateway","version":"1.2.3"})");
  const Answer preflight = door.ask(
      fmt::format("OPTIONS /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: {}\r\n"
                  "Connection: close\r\n\r\n",
                  guards::kCloudWebOrigin));
  EXPECT_EQ(preflight.status, 204);
  EXPECT_TRUE(preflight.has("vary: Origin"));
  EXPECT_EQ(preflight.head.find("content-type"), std::string::npos);
}

TEST(FrontDoor, LiveTaskFilesGetTheirQueryAndBody) {
  auto gateway = local_gateway_with_token();
  auto live = std::make_shared<RecordingTaskLive>();
  gateway->with_task_live(live);
  FrontDoor door(gateway);
  const Answer answer = door.ask(
      "PUT /api/local/tasks/t1/live/file?path=a%2Bb&path=z&runs=1 HTTP/1.1\r\nHost: "
      "127.0.0.1\r\nAuthorization: Bearer v\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody");
  EXPECT_EQ(answer.status, 299);
  ASSERT_EQ(live->seen.size(), 1u);
  EXPECT_EQ(live->seen[0].route.task_id, "t1");
  EXPECT_EQ(live->seen[0].route.kind, TaskLiveKind::File);
  EXPECT_EQ(live->seen[0].path, "a+b");
  EXPECT_TRUE(live->seen[0].runs);
  EXPECT_EQ(live->seen[0].authorization, "Bearer v");
  EXPECT_EQ(live->seen[0].body, "body");
  EXPECT_EQ(live->seen[0].device_token, kToken);
}

TEST(FrontDoor, MutatingRequestWithDeviceTokenAdvancesTheEpochByTwo) {
  auto gateway = local_gateway_with_token();
  FrontDoor door(gateway);
  const std::string token = fmt::format("x-device-token: {}\r\n", kToken);
  (void)door.ask(get("/api/local/workers", token));
  EXPECT_EQ(gateway->local_write_epoch().load(), 0u);
  const Answer put = door.ask(fmt::format(
      "PUT /api/local/share-policy HTTP/1.1\r\nHost: 127.0.0.1\r\n{}Content-Length: 0\r\n"
      "Connection: close\r\n\r\n",
      token));
  EXPECT_EQ(put.status, 502);  // the share routes are not served natively yet
  EXPECT_EQ(gateway->local_write_epoch().load(), 2u);
}

// The family route layers through the real front door: the credential and epoch the handler
// settled reach them, a request's own write is not "superseded" by its own epoch advances, and
// a refusal table answers exactly on the socket.
TEST(FrontDoor, RouteFamiliesAnswerThroughTheSocket) {
  auto gateway = local_gateway_with_token();
  auto prefs = std::make_shared<orrery_testing::ScriptedSharePrefs>();
  gateway->with_family(LocalFamily::SharePreferences,
                       std::make_shared<routes::SharePreferenceRoutes>(
                           prefs, std::make_shared<tray::zone::SystemZone>(),
                           routes::SharePlaces{std::filesystem::path("/state"), {}, {}}));
  gateway->with_family(LocalFamily::HandAccess,
                       std::make_shared<hand_admit::HandAccessAdmit>(
                           std::filesystem::path("/state"),
                           std::make_shared<orrery_testing::ScriptedOutsideStore>()));
  FrontDoor door(gateway);
  const std::string token = fmt::format("x-device-token: {}\r\n", kToken);
  const auto put = [&](std::string_view path, std::string_view body) {
    return door.ask(fmt::format(
        "{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\n{}Content-Length: {}\r\nConnection: "
        "close\r\n\r\n{}",
        path.starts_with("/api/local/hand") ? "POST" : "PUT", path, token, body.size(), body));
  };
  const Answer written = put("/api/local/share-policy", R"({"policy":{"on":true}})");
  EXPECT_EQ(written.status, 200);
  EXPECT_EQ(
      written.body,
      R"({"ok":true,"policy":{"on":true},"servedBy":"local-gateway","localValues":{"status":"current","reason":null,"source":"worker_config_schedule_policy","epoch":1}})");
  EXPECT_EQ(gateway->local_write_epoch().load(), 2u);

  struct Case {
    std::string_view name;
    std::string path;
    std::string body;
    int status;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"decision 4097 bytes", "/api/local/hand-access/decision", std::string(4097, ' '), 413,
       R"({"error":"body too large","servedBy":"local-gateway"})"},
      {"decision in other case", "/api/local/hand-access/decision", R"({"decision":"Deny"})", 400,
       R"({"error":"decision must be allow or deny","servedBy":"local-gateway"})"},
      {"schedule body not JSON", "/api/local/share-schedule", "{", 400,
       R"j({"error":"Expected property name or '}' in JSON at position 1 (line 1 column 2)","servedBy":"local-gateway"})j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = put(c.path, c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
    EXPECT_TRUE(answer.has("content-type: application/json"));
  }
  // Without a credential the surface refuses before any family runs.
  EXPECT_EQ(door.ask(get("/api/local/share-policy")).status, 401);
  EXPECT_EQ(prefs->calls(), (std::vector<std::string>{"put_policy"}));
}

TEST(FrontDoor, UpstreamModeForwardsWhatItDoesNotServe) {
  orrery_testing::FakeCloud upstream_service;
  upstream_service.handle(orrery_testing::prefix("", "/"), [](const orrery_testing::FakeRequest& r) {
    return orrery_testing::FakeResponse::text(200, "upstream " + r.target);
  });
  auto upstream = proxy::Upstream::parse(upstream_service.base_url());
  ASSERT_TRUE(upstream.has_value()) << upstream.error();
  GatewayOptions options;
  options.upstream = std::move(*upstream);
  options.identity.session = std::string(kToken);
  auto gateway = std::make_shared<Gateway>(std::move(options));
  FrontDoor door(gateway);
  const Answer panel = door.ask(get("/panel?ticket=pnl_1"));
  EXPECT_EQ(panel.status, 200);
  EXPECT_EQ(panel.body.find("upstream /panel?ticket=pnl_1"), panel.body.find("upstream"));
  EXPECT_NE(panel.body.find("upstream /panel?ticket=pnl_1"), std::string::npos);
  const auto received = upstream_service.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].header("host"), "127.0.0.1");
  // Health stays local.
  EXPECT_EQ(door.ask(get("/api/health")).status, 200);
  EXPECT_EQ(upstream_service.requests().size(), 1u);
  upstream_service.stop();
  const Answer down = door.ask(get("/api/local/workers"));
  EXPECT_EQ(down.status, 502);
  EXPECT_EQ(down.body, R"({"error":"upstream JS gateway is unavailable","servedBy":"local-gateway"})");
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

// A large forwarded answer streams through: the caller gets it whole while this process's peak
// memory grows by far less than the answer.
TEST(FrontDoor, UpstreamModeStreamsALargeAnswerInBoundedMemory) {
  constexpr std::size_t kPiece = 1 << 20;
  constexpr std::size_t kPieces = 256;
  orrery_testing::FakeCloud upstream_service;
  upstream_service.stream(orrery_testing::exact("GET", "/big"), 200,
                          {{"content-type", "application/octet-stream"}},
                          [](const orrery_testing::FakeRequest&, orrery_testing::StreamWriter& out) {
                            const std::string piece(kPiece, 'x');
                            for (std::size_t i = 0; i < kPieces; ++i) {
                              if (!out.write(piece)) {
                                return;
                              }
                            }
                          });
  auto upstream = proxy::Upstream::parse(upstream_service.base_url());
  ASSERT_TRUE(upstream.has_value()) << upstream.error();
  GatewayOptions options;
  options.upstream = std::move(*upstream);
  auto gateway = std::make_shared<Gateway>(std::move(options));
  FrontDoor door(gateway);

  { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak restarts from the current size
  const long before = status_kib("VmRSS");
  auto socket = orrery_testing::connect_loopback(door.port());
  ASSERT_TRUE(orrery_testing::send_all(
      socket, "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  std::vector<char> buffer(256 * 1024);
  std::size_t received = 0;
  std::string tail;
  for (;;) {
    const ssize_t n = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
    if (n <= 0) {
      break;
    }
    received += static_cast<std::size_t>(n);
    tail.append(buffer.data(), static_cast<std::size_t>(n));
    if (tail.size() > 64) {
      tail.erase(0, tail.size() - 64);
    }
  }
  const long growth = status_kib("VmHWM") - before;
  // Every byte arrived, in chunks, and the last chunk closed the body.
  EXPECT_GT(received, kPiece * kPieces);
  EXPECT_TRUE(tail.ends_with("\r\n0\r\n\r\n")) << tail.size();
  EXPECT_LT(growth, 16 * 1024) << "peak resident memory grew by " << growth << " KiB";
}

// The ticket handshake through the real front door with the native panel store: a device-token
// holder mints, the browser redeems once on the same Host for a cookie, and the cookie then
// authorises panel routes, writes only from the panel's own origin.
TEST(FrontDoor, PanelTicketHandshake) {
  auto gateway = local_gateway_with_token();
  orrery_testing::FakeRandom random;
  auto panel = std::make_shared<panel::NativePanel>(
      random, [] { return PanelAsset{"<p>the panel</p>", "d"}; });
  gateway->with_panel(panel);
  FrontDoor door(gateway);
  const auto mint = [&](std::string_view host) {
    const Answer minted = door.ask(fmt::format(
        "POST /api/local/panel-ticket HTTP/1.1\r\nHost: {}\r\nx-device-token: {}\r\n"
        "Content-Length: 0\r\nConnection: close\r\n\r\n",
        host, kToken));
    EXPECT_EQ(minted.status, 200) << minted.body;
    const auto at = minted.body.find("\"ticket\":\"");
    return minted.body.substr(at + 10, 52);
  };
  const std::string ticket = mint("127.0.0.1");
  EXPECT_TRUE(ticket.starts_with("pnl_")) << ticket;

  const Answer no_ticket = door.ask(get("/panel"));
  EXPECT_EQ(no_ticket.status, 401);
  EXPECT_NE(no_ticket.body.find("<p>local authorization required</p>"), std::string::npos);

  const Answer page = door.ask(get("/panel?ticket=" + ticket));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<p>the panel</p>");
  const auto cookie_at = page.head.find("set-cookie: or_panel=");
  ASSERT_NE(cookie_at, std::string::npos) << page.head;
  const std::string session = page.head.substr(cookie_at + 21, 53);
  EXPECT_TRUE(session.starts_with("pses_")) << session;

  const Answer again = door.ask(get("/panel?ticket=" + ticket));
  EXPECT_EQ(again.status, 401);
  EXPECT_NE(again.body.find("<p>panel ticket invalid or expired</p>"), std::string::npos);

  // Minted through 127.0.0.1, opened through localhost: refused and spent.
  const std::string bound = mint("127.0.0.1");
  const Answer other_host = door.ask(fmt::format(
      "GET /panel?ticket={} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", bound));
  EXPECT_EQ(other_host.status, 401);
  EXPECT_EQ(door.ask(get("/panel?ticket=" + bound)).status, 401);
  EXPECT_EQ(panel->with_store([](panel::PanelStore& store) { return store.ticket_count(); }), 0u);

  const std::string cookie = fmt::format("Cookie: theme=dark; or_panel={}\r\n", session);
  // A read under the session is authorised (the family is off: the unported answer).
  EXPECT_EQ(door.ask(get("/api/local/share-status", cookie)).status, 502);
  EXPECT_EQ(door.ask(get("/api/local/share-status")).status, 401);
  const auto epoch = gateway->local_write_epoch().load();
  const Answer cross = door.ask(fmt::format(
      "PUT /api/local/share-power HTTP/1.1\r\nHost: 127.0.0.1\r\n{}sec-fetch-site: cross-site\r\n"
      "Content-Length: 0\r\nConnection: close\r\n\r\n",
      cookie));
  EXPECT_EQ(cross.status, 403);
  EXPECT_EQ(cross.body, R"({"error":"same-origin panel request required"})");
  EXPECT_EQ(gateway->local_write_epoch().load(), epoch);
  const Answer same = door.ask(fmt::format(
      "PUT /api/local/share-power HTTP/1.1\r\nHost: 127.0.0.1\r\n{}Content-Length: 0\r\n"
      "Connection: close\r\n\r\n",
      cookie));
  EXPECT_EQ(same.status, 502);
  EXPECT_EQ(gateway->local_write_epoch().load(), epoch + 2);
}

}  // namespace
}  // namespace local_gateway::front_door
