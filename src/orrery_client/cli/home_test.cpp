// The home-level commands (init, serve, start, stop, worker) and the in-process commands,
// driven through the real program.

#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/fake_cloud.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_home.hpp"

extern char** environ;

namespace orrery_client::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orrery_testing::exact;
using orrery_testing::FakeCloud;
using orrery_testing::FakeRequest;
using orrery_testing::FakeResponse;
using orrery_testing::ProgramResult;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class HomeCommands : public ::testing::Test {
protected:
  ProgramResult run(std::vector<std::string> args) {
    orrery_testing::ProgramOptions options;
    options.args = std::move(args);
    options.env = temp_.env();
    options.timeout = std::chrono::seconds(30);
    return orrery_testing::run_client(options);
  }

  std::string home() const { return temp_.path("home").string(); }

  void write_config(std::string_view listen) {
    temp_.write_file("home/config.json",
                     json{{"listen", listen}, {"workspace_root", temp_.root().string()}}.dump());
  }

  orrery_testing::TempHome temp_;
};

TEST_F(HomeCommands, InitWritesConfigIdentityAndRuntimeDirectory) {
  const fs::path workspace = temp_.path("work/space");
  auto r = run({"--home", home(), "init", "--workspace", workspace.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json config = json::parse(read_file(temp_.path("home/config.json")));
  EXPECT_EQ(config, (json{{"listen", "127.0.0.1:0"}, {"workspace_root", workspace.string()}}));
  const json device = json::parse(read_file(temp_.path("home/device.json")));
  const std::string id = device.at("local_device_id");
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(r.out, fmt::format("initialized {}\nworkspace {}\nconfig {}/config.json\n"
                               "local_device_id {}\n",
                               home(), workspace.string(), home(), id));
  struct stat st {};
  ASSERT_EQ(::stat(temp_.path("home/var").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Private from the start, not only after the service's first rewrite.
  for (const char* file : {"home/config.json", "home/device.json"}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(::stat(temp_.path(file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  auto again =
      run({"--home", home(), "init", "--workspace", workspace.string(), "--listen", "[::1]:0"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(json::parse(read_file(temp_.path("home/device.json"))).at("local_device_id"), id);
}

TEST_F(HomeCommands, InitRefusesBeforeWritingAnything) {
  struct Case {
    std::vector<std::string> extra;
    std::string err;
  };
  const Case cases[] = {
      {{"--workspace", "relative"}, "error: workspace must be an absolute path\n"},
      {{"--workspace", "/w", "--listen", "localhost:0"},
       "error: listen must be a host:port bind address\n"},
      // serve reads the saved text as written, so blanks around it would never start
      {{"--workspace", "/w", "--listen", " 127.0.0.1:0 "},
       "error: listen must be a host:port bind address\n"},
      {{"--workspace", "/w", "--listen", "0.0.0.0:0"},
       "error: listen 0.0.0.0:0 is not a loopback address; the local management API only binds "
       "127.0.0.1 or ::1\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--home", home(), "init"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(temp_.path("home/config.json")));
  }
}

TEST_F(HomeCommands, ServeChecksTheConfigurationAndRefusesATakenPort) {
  auto missing = run({"--home", home(), "serve"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(
      missing.err.starts_with(fmt::format("error: cannot read config {}/config.json: ", home())))
      << missing.err;
  EXPECT_FALSE(fs::exists(temp_.path("home/var")));

  write_config("localhost:0");
  auto named = run({"--home", home(), "serve"});
  EXPECT_EQ(named.exit_code, 1);
  EXPECT_EQ(named.err, "error: listen must be a host:port bind address\n");

  // A port that another socket holds: the bind fails before anything is published.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string taken = fmt::format("127.0.0.1:{}", ntohs(addr.sin_port));
  write_config(taken);
  // A sibling that a writer killed mid-write left behind goes at the next start.
  temp_.write_file("home/config.json.tmp-4242-0-deadbeef", "{\"li");
  auto refused = run({"--home", home(), "serve"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, fmt::format("error: bind {}: Address already in use\n", taken));
  EXPECT_FALSE(fs::exists(temp_.path("home/var/service.json")));
  EXPECT_FALSE(fs::exists(temp_.path("home/config.json.tmp-4242-0-deadbeef")));
  EXPECT_TRUE(fs::exists(temp_.path("home/config.json")));

  auto started = run({"--home", home(), "start"});
  EXPECT_EQ(started.exit_code, 1);
  EXPECT_TRUE(started.err.starts_with("error: serve exited before becoming ready (status "))
      << started.err;
  EXPECT_EQ(read_file(temp_.path("home/var/serve.log")),
            fmt::format("error: bind {}: Address already in use\n", taken));
  ::close(holder);
}

// A serve that never becomes ready (its configuration is a pipe nobody writes) is killed after
// the wait, and the refusal names that child's pid.
TEST_F(HomeCommands, StartTimeOutNamesTheChildPid) {
  fs::create_directories(temp_.path("home"));
  ASSERT_EQ(::mkfifo(temp_.path("home/config.json").c_str(), 0600), 0);
  auto r = run({"--home", home(), "start"});
  EXPECT_EQ(r.exit_code, 1);
  const std::string prefix = "error: serve (pid ";
  const std::string suffix = ") did not publish an owned HTTP bind within 5s: ";
  ASSERT_TRUE(r.err.starts_with(prefix)) << r.err;
  const std::size_t end = r.err.find(suffix);
  ASSERT_NE(end, std::string::npos) << r.err;
  const std::string pid = r.err.substr(prefix.size(), end - prefix.size());
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(pid.find_first_not_of("0123456789"), std::string::npos) << pid;
  EXPECT_NE(pid, "4294967295");
  EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "the child was not reaped";
}

TEST_F(HomeCommands, StopWithNothingOrStaleFilesOnlyClears) {
  auto nothing = run({"--home", home(), "stop"});
  EXPECT_EQ(nothing.exit_code, 0) << nothing.err;
  EXPECT_EQ(nothing.out, "stopped\n");
  EXPECT_FALSE(fs::exists(temp_.path("home/var")));

  // A pid that no longer exists: a reaped child of this test.
  pid_t dead = -1;
  char* argv[] = {const_cast<char*>("true"), nullptr};
  ASSERT_EQ(::posix_spawnp(&dead, "true", nullptr, nullptr, argv, environ), 0);
  ::waitpid(dead, nullptr, 0);
  temp_.write_file("home/var/pid", fmt::format("{}\n", dead));
  temp_.write_file("home/var/bind", "127.0.0.1:1\n");
  temp_.write_file("home/var/serve.log", "kept");
  auto stale = run({"--home", home(), "stop"});
  EXPECT_EQ(stale.exit_code, 0) << stale.err;
  EXPECT_EQ(stale.out, "stopped\n");
  EXPECT_FALSE(fs::exists(temp_.path("home/var/pid")));
  EXPECT_FALSE(fs::exists(temp_.path("home/var/bind")));
  EXPECT_TRUE(fs::exists(temp_.path("home/var/serve.log")));
}

TEST_F(HomeCommands, StopAsksAnOwnedServiceAndWaitsForItsProcess) {
  FakeCloud fake;
  pid_t serve = -1;
  char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
  ASSERT_EQ(::posix_spawnp(&serve, "sleep", nullptr, nullptr, argv, environ), 0);
  const std::string bind = fmt::format("127.0.0.1:{}", fake.port());
  temp_.write_file("home/var/bind", bind);
  temp_.write_file("home/var/pid", std::to_string(serve));
  temp_.write_file("home/var/service.json",
                   json{{"pid", serve}, {"bind", bind}, {"token", "t"}, {"home", home()}}.dump());
  const std::string h = home();
  fake.handle(exact("GET", "/v1/health"), [serve, h](const FakeRequest& r) {
    return FakeResponse::json(200,
                              json{{"ok", true},
                                   {"result",
                                    {{"authenticated", r.header("authorization") == "Bearer t"},
                                     {"pid", serve},
                                     {"home", h}}}}
                                  .dump());
  });
  fake.handle(exact("POST", "/v1/stop"), [serve](const FakeRequest&) {
    ::kill(serve, SIGTERM);
    ::waitpid(serve, nullptr, 0);
    return FakeResponse::json(200, R"({"ok":true,"result":{}})");
  });

  auto running = run({"--home", home(), "start"});
  EXPECT_EQ(running.exit_code, 1);
  EXPECT_EQ(running.err,
            fmt::format("error: client already running (pid {}, bind {})\n", serve, bind));

  auto r = run({"--home", home(), "stop"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "stopped\n");
  EXPECT_FALSE(fs::exists(temp_.path("home/var/service.json")));
  EXPECT_FALSE(fake.requests_to("/v1/stop").empty());
  EXPECT_EQ(fake.requests_to("/v1/stop").front().header("authorization"), "Bearer t");
}

// Every option, positional and subcommand the help shows, at every level, says what it is for.
TEST_F(HomeCommands, HelpDescribesEveryEntry) {
  std::vector<std::vector<std::string>> pending = {{}};
  std::size_t shown = 0;
  while (!pending.empty()) {
    const std::vector<std::string> path = pending.back();
    pending.pop_back();
    std::vector<std::string> args = path;
    args.push_back("--help");
    const ProgramResult r = run(args);
    std::string where = "orrery-client";
    for (const std::string& word : path) {
      where += " " + word;
    }
    SCOPED_TRACE(where);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) {
      all.push_back(line);
    }
    std::string section;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const std::string& line = all[i];
      if (line == "Options:" || line == "Subcommands:" || line == "Positionals:") {
        section = line;
        continue;
      }
      if (line.empty()) {
        section.clear();
        continue;
      }
      // An entry starts two columns in; its description starts at column 30, on the same line
      // or, after a long entry, alone on the next.
      if (section.empty() || !line.starts_with("  ") || line.starts_with("   ")) {
        continue;
      }
      ++shown;
      const bool same_line = line.size() > 30 && line[29] == ' ' && line[28] == ' ' &&
                             line.find_first_not_of(' ', 30) != std::string::npos;
      const bool next_line = i + 1 < all.size() && all[i + 1].starts_with(std::string(30, ' '));
      EXPECT_TRUE(same_line || next_line) << line;
      if (section == "Subcommands:") {
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        if (name != "help") {
          std::vector<std::string> below = path;
          below.push_back(name);
          pending.push_back(below);
        }
      }
    }
  }
  EXPECT_GT(shown, 100u);
}

TEST_F(HomeCommands, WorkerStopWritesTheStopFile) {
  for (int i = 0; i < 2; ++i) {
    auto r = run({"--home", home(), "worker", "stop"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "stop requested\n");
  }
  EXPECT_EQ(read_file(temp_.path("home/var/orrery-worker.stop")), "stop\n");

  temp_.write_file("plain/var", "not a folder");
  auto blocked = run({"--home", temp_.path("plain").string(), "worker", "stop"});
  EXPECT_EQ(blocked.exit_code, 1);
  EXPECT_TRUE(blocked.err.starts_with("error: worker stop: ")) << blocked.err;
}

TEST_F(HomeCommands, WorkerExecGroupBecomesTheProgramAsGroupLeader) {
  auto r = run({"worker-exec-group", "--", "sh", "-c",
                "echo $$ $(cut -d' ' -f5 /proc/$$/stat) $ORRERY_WORKER_ENGINE; exit 7"});
  EXPECT_EQ(r.exit_code, 7) << r.err;
  std::istringstream words(r.out);
  std::string pid;
  std::string group;
  std::string engine;
  words >> pid >> group >> engine;
  EXPECT_EQ(pid, group);
  EXPECT_EQ(engine, "native");

  auto job = run({"worker-exec-group", "--job", "j", "true"});
  EXPECT_EQ(job.exit_code, 1);
  EXPECT_EQ(job.err, "error: worker-exec-group: --job is Windows-only\n");
  auto missing = run({"worker-exec-group", "no-such-program-here"});
  EXPECT_EQ(missing.exit_code, 127);
  EXPECT_EQ(missing.err,
            "worker-exec-group: exec no-such-program-here: No such file or directory\n");
}

// Modes and commands whose owning part of the program is not in this build refuse with one
// line, exit 1 and do nothing.
TEST_F(HomeCommands, UnbuiltModesRefuseWithOneLine) {
  const std::vector<std::vector<std::string>> cases = {
      {"--home", home(), "mcp"},
      {"--home", home(), "hand-mcp", "--run", "r"},
      {"--home", home(), "worker", "run"},
      {"worker-hand-mcp", "--workspace", "/w", "--capabilities", "read"},
      {"server-entrypoint", "gateway"},
      {"server", "status"},
      {"resources", "--usage"},
      {"resources", "--device"},
      {"worker-vuzed-avov-relay-mcp", "--context-file", "x"},
      {"devazuziv", "status"},
      {"cli"},
      {"cli", "dag", "ls"},
      {"cli", "gateway"},
      {"cli", "direct-sessions"},
      {"cli", "hand", "keeper"},
      {"cli", "hand", "grants"},
      {"cli", "hand", "update"},
      {"cli", "packs", "update"},
      {"chrome-extension://abcdefghijklmnop/"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    auto r = run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("not available in this build"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_FALSE(fs::exists(temp_.path("home/var")));
}

// The gateway mode is built: without a signed-in Worker home, or on an address that is not
// loopback, it refuses with one line and exit 1 before it listens.
TEST_F(HomeCommands, GatewayRefusesBeforeListening) {
  const std::string worker_home = temp_.path("worker").string();
  auto unsigned_in = run({"gateway", "--worker-home", worker_home});
  EXPECT_EQ(unsigned_in.exit_code, 1);
  EXPECT_EQ(unsigned_in.out, "");
  EXPECT_EQ(unsigned_in.err, "error: " + worker_home + "/config.json: No such file or directory\n");
  auto public_address = run({"gateway", "--listen", "0.0.0.0:9209"});
  EXPECT_EQ(public_address.exit_code, 1);
  EXPECT_EQ(public_address.err, "error: --listen 0.0.0.0:9209 must be a loopback address\n");
}

TEST_F(HomeCommands, DirectViewSwitchAndPreviewTargets) {
  const std::string switch_path = temp_.home().string() + "/.orrery/direct-view.json";
  auto status = run({"direct-view"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(status.out,
            fmt::format("{{\"remoteDirectView\":\"on\",\"switch\":\"{}\"}}\n", switch_path));
  auto off = run({"direct-view", "off"});
  EXPECT_EQ(off.exit_code, 0) << off.err;
  EXPECT_NE(off.out.find("\"remoteDirectView\":\"off\""), std::string::npos);
  const json saved = json::parse(read_file(switch_path));
  EXPECT_EQ(saved.at("setBy"), "owner-cli");
  EXPECT_EQ(saved.at("schema"), "orrery.direct-view-switch.v1");
  EXPECT_NE(run({"direct-view", "status"}).out.find("\"off\""), std::string::npos);

  const fs::path folder = temp_.path("site");
  fs::create_directories(folder);
  for (const std::string target : {"0", "65536", "-1", "+", "", "8080x", " 80"}) {
    SCOPED_TRACE(target);
    auto refused = run({"direct-preview", folder.string(), target});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.err, "error: the target is a port (1–65535) or `off`\n");
  }
  auto announced = run({"direct-preview", folder.string(), "+8080"});
  EXPECT_EQ(announced.exit_code, 0) << announced.err;
  EXPECT_EQ(announced.out,
            fmt::format("{{\"folder\":\"{}\",\"previewPort\":8080}}\n", folder.string()));
  EXPECT_NE(run({"direct-preview", folder.string()}).out.find(":8080}"), std::string::npos);
  auto withdrawn = run({"direct-preview", folder.string(), "off"});
  EXPECT_NE(withdrawn.out.find("\"previewPort\":null"), std::string::npos);

  auto not_folder = run({"direct-preview", temp_.path("nope").string(), "off"});
  EXPECT_EQ(not_folder.exit_code, 2);
  EXPECT_EQ(not_folder.err,
            fmt::format("error: {} is not a folder\n", temp_.path("nope").string()));

  orrery_testing::ProgramOptions bare;
  bare.args = {"direct-view"};
  bare.env = std::vector<std::string>{"PATH=/usr/bin:/bin"};
  auto nowhere = orrery_testing::run_client(bare);
  EXPECT_EQ(nowhere.exit_code, 2);
  EXPECT_EQ(nowhere.err,
            "error: no state directory (ORRERY_LOCAL_SHARE_STATE_DIR or a home directory)\n");
}

TEST_F(HomeCommands, ResourcesRefuseABadTaskWorkspaceFirst) {
  const auto file = temp_.write_file("file", "x");
  for (const auto& args :
       {std::vector<std::string>{"resources", "--usage", "--task-workspace", file.string()},
        std::vector<std::string>{"resources", "--device", "--probe", "--task-workspace",
                                 "relative"}}) {
    auto r = run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "error: workspace: the Task Workspace must be an existing absolute "
              "directory\n");
  }
}

TEST_F(HomeCommands, ExtensionPolicyWords) {
  auto empty = run({"cli", "hand", "extension-policy"});
  EXPECT_EQ(empty.exit_code, 0);
  EXPECT_EQ(empty.out,
            "{\"supported\":false,\"places\":[],\"forced\":false,\"how\":\"\",\"error\":null}\n");
  auto no_file = run({"cli", "hand", "extension-policy", "--apply", "--mobileconfig"});
  EXPECT_EQ(no_file.exit_code, 2);
  EXPECT_EQ(no_file.err, "--mobileconfig needs an output file\n");
  auto pppc = run({"cli", "hand", "extension-policy", "--pppc", "--mobileconfig",
                   temp_.path("p.mobileconfig").string()});
  EXPECT_EQ(pppc.exit_code, 1);
  EXPECT_EQ(pppc.err, fmt::format("--pppc: no designated requirement for {}/.orrery/hand-keeper/"
                                  "orrery-client (codesign -dr -)\n",
                                  temp_.home().string()));
  EXPECT_FALSE(fs::exists(temp_.path("p.mobileconfig")));
}

}  // namespace
}  // namespace orrery_client::cli
