#include "client_access/service.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/random.hpp"
#include "client_access/client.hpp"
#include "client_access/device.hpp"
#include "testing/fake_cloud.hpp"
#include "testing/temp_home.hpp"

extern char** environ;

namespace client_access::service {
namespace {

using nlohmann::json;
using orrery_testing::exact;
using orrery_testing::FakeRequest;
using orrery_testing::FakeResponse;

TEST(SocketAddress, NumericAddressesOnly) {
  EXPECT_EQ(parse_socket_address("127.0.0.1:80"), "127.0.0.1:80");
  EXPECT_EQ(parse_socket_address("[::1]:0"), "[::1]:0");
  EXPECT_FALSE(parse_socket_address("localhost:0"));
  EXPECT_FALSE(parse_socket_address("127.0.0.1:70000"));
  EXPECT_FALSE(parse_socket_address("::1:80"));
  EXPECT_FALSE(parse_socket_address("127.0.0.1"));
}

TEST(RuntimeFiles, RecordRoundTripAndPrivateWrite) {
  orrery_testing::TempHome temp;
  const RuntimeFiles files = RuntimeFiles::for_home(temp.path("h"));
  ASSERT_TRUE(files.write_record({42, "127.0.0.1:5", "tok", "/h", "/bin/x"}).has_value());
  EXPECT_EQ(files.read_pid(), 42u);
  EXPECT_EQ(files.read_bind(), "127.0.0.1:5");
  auto record = files.read_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->token, "tok");
  struct stat st {};
  ASSERT_EQ(::stat((files.dir / "service.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(files.dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ifstream port(files.dir / "port");
  std::string text;
  std::getline(port, text);
  EXPECT_EQ(text, "5");

  temp.write_file("h/var/bind", "  \n");
  EXPECT_FALSE(files.read_bind());
  temp.write_file("h/var/pid", "+7\n");
  EXPECT_EQ(files.read_pid(), 7u);
  files.clear();
  EXPECT_FALSE(files.read_record());
  EXPECT_FALSE(std::filesystem::exists(files.dir / "port"));
}

// A home whose record points at a fake health route answering for this test's own pid.
class Inspect : public ::testing::Test {
protected:
  void publish(std::string token, bool authenticated) {
    const std::string bind = fmt::format("127.0.0.1:{}", fake_.port());
    const auto pid = static_cast<std::uint32_t>(::getpid());
    temp_.write_file("h/var/bind", bind);
    temp_.write_file(
        "h/var/service.json",
        json{{"pid", pid}, {"bind", bind}, {"token", token}, {"home", home().string()}}.dump());
    const std::string h = home().string();
    fake_.handle(exact("GET", "/v1/health"), [pid, h, authenticated](const FakeRequest&) {
      return FakeResponse::json(
          200, json{{"ok", true},
                    {"result", {{"authenticated", authenticated}, {"pid", pid}, {"home", h}}}}
                   .dump());
    });
  }
  std::filesystem::path home() const { return temp_.path("h"); }

  orrery_testing::TempHome temp_;
  orrery_testing::FakeCloud fake_;
};

TEST_F(Inspect, OwnedNeedsAnAuthenticatedHealthAnswer) {
  EXPECT_TRUE(std::holds_alternative<Absent>(inspect(home())));
  publish("tok", true);
  const ServicePresence owned = inspect(home());
  ASSERT_TRUE(std::holds_alternative<OwnedService>(owned));
  EXPECT_EQ(std::get<OwnedService>(owned).pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(fake_.requests_to("/v1/health").back().header("authorization"), "Bearer tok");
  auto client = client::LocalClient::connect(home());
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->base_url(), fmt::format("http://127.0.0.1:{}", fake_.port()));
}

TEST_F(Inspect, AnUnconfirmedLivePidOfAnotherProgramIsStale) {
  publish("tok", false);
  const ServicePresence presence = inspect(home());
  ASSERT_TRUE(std::holds_alternative<Stale>(presence));
  EXPECT_EQ(std::get<Stale>(presence).message,
            fmt::format("runtime pid {} is alive but is not this home's orrery-client serve",
                        ::getpid()));
  auto client = client::LocalClient::connect(home());
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().display(),
            fmt::format("not_running: client is not running (runtime pid {} is alive but is not "
                        "this home's orrery-client serve)",
                        ::getpid()));
}

TEST(Unconfirmed, ALiveServeOfThisHomeIsRefusedThenTerminated) {
  orrery_testing::TempHome temp;
  const auto home = temp.path("h");
  std::filesystem::create_directories(home);
  // A live process whose command line reads as this home's serve; a thread reaps it.
  pid_t serve = -1;
  const std::string h = home.string();
  const char* argv[] = {
      "sh",      "-c",   "while :; do sleep 0.05; done", "orrery-client", "serve", "--home",
      h.c_str(), nullptr};
  ASSERT_EQ(::posix_spawnp(&serve, "sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  std::thread reaper([serve] { ::waitpid(serve, nullptr, 0); });
  // Whatever fails below, the loop does not outlive the test (it would hold its output open).
  struct Ender {
    pid_t pid;
    std::thread& reaper;
    ~Ender() {
      if (reaper.joinable()) {
        ::kill(pid, SIGKILL);
        reaper.join();
      }
    }
  } ender{serve, reaper};
  // The command line reads as a serve only once the child has started the shell.
  for (int i = 0; i < 500 && !process_is_our_serve(static_cast<std::uint32_t>(serve), home); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  temp.write_file("h/var/pid", std::to_string(serve));
  temp.write_file("h/var/bind", "127.0.0.1:1");

  const std::string message =
      fmt::format("pid {} belongs to this home but HTTP health did not confirm it", serve);
  const ServicePresence presence = inspect(home);
  ASSERT_TRUE(std::holds_alternative<Unconfirmed>(presence));
  EXPECT_EQ(std::get<Unconfirmed>(presence).message, message);
  EXPECT_EQ(client::LocalClient::connect(home).error().message,
            fmt::format("owned serve pid {} is not reachable: {}", serve, message));
  auto started = start_detached(home, "/bin/false");
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), fmt::format("client already running (pid {}): {}", serve, message));

  auto stopped = stop_home(home);
  if (reaper.joinable()) {
    reaper.join();
  }
  EXPECT_TRUE(stopped.has_value()) << stopped.error();
  EXPECT_FALSE(pid_alive(static_cast<std::uint32_t>(serve)));
  EXPECT_FALSE(std::filesystem::exists(home / "var/pid"));
}

TEST(StartDetached, WaitsUntilTheChildOwnsTheHome) {
  orrery_testing::TempHome temp;
  orrery_testing::FakeCloud fake;
  const auto home = temp.path("h");
  const std::string bind = fmt::format("127.0.0.1:{}", fake.port());
  // A stand-in serve: publishes its runtime files, then stays alive under the same pid.
  const auto exe = temp.write_file(
      "serve.sh",
      fmt::format("#!/bin/sh\n"
                  "echo started\n"
                  "echo {0} > \"$3/var/bind\"\n"
                  "printf '{{\"pid\":%d,\"bind\":\"{0}\",\"token\":\"t\",\"home\":\"%s\"}}' "
                  "$$ \"$3\" > \"$3/var/service.json\"\n"
                  "echo $$ > \"$3/var/pid\"\n"
                  "exec sleep 30\n",
                  bind));
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  const std::string h = home.string();
  fake.handle(exact("GET", "/v1/health"), [h](const FakeRequest&) {
    std::ifstream in(h + "/var/pid");
    std::uint32_t pid = 0;
    in >> pid;
    return FakeResponse::json(
        200, json{{"ok", true}, {"result", {{"authenticated", true}, {"pid", pid}, {"home", h}}}}
                 .dump());
  });
  auto owned = start_detached(home, exe);
  ASSERT_TRUE(owned.has_value()) << owned.error();
  EXPECT_EQ(owned->bind, bind);
  EXPECT_TRUE(pid_alive(owned->pid));
  std::ifstream log(home / "var/serve.log");
  std::string first;
  std::getline(log, first);
  EXPECT_EQ(first, "started");
  ::kill(static_cast<pid_t>(owned->pid), SIGKILL);
  ::waitpid(static_cast<pid_t>(owned->pid), nullptr, 0);
}

TEST(DeviceIdentity, DamagedFilesAreReportedNotReplaced) {
  orrery_testing::TempHome temp;
  const auto path = temp.write_file("h/device.json", R"({"local_device_id":"   "})");
  auto blank = device::DeviceIdentity::load_or_create(temp.path("h"), base::system_random());
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error(),
            fmt::format("invalid device identity {}: empty local_device_id", path.string()));
  temp.write_file("h/device.json",
                  R"({"local_device_id":"x","orrery_bindings":[{"base_url":"b"}]})");
  auto broken = device::DeviceIdentity::load_or_create(temp.path("h"), base::system_random());
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("invalid device identity ")) << broken.error();
  temp.write_file("h/device.json", R"({"local_device_id":"abc"})");
  auto minimal = device::DeviceIdentity::load_or_create(temp.path("h"), base::system_random());
  ASSERT_TRUE(minimal.has_value());
  EXPECT_EQ(minimal->kind, "local");
  EXPECT_FALSE(minimal->orrery_registered);
}

TEST(ClientError, DecodeErrorTakesTheErrorObject) {
  const auto coded =
      client::decode_error(json{{"error", {{"code", "busy"}, {"message", "m"}}}}, 409);
  EXPECT_EQ(coded.display(), "busy: m (http 409)");
  const auto plain = client::decode_error(json{{"ok", false}}, std::nullopt);
  EXPECT_EQ(plain.display(), "error: {\"ok\":false}");
}

}  // namespace
}  // namespace client_access::service
