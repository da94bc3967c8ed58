// The headless local service as a new user meets it: the real orrery-client, a temporary home,
// init, serve or start, the short commands, and stop or a signal.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http_server/descriptor_limit.hpp"
#include "process_exec/command_session.hpp"
#include "testing/async_run.hpp"
#include "testing/loopback_socket.hpp"
#include "testing/program_path.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_home.hpp"

namespace orrery_client::http {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orrery_testing::ProgramResult;
using namespace std::chrono_literals;

// CPU time (user and system, in clock ticks) the process has used so far.
long cpu_ticks(std::uint32_t pid) {
  const std::string stat = [&] {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }();
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long total = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) {
      total += std::stol(field);
    }
  }
  return total;
}

// Voluntary context switches of every thread of a process so far: each is a wake-up after the
// thread blocked.
long voluntary_switches(std::uint32_t pid) {
  long total = 0;
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid))) {
    std::ifstream in(task.path() / "status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("voluntary_ctxt_switches:")) {
        total += std::stol(line.substr(line.find(':') + 1));
      }
    }
  }
  return total;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned mode_of(const fs::path& path) {
  struct stat meta {};
  EXPECT_EQ(::stat(path.c_str(), &meta), 0) << path;
  return meta.st_mode & 07777;
}

class ServeEndToEnd : public ::testing::Test {
protected:
  // A service left running by a failed test is stopped, never leaked.
  void TearDown() override {
    if (fs::exists(home() / "var/service.json")) {
      (void)run({"stop"});
    }
  }

  ProgramResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--home", home().string()});
    orrery_testing::ProgramOptions options;
    options.args = std::move(args);
    options.env = temp_.env();
    options.timeout = 30s;
    return orrery_testing::run_client(options);
  }

  fs::path home() const { return temp_.path("home"); }
  fs::path workspace() const { return temp_.path("ws"); }

  void init() {
    auto r = run({"init", "--workspace", workspace().string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  orrery_testing::TempHome temp_;
};

TEST_F(ServeEndToEnd, ShortCommandsAgainstAStartedService) {
  init();
  const ProgramResult started = run({"start"});
  ASSERT_EQ(started.exit_code, 0) << started.err;
  ASSERT_TRUE(started.out.starts_with("started 127.0.0.1:")) << started.out;
  EXPECT_EQ(mode_of(home() / "var"), 0700u);
  EXPECT_EQ(mode_of(home() / "var/service.json"), 0600u);
  const json record = json::parse(read_file(home() / "var/service.json"));
  EXPECT_EQ(started.out, fmt::format("started {}\n", record["bind"].get<std::string>()));
  EXPECT_EQ(record["token"].get<std::string>().size(), 36u);
  EXPECT_EQ(read_file(home() / "var/serve.log"),
            fmt::format("orrery-client listening on {}\n", record["bind"].get<std::string>()));

  const ProgramResult second = run({"serve"});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.err, fmt::format("error: client already running (pid {}, bind {})\n",
                                    record["pid"].get<int>(), record["bind"].get<std::string>()));

  // init on the live home would rewrite the configuration under the running service.
  const std::string config_before = read_file(home() / "config.json");
  const ProgramResult reinit = run({"init", "--workspace", temp_.path("other").string()});
  EXPECT_EQ(reinit.exit_code, 1);
  EXPECT_EQ(reinit.err,
            fmt::format("error: client already running (pid {}, bind {}); init would rewrite the "
                        "configuration of the running service; stop it first, or change it with "
                        "`config set`\n",
                        record["pid"].get<int>(), record["bind"].get<std::string>()));
  EXPECT_EQ(read_file(home() / "config.json"), config_before);
  EXPECT_FALSE(fs::exists(temp_.path("other")));

  const ProgramResult status = run({"status"});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  const json status_doc = json::parse(status.out);
  EXPECT_EQ(status_doc["workspace_root"], fs::canonical(workspace()).string());
  EXPECT_EQ(status_doc["paused"], false);
  EXPECT_EQ(status_doc["pid"], record["pid"]);

  const ProgramResult attached = run({"exec", "--", "sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(attached.exit_code, 3);
  EXPECT_EQ(attached.out, "out\n");
  EXPECT_EQ(attached.err, "err\n");

  const ProgramResult detached = run({"exec", "--detach", "--", "sh", "-c", "echo later"});
  ASSERT_EQ(detached.exit_code, 0) << detached.err;
  const std::string quick = detached.out.substr(0, detached.out.find('\n'));
  const ProgramResult waited = run({"wait", quick});
  EXPECT_EQ(waited.exit_code, 0) << waited.err;
  EXPECT_EQ(waited.out, "later\n");

  const ProgramResult sleeper = run({"exec", "--detach", "--", "sleep", "30"});
  const std::string slow = sleeper.out.substr(0, sleeper.out.find('\n'));
  const ProgramResult canceled = run({"cancel", slow});
  EXPECT_EQ(canceled.exit_code, 143) << canceled.err;
  EXPECT_EQ(json::parse(canceled.out)["state"], "canceled");
  const ProgramResult listed = run({"executions"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(json::parse(listed.out).size(), 3u);

  const ProgramResult unknown = run({"wait", "nope"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE((unknown.out + unknown.err).find("operation_not_found"), std::string::npos);

  ASSERT_EQ(run({"fs", "write", "notes/a.txt", "--content", "hello"}).exit_code, 0);
  EXPECT_EQ(read_file(workspace() / "notes/a.txt"), "hello");
  const ProgramResult read = run({"fs", "read", "notes/a.txt"});
  EXPECT_EQ(read.exit_code, 0) << read.err;
  EXPECT_NE(read.out.find("hello"), std::string::npos);
  const ProgramResult escape = run({"fs", "read", "../outside"});
  EXPECT_EQ(escape.exit_code, 1);
  EXPECT_NE((escape.out + escape.err).find("path_escape"), std::string::npos);

  ASSERT_EQ(run({"pause"}).exit_code, 0);
  const ProgramResult refused = run({"exec", "--", "true"});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE((refused.out + refused.err).find("paused"), std::string::npos);
  ASSERT_EQ(run({"resume"}).exit_code, 0);

  const ProgramResult config = run({"config"});
  ASSERT_EQ(config.exit_code, 0) << config.err;
  EXPECT_EQ(json::parse(config.out)["live"]["bind"], record["bind"]);
  const ProgramResult set = run({"config", "set", "--listen", "127.0.0.2:0"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(json::parse(read_file(home() / "config.json"))["listen"], "127.0.0.2:0");
  const ProgramResult blank = run({"config", "set", "--listen", " 127.0.0.1:0 "});
  EXPECT_EQ(blank.exit_code, 1);
  EXPECT_EQ(blank.err, "error: config: listen must be a host:port bind address (http 400)\n");
  EXPECT_EQ(json::parse(read_file(home() / "config.json"))["listen"], "127.0.0.2:0");

  const ProgramResult stopped = run({"stop"});
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_EQ(stopped.out, "stopped\n");
  EXPECT_FALSE(fs::exists(home() / "var/service.json"));
  EXPECT_FALSE(fs::exists(home() / "var/pid"));
  EXPECT_NE(::kill(record["pid"].get<int>(), 0), 0);
  const ProgramResult after = run({"status"});
  EXPECT_EQ(after.exit_code, 1);
  EXPECT_NE((after.out + after.err).find("not_running"), std::string::npos);
}

TEST_F(ServeEndToEnd, ACommandIdNeverReachesAnotherRoute) {
  init();
  ASSERT_EQ(run({"start"}).exit_code, 0);
  for (const std::string id : {"x/../../stop?", "x/../../pause?", "..", "%2e%2e"}) {
    SCOPED_TRACE(id);
    const ProgramResult canceled = run({"cancel", id});
    EXPECT_EQ(canceled.exit_code, 1);
    EXPECT_NE(canceled.err.find("operation_not_found"), std::string::npos) << canceled.err;
  }
  const ProgramResult status = run({"status"});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(json::parse(status.out)["paused"], false);
}

TEST_F(ServeEndToEnd, CommandsInheritNoSocketOfTheService) {
  init();
  ASSERT_EQ(run({"start"}).exit_code, 0);
  const ProgramResult listed =
      run({"exec", "--", "sh", "-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done; true"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("pipe:"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("socket:"), std::string::npos) << listed.out;
}

// Output that is not UTF-8 travels as base64; what reaches the terminal is what the command
// wrote, also when the first part of it was valid text and went out before the rest arrived.
TEST_F(ServeEndToEnd, OutputThatIsNotUtf8ReachesTheTerminalAsWritten) {
  init();
  ASSERT_EQ(run({"start"}).exit_code, 0);
  struct Case {
    std::string_view name;
    std::string script;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"invalid byte", "printf 'ab\\377cd\\n'", "ab\xff" "cd\n", ""},
      {"valid line first",
       "echo first; sleep 0.3; printf 'x\\377y\\n'; printf 'e\\376' >&2",
       "first\nx\xffy\n",
       "e\xfe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramResult attached = run({"exec", "--", "sh", "-c", c.script});
    EXPECT_EQ(attached.exit_code, 0) << attached.err;
    EXPECT_EQ(attached.out, c.out);
    EXPECT_EQ(attached.err, c.err);

    const ProgramResult detached = run({"exec", "--detach", "--", "sh", "-c", c.script});
    ASSERT_EQ(detached.exit_code, 0) << detached.err;
    const ProgramResult waited = run({"wait", detached.out.substr(0, detached.out.find('\n'))});
    EXPECT_EQ(waited.exit_code, 0) << waited.err;
    EXPECT_EQ(waited.out, c.out);
    EXPECT_EQ(waited.err, c.err);
  }
}

TEST_F(ServeEndToEnd, RunningOutOfDescriptorsDoesNotSpinTheAcceptLoop) {
  init();
  boost::asio::io_context io;
  process_exec::CommandSpec spec;
  spec.argv = {"/bin/sh", "-c", "ulimit -n 40 && exec \"$0\" --home \"$1\" serve",
               orrery_testing::orrery_client_path(), home().string()};
  spec.env = std::map<std::string, std::string>();
  for (const auto& [name, value] : temp_.env_entries()) {
    (*spec.env)[name] = value;
  }
  auto serve = process_exec::CommandSession::spawn(io.get_executor(), spec);
  ASSERT_TRUE(serve.has_value()) << serve.error().message;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(home() / "var/service.json") && std::chrono::steady_clock::now() < deadline) {
    io.run_for(10ms);
  }
  ASSERT_TRUE(fs::exists(home() / "var/service.json"));
  const json record = json::parse(read_file(home() / "var/service.json"));
  const auto pid = record["pid"].get<std::uint32_t>();

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(
      std::stoi(record["bind"].get<std::string>().substr(std::string("127.0.0.1:").size()))));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> held;
  for (int i = 0; i < 60; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    held.push_back(fd);
  }
  // The flood must not end the service (it once did, when its signal handlers needed
  // descriptors the connections had taken).
  io.run_for(50ms);
  if (!fs::exists(fmt::format("/proc/{}", pid))) {
    const auto ended = orrery_testing::run_awaitable(io, serve->wait(), 5s);
    FAIL() << "serve ended with code " << ended.status.code << ": " << ended.stderr_data;
  }
  const long before = cpu_ticks(pid);
  io.run_for(1s);
  const long used = cpu_ticks(pid) - before;
  for (int fd : held) {
    ::close(fd);
  }
  EXPECT_LT(used, 30) << "clock ticks used in one second while out of descriptors";

  const ProgramResult status = run({"status"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
  const auto snapshot = orrery_testing::run_awaitable(io, serve->wait(), 20s);
  EXPECT_EQ(snapshot.status, process_exec::CommandStatus::exited(0)) << snapshot.stderr_data;
}

TEST_F(ServeEndToEnd, AnIdleServiceSleepsAndStopsAtOnce) {
  init();
  boost::asio::io_context io;
  process_exec::CommandSpec spec;
  spec.argv = {orrery_testing::orrery_client_path(), "--home", home().string(), "serve"};
  spec.env = std::map<std::string, std::string>();
  for (const auto& [name, value] : temp_.env_entries()) {
    (*spec.env)[name] = value;
  }
  auto serve = process_exec::CommandSession::spawn(io.get_executor(), spec);
  ASSERT_TRUE(serve.has_value()) << serve.error().message;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(home() / "var/service.json") && std::chrono::steady_clock::now() < deadline) {
    io.run_for(10ms);
  }
  ASSERT_TRUE(fs::exists(home() / "var/service.json"));
  const auto pid = static_cast<std::uint32_t>(serve->pid());
  ASSERT_EQ(run({"status"}).exit_code, 0);

  const long before = voluntary_switches(pid);
  io.run_for(1s);
  const long woken = voluntary_switches(pid) - before;
  EXPECT_LT(woken, 10) << "wake-ups of an idle service in one second";

  const auto stopping = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
  const auto snapshot = orrery_testing::run_awaitable(io, serve->wait(), 20s);
  EXPECT_EQ(snapshot.status, process_exec::CommandStatus::exited(0)) << snapshot.stderr_data;
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 500ms);
}

TEST_F(ServeEndToEnd, IdleAndSlowClientsDoNotHoldUpRequests) {
  constexpr int kIdle = 2000;
  constexpr int kSlow = 1000;
  auto limit = http_server::raise_descriptor_limit();
  ASSERT_TRUE(limit.has_value()) << limit.error().detail;
  if (*limit < kIdle + kSlow + 200) {
    GTEST_SKIP() << "descriptor hard limit " << *limit << " is too low for this test";
  }
  init();
  ASSERT_EQ(run({"start"}).exit_code, 0);
  const json record = json::parse(read_file(home() / "var/service.json"));
  const auto port = orrery_testing::port_of(record["bind"].get<std::string>());
  const std::string status_request = fmt::format(
      "GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n"
      "Connection: close\r\n\r\n",
      record["token"].get<std::string>());

  std::vector<base::UniqueFd> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(orrery_testing::connect_loopback(port));
    ASSERT_TRUE(idle.back().valid()) << i;
  }
  std::vector<base::UniqueFd> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(orrery_testing::connect_loopback(port));
    ASSERT_TRUE(slow.back().valid()) << i;
    (void)orrery_testing::send_all(slow.back(), "GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  // The slow client sends its heads a byte at a time for as long as the test runs.
  std::jthread trickle([&slow](std::stop_token stop) {
    while (!stop.stop_requested()) {
      for (const auto& socket : slow) {
        (void)orrery_testing::send_all(socket, "x");
      }
      std::this_thread::sleep_for(20ms);
    }
  });

  // The first request queues behind the burst of connections still being accepted; once it is
  // answered the clients above sit there, and every request must be answered quickly.
  {
    auto socket = orrery_testing::connect_loopback(port);
    ASSERT_TRUE(orrery_testing::send_all(socket, status_request));
    ASSERT_TRUE(orrery_testing::read_until_closed(socket, 10s).starts_with("HTTP/1.1 200 OK\r\n"));
  }
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const auto started = std::chrono::steady_clock::now();
    auto socket = orrery_testing::connect_loopback(port);
    ASSERT_TRUE(socket.valid());
    ASSERT_TRUE(orrery_testing::send_all(socket, status_request));
    const std::string answer = orrery_testing::read_until_closed(socket, 2s);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_LT(took, 50ms) << std::chrono::duration<double, std::milli>(took).count() << " ms";
  }
}

TEST_F(ServeEndToEnd, SignalsStopAForegroundServeGracefully) {
  init();
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    boost::asio::io_context io;
    process_exec::CommandSpec spec;
    spec.argv = {orrery_testing::orrery_client_path(), "--home", home().string(), "serve"};
    spec.env = std::map<std::string, std::string>();
    for (const auto& [name, value] : temp_.env_entries()) {
      (*spec.env)[name] = value;
    }
    auto serve = process_exec::CommandSession::spawn(io.get_executor(), spec);
    ASSERT_TRUE(serve.has_value()) << serve.error().message;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(home() / "var/service.json") &&
           std::chrono::steady_clock::now() < deadline) {
      io.run_for(10ms);
    }
    ASSERT_TRUE(fs::exists(home() / "var/service.json"));

    const ProgramResult sleeper = run({"exec", "--detach", "--", "sleep", "30"});
    ASSERT_EQ(sleeper.exit_code, 0) << sleeper.err;
    const ProgramResult view = run({"executions"});
    const int group = json::parse(view.out)[0]["pgid"];
    EXPECT_EQ(::kill(-group, 0), 0);

    ASSERT_EQ(::kill(static_cast<pid_t>(serve->pid()), signal_number), 0);
    const auto snapshot = orrery_testing::run_awaitable(io, serve->wait(), 20s);
    EXPECT_EQ(snapshot.status, process_exec::CommandStatus::exited(0)) << snapshot.stderr_data;
    EXPECT_TRUE(snapshot.stderr_data.starts_with("orrery-client listening on 127.0.0.1:"));
    EXPECT_NE(::kill(-group, 0), 0);
    EXPECT_FALSE(fs::exists(home() / "var/service.json"));
    EXPECT_FALSE(fs::exists(home() / "var/bind"));
  }
}

TEST_F(ServeEndToEnd, AnEndingServeLeavesAnotherServesRuntimeFilesAlone) {
  init();
  boost::asio::io_context io;
  process_exec::CommandSpec spec;
  spec.argv = {orrery_testing::orrery_client_path(), "--home", home().string(), "serve"};
  spec.env = std::map<std::string, std::string>();
  for (const auto& [name, value] : temp_.env_entries()) {
    (*spec.env)[name] = value;
  }
  auto first = process_exec::CommandSession::spawn(io.get_executor(), spec);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(home() / "var/service.json") && std::chrono::steady_clock::now() < deadline) {
    io.run_for(10ms);
  }
  ASSERT_TRUE(fs::exists(home() / "var/service.json"));

  // Two starts at once: the second serve did not see the first one's files and published its own.
  for (const char* name : {"pid", "bind", "port", "service.json"}) {
    fs::remove(home() / "var" / name);
  }
  const ProgramResult started = run({"start"});
  ASSERT_EQ(started.exit_code, 0) << started.err;
  const json second = json::parse(read_file(home() / "var/service.json"));

  ASSERT_EQ(::kill(static_cast<pid_t>(first->pid()), SIGTERM), 0);
  const auto snapshot = orrery_testing::run_awaitable(io, first->wait(), 20s);
  EXPECT_EQ(snapshot.status, process_exec::CommandStatus::exited(0)) << snapshot.stderr_data;

  const bool kept = fs::exists(home() / "var/service.json");
  if (!kept) {
    ::kill(second["pid"].get<int>(), SIGTERM);  // never left running without its files
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(json::parse(read_file(home() / "var/service.json"))["pid"], second["pid"]);
  EXPECT_EQ(read_file(home() / "var/pid"), fmt::format("{}\n", second["pid"].get<int>()));
  const ProgramResult status = run({"status"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
}

}  // namespace
}  // namespace orrery_client::http
