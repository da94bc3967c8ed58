#include "orrery_client/cli/grammar.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "orrery_client/cli/ai.hpp"
#include "orrery_client/cli/config.hpp"
#include "orrery_client/cli/dispatcher_commands.hpp"
#include "orrery_client/cli/fs.hpp"
#include "orrery_client/cli/gateway.hpp"
#include "orrery_client/cli/hand.hpp"
#include "orrery_client/cli/orrery.hpp"
#include "orrery_client/cli/run_commands.hpp"
#include "orrery_client/cli/server.hpp"
#include "orrery_client/cli/service_queries.hpp"
#include "orrery_client/cli/worker.hpp"

namespace orrery_client::cli {
namespace {

std::expected<Cli, ParseExit> parse(std::vector<std::string> words) {
  words.insert(words.begin(), "orrery-client");
  return parse_command_line(words);
}

// The parsed command, by value (the parse result is a temporary).
template <typename T>
T command_of(const std::expected<Cli, ParseExit>& r) {
  if (!r.has_value()) {
    ADD_FAILURE() << r.error().err;
    return T{};
  }
  const T* record = r->command.template get_if<T>();
  if (record == nullptr) {
    ADD_FAILURE() << "another command was parsed";
    return T{};
  }
  return *record;
}

// Usage errors and help outcomes: what is printed where, and the exit status.
TEST(Grammar, RefusalsAndHelpEndWithTheirStatus) {
  struct Case {
    std::string_view name;
    std::vector<std::string> words;
    int code;
    std::string_view err_contains;
    std::string_view out_contains;
  };
  const Case cases[] = {
      {"no arguments shows help", {}, 2, "Usage: orrery-client", ""},
      {"home without command shows help", {"--home", "h"}, 2, "Subcommands:", ""},
      {"unknown command", {"bogus"}, 2, "error: ", ""},
      {"init needs a workspace", {"init"}, 2, "--workspace", ""},
      {"device and usage conflict", {"resources", "--device", "--usage"}, 2, "error: ", ""},
      {"workspace and device conflict", {"resources", "--workspace", "w", "--device"}, 2, "", ""},
      {"workspace and usage conflict", {"resources", "--workspace", "w", "--usage"}, 2, "", ""},
      {"task workspace needs a scope", {"resources", "--task-workspace", "/t"}, 2, "", ""},
      {"probe needs device", {"resources", "--probe"}, 2, "--device", ""},
      {"exec needs argv", {"exec"}, 2, "ARGV", ""},
      {"exec detach alone", {"exec", "--detach"}, 2, "ARGV", ""},
      {"exec cwd twice", {"exec", "--cwd", "a", "--cwd=b", "ls"}, 2, "--cwd", ""},
      {"direct-view word", {"direct-view", "maybe"}, 2, "on,off,status", ""},
      {"fs alone shows its help", {"fs"}, 2, "Usage: orrery-client fs", ""},
      {"ai alone", {"ai"}, 2, "Usage: orrery-client ai", ""},
      {"worker alone", {"worker"}, 2, "Usage: orrery-client worker", ""},
      {"orrery alone", {"orrery"}, 2, "Usage: orrery-client orrery", ""},
      {"orrery lease alone", {"orrery", "lease"}, 2, "Usage: orrery-client orrery lease", ""},
      {"server alone", {"server"}, 2, "Usage: orrery-client server", ""},
      {"server install port range",
       {"server", "install", "--cloud", "c", "--runtime-user", "u", "--pack", "p", "--gateway-port",
        "70000"},
       2,
       "--gateway-port",
       ""},
      {"server install needs pack",
       {"server", "install", "--cloud", "c", "--runtime-user", "u"},
       2,
       "--pack",
       ""},
      {"relay word after home", {"--home", "h", "worker-vuzed-avov-relay-mcp"}, 2, "error: ", ""},
      {"repeated option", {"lsp", "--workspace", "a", "--workspace", "b"}, 2, "--workspace", ""},
      {"ai run needs prompt", {"ai", "run", "--connection", "c"}, 2, "--prompt", ""},
      {"orrery configure needs token ref",
       {"orrery", "configure", "--base-url", "b", "--tenant-id", "t", "--device-name", "d"},
       2,
       "--token-ref",
       ""},
      {"local-only switch with upstream",
       {"gateway", "--keep-awake-loop", "--upstream", "u"},
       2,
       "",
       ""},
      {"upstream then local-only switch",
       {"gateway", "--upstream", "u", "--native-local-reads"},
       2,
       "",
       ""},
      {"http guards need upstream", {"gateway", "--native-http-guards"}, 2, "--upstream", ""},
      {"native tray intents need the loop", {"gateway", "--native-tray-intents"}, 2, "", ""},
      {"native tray intents exclude pairing",
       {"gateway", "--tray-intents-loop", "--vuzed-avov-pairing", "--native-tray-intents"},
       2,
       "",
       ""},
      {"loops exclude needs native loops",
       {"gateway", "--gateway-loops-exclude", "auto-connect"},
       2,
       "--native-gateway-loops",
       ""},
      {"switch twice", {"gateway", "--catalog-sync", "--catalog-sync"}, 2, "--catalog-sync", ""},
      {"help", {"--help"}, 0, "", "Usage: orrery-client"},
      {"version", {"--version"}, 0, "", "orrery-client 0.1.0\n"},
      {"exec help", {"exec", "--help"}, 0, "", "Usage: orrery-client exec"},
      {"help subcommand of a group", {"fs", "help", "write"}, 0, "", "orrery-client fs write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse(c.words);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_NE(r.error().err.find(c.err_contains), std::string::npos) << r.error().err;
    EXPECT_NE(r.error().out.find(c.out_contains), std::string::npos) << r.error().out;
    if (c.code == 2) {
      EXPECT_TRUE(r.error().out.empty());
    }
  }
}

TEST(Grammar, RootHelpListsTheTwentyFourPublicCommandsInOrder) {
  auto r = parse({"--help"});
  ASSERT_FALSE(r.has_value());
  std::istringstream lines(r.error().out.substr(r.error().out.find("Subcommands:")));
  std::string line;
  std::vector<std::string> names;
  std::getline(lines, line);
  while (std::getline(lines, line) && !line.empty()) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    names.push_back(name);
  }
  const std::vector<std::string> expected = {
      "init",       "serve",  "start",       "stop",
      "status",     "lsp",    "resources",   "dag-projection",
      "dag-bundle", "config", "pause",       "resume",
      "executions", "fs",     "exec",        "wait",
      "cancel",     "ai",     "mcp",         "worker",
      "orrery",     "server", "direct-view", "direct-preview"};
  EXPECT_EQ(names, expected);
}

TEST(Grammar, GlobalHomeBeforeOrAfterTheCommand) {
  for (const auto& words : {std::vector<std::string>{"--home", "/h", "status"},
                            std::vector<std::string>{"status", "--home", "/h"},
                            std::vector<std::string>{"status", "--home=/h"}}) {
    auto r = parse(words);
    ASSERT_TRUE(r.has_value()) << r.error().err;
    EXPECT_EQ(r->home, Path("/h"));
    EXPECT_NE(r->command.get_if<Status>(), nullptr);
  }
}

TEST(Grammar, RecordsTakeValuesAndDefaults) {
  const auto init = command_of<Init>(parse({"init", "--workspace", "/w"}));
  EXPECT_EQ(init.workspace, Path("/w"));
  EXPECT_EQ(init.listen, "127.0.0.1:0");

  const auto res = command_of<Resources>(parse({"resources"}));
  EXPECT_FALSE(res.device || res.usage || res.probe || res.workspace || res.task_workspace);
  const auto probe =
      command_of<Resources>(parse({"resources", "--device", "--probe", "--task-workspace", "/t"}));
  EXPECT_TRUE(probe.device && probe.probe);
  EXPECT_EQ(probe.task_workspace, Path("/t"));

  const auto bundle = command_of<DagBundle>(parse({"dag-bundle", "b.json", "--plan", "p.json"}));
  EXPECT_FALSE(bundle.run);
  EXPECT_EQ(bundle.plan, Path("p.json"));

  EXPECT_EQ(command_of<DirectView>(parse({"direct-view"})).action, "status");
  // Values that spell a command name stay values.
  EXPECT_EQ(command_of<DirectView>(parse({"direct-view", "status"})).action, "status");
  EXPECT_EQ(std::get<FsRead>(command_of<Fs>(parse({"fs", "read", "stop"})).command).path, "stop");
  EXPECT_EQ(command_of<Wait>(parse({"wait", "serve"})).id, "serve");
  EXPECT_FALSE(command_of<DirectPreview>(parse({"direct-preview", "/f"})).target);
  EXPECT_EQ(command_of<DirectPreview>(parse({"direct-preview", "/f", "70000"})).target, "70000");

  const auto entry =
      command_of<ServerEntrypoint>(parse({"server-entrypoint", "--dry-run", "worker", "3"}));
  EXPECT_TRUE(entry.dry_run);
  EXPECT_EQ(entry.role, "worker");
  EXPECT_EQ(entry.instance, "3");

  EXPECT_FALSE(command_of<Config>(parse({"config"})).command);
  const auto set =
      command_of<Config>(parse({"config", "set", "--workspaces", "/a,/b", "--workspaces", "/c"}));
  ASSERT_TRUE(set.command);
  EXPECT_EQ(std::get<ConfigSet>(*set.command).workspaces, (std::vector<Path>{"/a", "/b", "/c"}));

  const auto install = command_of<Server>(
      parse({"server", "install", "--cloud", "c", "--runtime-user", "u", "--pack", "p"}));
  EXPECT_EQ(std::get<ServerInstall>(install.command).gateway_port, 9209);

  const auto configure =
      command_of<Orrery>(parse({"orrery", "configure", "--base-url", "b", "--tenant-id", "t",
                                "--token-ref", "env:T", "--device-name", "d"}));
  EXPECT_EQ(std::get<OrreryConfigure>(configure.command).wire, "orrery_0_100_66");

  const auto lease = command_of<Orrery>(
      parse({"orrery", "lease", "create", "--hand-device-id", "d", "--workspace-root", "/w",
             "--capabilities", "read,write", "--capabilities", "x"}));
  const auto create = std::get<OrreryLeaseCreate>(std::get<OrreryLease>(lease.command).command);
  EXPECT_EQ(create.capabilities, (std::vector<std::string>{"read", "write", "x"}));

  const auto run = command_of<Ai>(parse({"ai", "run", "--connection", "c", "--prompt", "p"}));
  EXPECT_FALSE(std::get<AiRun>(run.command).allow_commands);
  EXPECT_TRUE(std::holds_alternative<WorkerRun>(
      command_of<Worker>(parse({"worker", "run", "--once"})).command));
}

TEST(Grammar, RestOfLineArgumentsKeepOptionsAndDashes) {
  const auto exec = command_of<Exec>(parse({"exec", "--cwd", "/tmp", "ls", "-la", "--detach"}));
  EXPECT_EQ(exec.cwd, Path("/tmp"));
  EXPECT_FALSE(exec.detach);
  EXPECT_EQ(exec.argv, (std::vector<std::string>{"ls", "-la", "--detach"}));

  const auto dashed = command_of<Exec>(parse({"exec", "--detach", "--", "echo", "-n", "hi"}));
  EXPECT_TRUE(dashed.detach);
  EXPECT_EQ(dashed.argv, (std::vector<std::string>{"echo", "-n", "hi"}));

  auto homed = parse({"exec", "--home", "/h", "true", "--home", "x"});
  ASSERT_TRUE(homed.has_value());
  EXPECT_EQ(homed->home, Path("/h"));
  EXPECT_EQ(homed->command.get_if<Exec>()->argv, (std::vector<std::string>{"true", "--home", "x"}));

  EXPECT_EQ(command_of<Hand>(parse({"hand", "--help"})).argv, (std::vector<std::string>{"--help"}));
  EXPECT_TRUE(command_of<VuzedAvov>(parse({"vuzed-avov"})).argv.empty());

  const auto group = command_of<WorkerExecGroup>(parse({"worker-exec-group", "--", "sh", "-c"}));
  EXPECT_FALSE(group.job);
  EXPECT_EQ(group.argv, (std::vector<std::string>{"sh", "-c"}));
}

TEST(Grammar, GatewaySwitchesAndExclusions) {
  const auto none = command_of<Gateway>(parse({"gateway"}));
  EXPECT_FALSE(none.listen || none.upstream || none.worker_home || none.bundle_root);
  EXPECT_FALSE(none.catalog_sync || none.native_gateway_loops || none.brain_hand_pairing);
  EXPECT_TRUE(none.gateway_loops_exclude.empty());

  const auto front = command_of<Gateway>(
      parse({"gateway", "--upstream", "http://127.0.0.1:9219", "--presence-loop", "--catalog-sync",
             "--tray-intents-loop", "--native-gateway-loops", "--native-http-guards"}));
  EXPECT_TRUE(front.presence_loop && front.catalog_sync && front.tray_intents_loop &&
              front.native_gateway_loops && front.native_http_guards);

  const auto loops =
      command_of<Gateway>(parse({"gateway", "--gateway-loops-exclude", "a,b",
                                 "--native-gateway-loops", "--gateway-loops-exclude=c"}));
  EXPECT_EQ(loops.gateway_loops_exclude, (std::vector<std::string>{"a", "b", "c"}));

  const auto tray = command_of<Gateway>(
      parse({"gateway", "--tray-intents-loop", "--native-tray-intents", "--keep-awake-loop"}));
  EXPECT_TRUE(tray.native_tray_intents && tray.keep_awake_loop);
}

}  // namespace
}  // namespace orrery_client::cli
