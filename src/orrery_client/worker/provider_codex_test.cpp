// The Codex app-server session lane over the fake agent in its app-server framing, started
// through this program's process-group mode.

#include <algorithm>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orrery_client/worker/provider_run.hpp"
#include "orrery_client/worker/run_dir.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_agent.hpp"
#include "testing/program_path.hpp"
#include "testing/scoped_env.hpp"

namespace orrery_client::worker {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;

// A notification line as the app-server writes it.
json note(std::string_view method, json params) {
  return {{"send", {{"method", method}, {"params", std::move(params)}}}};
}

json delta(std::string_view text) {
  return note("item/agentMessage/delta",
              {{"delta", text}, {"itemId", "m"}, {"threadId", "thr-1"}, {"turnId", "turn-1"}});
}

json turn_completed(std::string_view status) {
  return note("turn/completed",
              {{"threadId", "thr-1"}, {"turn", {{"id", "turn-1"}, {"status", status}}}});
}

// "thread/start" answered, then the Dezi server reported ready on that thread a little later.
json thread_then_ready() {
  return json::array({{{"reply", {{"thread", {{"id", "thr-1"}}}}}},
                      {{"sleep_ms", 50}},
                      note("mcpServer/startupStatus/updated",
                           {{"name", "orrery-hand"}, {"status", "ready"}, {"threadId", "thr-1"}})});
}

json turn_reply() {
  return {{"reply", {{"turn", {{"id", "turn-1"}, {"status", "inProgress"}}}}}};
}

class CodexSessionLaneTest : public ::testing::Test {
protected:
  CodexSessionLaneTest() {
    env.set("OPENAI_API_KEY", "sk-openai-secret");
    env.set("CODEX_API_KEY", "codex-secret");
  }

  ProviderRunInputs codex(json methods, json knobs = json::object()) {
    json scenario = std::move(knobs);
    scenario["framing"] = "app-server";
    scenario["methods"] = std::move(methods);
    ProviderRunInputs in;
    in.worker_home = bin.scratch() / "home";
    in.instruction_id = "ins/7";
    in.provider.family = provider::ProviderFamily::Codex;
    in.provider.executable = bin.install("codex", scenario.dump()).string();
    in.provider.model = "gpt-x";
    in.provider.effort = " high ";
    in.model = "gpt-x";
    in.prompt = "say hello";
    in.activity = std::make_shared<activity::SharedActivityLog>();
    in.process = std::make_shared<ProcessRecord>();
    in.cancel = std::make_shared<std::atomic<bool>>(false);
    in.receipt = std::make_shared<ReceiptSlot>();
    in.settings.self = orrery_testing::orrery_client_path();
    in.settings.waits.codex_reply = 5s;
    in.settings.waits.codex_interrupt_reply = 1s;
    in.settings.waits.codex_tick = 20ms;
    in.settings.waits.mcp_ready = 5s;
    in.settings.waits.interrupt = 2s;
    in.settings.waits.lane_tick = 20ms;
    in.settings.waits.escalation = 1500ms;
    in.settings.launch_watch_tick = 10ms;
    return in;
  }

  std::expected<TurnOutcome, std::string> run(
      ProviderRunInputs in, std::optional<std::chrono::milliseconds> cancel_after = {}) {
    asio::steady_timer timer(io);
    if (cancel_after) {
      timer.expires_after(*cancel_after);
      timer.async_wait([flag = in.cancel](boost::system::error_code) { flag->store(true); });
    }
    return orrery_testing::run_awaitable(io, run_provider(std::move(in)), 30s);
  }

  std::vector<json> received(std::string_view method) {
    std::vector<json> out;
    for (const auto& line : bin.received("codex")) {
      json frame = json::parse(line, nullptr, false);
      if (frame.is_object() && frame.value("method", "") == method) {
        out.push_back(frame);
      }
    }
    return out;
  }

  // The app-server and every helper it recorded are gone.
  void expect_group_gone() {
    const auto record = bin.record("codex");
    ASSERT_FALSE(record.empty());
    for (const json& entry : record) {
      for (const char* key : {"pid", "grandchild"}) {
        if (entry.contains(key)) {
          EXPECT_TRUE(orrery_testing::process_gone(entry[key].get<int>(), 2s)) << key;
        }
      }
    }
  }

  orrery_testing::ScopedEnv env;
  asio::io_context io;
  orrery_testing::FakeAgentBin bin;
};

TEST_F(CodexSessionLaneTest, ATurnFromLaunchToStopLeavesNoProcess) {
  ProviderRunInputs in = codex(
      {{"thread/start", thread_then_ready()},
       {"turn/start", json::array({turn_reply(), delta("Hello "), {{"sleep_ms", 20}},
                                   delta("world  "), turn_completed("completed")})}},
      {{"grandchild_holds_stdout", true}});
  auto log = in.activity;
  auto process = in.process;
  const auto dir = run_dir(in.worker_home, in.instruction_id);
  auto result = run(std::move(in));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->answer, "Hello world");
  EXPECT_EQ(result->model, std::nullopt);
  EXPECT_EQ(log->log.pending_text(), "Hello world  ");

  const json start = bin.record("codex").at(0);
  const int pid = start.at("pid").get<int>();
  EXPECT_EQ(start.at("pgid").get<int>(), pid);  // the leader of its own group
  {
    std::lock_guard lock(process->mutex);
    EXPECT_EQ(process->pid, static_cast<std::uint32_t>(pid));
  }
  expect_group_gone();

  // The command line carries the Dezi server as the one required MCP server.
  const auto argv = start.at("argv").get<std::vector<std::string>>();
  ASSERT_GE(argv.size(), 2u);
  EXPECT_EQ(argv[1], "app-server");
  const std::string command =
      "mcp_servers.orrery_hand.command=\"" + orrery_testing::orrery_client_path() + "\"";
  EXPECT_NE(std::find(argv.begin(), argv.end(), command), argv.end());
  EXPECT_NE(std::find(argv.begin(), argv.end(), "features.shell_tool=false"), argv.end());
  // The app-server signs in on its own; no API key of the Worker reaches it.
  EXPECT_FALSE(start.at("env").contains("OPENAI_API_KEY"));
  EXPECT_FALSE(start.at("env").contains("CODEX_API_KEY"));

  const auto init = received("initialize");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0]["params"],
            json::parse(R"({"capabilities":{"experimentalApi":true},"clientInfo":)"
                        R"({"name":"orrery-brain","title":"Orrery Derod","version":"0.1.0"}})"));
  EXPECT_EQ(received("initialized").size(), 1u);
  const auto thread = received("thread/start");
  ASSERT_EQ(thread.size(), 1u);
  EXPECT_EQ(thread[0]["params"]["model"], "gpt-x");
  EXPECT_EQ(thread[0]["params"]["cwd"], dir.string());
  EXPECT_EQ(thread[0]["params"]["approvalPolicy"], "on-request");
  EXPECT_EQ(thread[0]["params"]["sandbox"], "read-only");
  EXPECT_FALSE(thread[0]["params"].contains("modelProvider"));
  EXPECT_EQ(thread[0]["params"]["developerInstructions"].get<std::string>().size(), 484u);
  const auto turn = received("turn/start");
  ASSERT_EQ(turn.size(), 1u);
  EXPECT_EQ(turn[0]["params"]["threadId"], "thr-1");
  EXPECT_EQ(turn[0]["params"]["effort"], "high");
  EXPECT_EQ(turn[0]["params"]["input"][0]["text"], "say hello");
}

TEST_F(CodexSessionLaneTest, ACancelledTurnSendsOneInterruptAndStopsTheGroup) {
  ProviderRunInputs in = codex(
      {{"thread/start", thread_then_ready()},
       {"turn/start", json::array({turn_reply(), delta("partial")})},
       {"turn/interrupt", json::array({{{"reply", json::object()}}, turn_completed("interrupted")})}},
      {{"grandchild_holds_stdout", true}});
  auto log = in.activity;
  auto result = run(std::move(in), 400ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "instruction cancelled: codex turn ended interrupted: ");
  EXPECT_EQ(received("turn/interrupt").size(), 1u);
  EXPECT_EQ(log->log.pending_text(), "partial");
  expect_group_gone();
}

TEST_F(CodexSessionLaneTest, AnAppServerDeafToTheCancelIsKilledAfterTheGrace) {
  ProviderRunInputs in = codex({{"thread/start", thread_then_ready()},
                                {"turn/start", json::array({turn_reply(), delta("busy")})}},
                               {{"ignore_sigterm", true}});
  const auto started = std::chrono::steady_clock::now();
  auto result = run(std::move(in), 300ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "instruction cancelled; the provider did not stop on request and was terminated");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  expect_group_gone();
}

TEST_F(CodexSessionLaneTest, LaunchFailuresStopTheAppServer) {
  struct Case {
    std::string_view name;
    json thread_start;
    std::string_view error;
  };
  const Case cases[] = {
      {"no thread id",
       json::array({{{"reply", {{"thread", {{"id", 7}}}}}}}),
       R"(provider launch failed: codex_protocol: thread/start missing thread.id: {"thread":{"id":7}})"},
      {"the Dezi server never ready",
       json::array({{{"reply", {{"thread", {{"id", "thr-1"}}}}}}}),
       "provider launch failed: codex_mcp: MCP servers not ready before timeout; status={}\n "
       "expected=[\"orrery_hand\"]"},
      {"the app-server exits during the wait",
       json::array({{{"reply", {{"thread", {{"id", "thr-1"}}}}}}, {{"sleep_ms", 30}}, {{"exit", 1}}}),
       "provider launch failed: codex_transport: codex process exited while waiting for MCP ready"},
      {"refused thread",
       json::array({{{"error", {{"code", -32000}, {"message", "no such model"}}}}}),
       "provider launch failed: codex_protocol: no such model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderRunInputs in = codex({{"thread/start", c.thread_start}});
    in.settings.waits.mcp_ready = 400ms;
    auto result = run(std::move(in));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_TRUE(received("turn/start").empty());
    expect_group_gone();
  }
}

TEST_F(CodexSessionLaneTest, TheStatusListAloneCanShowTheDeziServerReady) {
  ProviderRunInputs in = codex(
      {{"thread/start", json::array({{{"reply", {{"thread", {{"id", "thr-1"}}}}}}})},
       {"mcpServerStatus/list",
        json::array({{{"reply",
                       {{"data", json::array({{{"name", "orrery-hand"},
                                               {"runtimeStatus", "connected"}}})}}}}})},
       {"turn/start", json::array({turn_reply(), delta("ok"), turn_completed("completed")})}});
  auto result = run(std::move(in));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->answer, "ok");
  const auto listed = received("mcpServerStatus/list");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["params"], json({{"threadId", "thr-1"}}));
  expect_group_gone();
}

}  // namespace
}  // namespace orrery_client::worker
