#include "orrery_client/gateway/entry.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/unique_fd.hpp"
#include "testing/fake_cloud.hpp"
#include "testing/loopback_socket.hpp"
#include "testing/program_path.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_dir.hpp"

namespace orrery_client::gateway {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSignedIn =
    R"({"cloud":"http://127.0.0.1:9","session":"tok-1","tenantId":"t1","deviceId":"d1"})";

// A loopback port nothing listens on right now.
std::uint16_t unused_port() {
  base::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

class GatewayRun : public ::testing::Test {
protected:
  GatewayRun() {
    std::filesystem::create_directories(dir_.path() / "home");
    std::filesystem::create_directories(dir_.path() / "bundle");
    config(kSignedIn);
  }
  void config(std::string_view text) {
    std::ofstream(dir_.path() / "home" / "config.json") << text;
  }
  GatewayArgs args() const {
    GatewayArgs a;
    a.worker_home = (dir_.path() / "home").string();
    a.bundle_root = (dir_.path() / "bundle").string();
    a.listen = "127.0.0.1:0";
    return a;
  }

  orrery_testing::TempDir dir_;
};

TEST_F(GatewayRun, RefusalsComeBeforeAnythingListens) {
  struct Case {
    std::string_view name;
    std::function<void(GatewayArgs&)> arrange;
    std::string error;
  };
  const std::string missing_bundle = (dir_.path() / "missing").string();
  const std::vector<Case> cases = {
      {"not loopback", [](GatewayArgs& a) { a.listen = "0.0.0.0:9209"; },
       "--listen 0.0.0.0:9209 must be a loopback address"},
      {"self forward",
       [](GatewayArgs& a) {
         a.listen = "127.0.0.1:9209";
         a.upstream = "http://localhost:9209";
       },
       "--upstream localhost:9209 would forward to this front door itself"},
      {"bundle root missing", [&](GatewayArgs& a) { a.bundle_root = missing_bundle; },
       "--bundle-root " + missing_bundle + " is not a directory"},
      {"keep-awake first of the Local-only switches",
       [](GatewayArgs& a) {
         a.upstream = "http://127.0.0.1:9219";
         a.native_local_reads = true;
         a.keep_awake_loop = true;
       },
       "--keep-awake-loop is Local mode only (the JS gateway owns keep-awake behind --upstream)"},
      {"hand access behind upstream",
       [](GatewayArgs& a) {
         a.upstream = "http://127.0.0.1:9219";
         a.native_hand_access_admit = true;
       },
       "--native-hand-access-admit is Local mode only (the JS gateway owns hand-access behind "
       "--upstream)"},
      {"guards without upstream", [](GatewayArgs& a) { a.native_http_guards = true; },
       "--native-http-guards needs --upstream (without one this front door already owns the "
       "panel tickets and cookies)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayArgs a = args();
    c.arrange(a);
    const auto result = run(a);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST_F(GatewayRun, ConfigurationWithoutTenantIsRefused) {
  config(R"({"cloud":"http://127.0.0.1:9","session":"tok-1"})");
  const auto result = run(args());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "local-gateway: config.json needs cloud + session (or workerServiceToken) + tenantId "
            "(log in first)");
}

// The real program serves the front door until SIGTERM, then ends by itself.
TEST_F(GatewayRun, ProgramServesTheFrontDoorUntilTerminated) {
  const std::uint16_t port = unused_port();
  orrery_testing::ProgramOptions options;
  options.args = {"-s",
                  "TERM",
                  "3",
                  orrery_testing::orrery_client_path(),
                  "gateway",
                  "--worker-home",
                  (dir_.path() / "home").string(),
                  "--bundle-root",
                  (dir_.path() / "bundle").string(),
                  "--listen",
                  "127.0.0.1:" + std::to_string(port),
                  "--native-session-broker"};
  options.env = std::vector<std::string>{"HOME=" + dir_.path().string(), "PATH=/usr/bin:/bin"};
  options.timeout = 20s;
  auto child = std::async(std::launch::async,
                          [&options] { return orrery_testing::run_program("timeout", options); });
  std::string answer;
  for (int i = 0; i < 200 && answer.empty(); ++i) {
    auto socket = orrery_testing::connect_loopback(port);
    if (socket.get() >= 0 && orrery_testing::send_all(socket, "GET /api/health HTTP/1.0\r\n\r\n")) {
      answer = orrery_testing::read_until_closed(socket, 2s);
    }
    if (answer.empty()) {
      std::this_thread::sleep_for(10ms);
    }
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 OK")) << answer;
  EXPECT_NE(answer.find("\"port\":" + std::to_string(port)), std::string::npos) << answer;
  const auto result = child.get();
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 124) << result.err;  // ended by timeout's SIGTERM, not killed
  EXPECT_NE(result.err.find("[gateway] front door listening on 127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / ".orrery" / "gateway-session-broker.json"));
}

// With --presence-loop the program reports presence to the Cloud of its Worker home one second
// after start, with the directory inventory of its HOME.
TEST_F(GatewayRun, ProgramReportsPresenceWithTheDirectoryInventory) {
  orrery_testing::FakeCloud cloud;
  cloud.answer(orrery_testing::exact("POST", "/api/devices/d1/presence"),
               orrery_testing::FakeResponse::json(200, R"({"ok":true})"));
  config(R"({"cloud":")" + cloud.base_url() +
         R"(","session":"tok-1","tenantId":"t1","deviceId":"d1"})");
  std::filesystem::create_directories(dir_.path() / "Documents" / "project");
  orrery_testing::ProgramOptions options;
  options.args = {"-s",
                  "TERM",
                  "3",
                  orrery_testing::orrery_client_path(),
                  "gateway",
                  "--worker-home",
                  (dir_.path() / "home").string(),
                  "--bundle-root",
                  (dir_.path() / "bundle").string(),
                  "--listen",
                  "127.0.0.1:" + std::to_string(unused_port()),
                  "--presence-loop"};
  options.env = std::vector<std::string>{"HOME=" + dir_.path().string(), "PATH=/usr/bin:/bin"};
  options.timeout = 20s;
  const auto result = orrery_testing::run_program("timeout", options);
  EXPECT_EQ(result.exit_code, 124) << result.err;
  const auto reports = cloud.requests_to("/api/devices/d1/presence");
  ASSERT_FALSE(reports.empty()) << result.err;
  EXPECT_EQ(reports[0].header("authorization"), "Bearer tok-1");
  EXPECT_NE(reports[0].body.find("\"directories\":["), std::string::npos) << reports[0].body;
  EXPECT_NE(reports[0].body.find("Documents"), std::string::npos) << reports[0].body;
}

}  // namespace
}  // namespace orrery_client::gateway
