#include "ai_provider_adapters/codex/session/codex_session.hpp"

#include <signal.h>

#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/codex/rpc.hpp"
#include "ai_provider_adapters/codex/session/app_server_plan.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_agent.hpp"
#include "testing/program_path.hpp"
#include "testing/scoped_env.hpp"

namespace ai_provider_adapters::codex::session {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;

CodexSessionOptions fast_options() {
  CodexSessionOptions options;
  options.waits.codex_reply = 5s;
  options.waits.codex_mcp_list = 1s;
  options.waits.codex_interrupt_reply = 1s;
  options.waits.codex_tick = 20ms;
  options.waits.interrupt = 2s;
  return options;
}

// Fixture: the fake agent installed as "codex", speaking the app-server framing.
class CodexSessionTest : public ::testing::Test {
protected:
  CodexSession start(std::string_view methods_and_knobs,
                     std::vector<std::string> expected_mcp = {},
                     CodexSessionOptions options = fast_options()) {
    json scenario = json::parse(methods_and_knobs);
    scenario["framing"] = "app-server";
    const auto program = bin.install("codex", scenario.dump());
    auto session = CodexSession::spawn(io.get_executor(), {program.string(), "app-server"},
                                       bin.scratch(), {{"PATH", "/usr/bin:/bin"}}, expected_mcp,
                                       std::string(rpc::kDynamicToolRefusal), options);
    if (!session) {
      ADD_FAILURE() << session.error().display();
      std::abort();
    }
    return std::move(*session);
  }

  template <typename T>
  T run(asio::awaitable<T> work) {
    return orrery_testing::run_awaitable(io, std::move(work), 20s);
  }

  void run_void(asio::awaitable<void> work) {
    run([](asio::awaitable<void> inner) -> asio::awaitable<int> {
      co_await std::move(inner);
      co_return 0;
    }(std::move(work)));
  }

  std::vector<json> received() {
    std::vector<json> out;
    for (const auto& line : bin.received("codex")) {
      out.push_back(json::parse(line, nullptr, false));
    }
    return out;
  }

  std::vector<json> received_method(std::string_view method) {
    std::vector<json> out;
    for (auto& frame : received()) {
      if (frame.is_object() && frame.value("method", "") == method) {
        out.push_back(frame);
      }
    }
    return out;
  }

  asio::io_context io;
  orrery_testing::FakeAgentBin bin;
};

CodexError transport(std::string_view message) {
  return CodexError{CodexErrorCode::Transport, std::string(message)};
}

TEST_F(CodexSessionTest, HandshakeAndRequestsShareOneCounterFromOne) {
  CodexSession session = start("{}");
  auto init = run(session.initialize_with("orrery-brain", "Orrery Derod", "0.1.0"));
  ASSERT_TRUE(init) << init.error().display();
  EXPECT_EQ((*init)["userAgent"], "fake-codex/0.0.0");
  auto thread = run(session.request("thread/start", json::object()));
  ASSERT_TRUE(thread) << thread.error().display();
  auto listed = run(session.request_list_mcp("thr-1"));
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_TRUE(listed->empty());
  ASSERT_TRUE(run(session.request("ping", json::object())));

  const auto lines = bin.received("codex");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0],
            R"({"id":1,"method":"initialize","params":{"capabilities":{"experimentalApi":true},)"
            R"("clientInfo":{"name":"orrery-brain","title":"Orrery Derod","version":"0.1.0"}}})");
  EXPECT_EQ(lines[1], R"({"method":"initialized","params":{}})");
  EXPECT_EQ(lines[2], R"({"id":2,"method":"thread/start","params":{}})");
  EXPECT_EQ(lines[3], R"({"id":3,"method":"mcpServerStatus/list","params":{"threadId":"thr-1"}})");
  EXPECT_EQ(lines[4], R"({"id":4,"method":"ping","params":{}})");
}

TEST_F(CodexSessionTest, ResponsesRouteByIdAndErrorsWinOverResults) {
  CodexSession session = start(R"({"methods": {
    "null_error": [{"send": {"error": null, "id": "$id", "result": {"x": 1}}}],
    "error_object": [{"send": {"error": {"code": 1}, "id": "$id"}}],
    "error_text": [{"error": {"code": -1, "message": "boom"}}],
    "bare": [{"send": {"id": "$id"}}],
    "noise": [{"raw": "not json\n\n[1,2]\n{\"id\": \"5\", \"result\": {\"via\": \"text\"}}\n"},
              {"raw": "{\"id\": 5, \"result\": {\"via\": \"crlf\"}}\r\n"}]}})");
  struct Case {
    std::string_view method;
    std::expected<json, CodexError> outcome;
  };
  const Case cases[] = {
      {"null_error", std::unexpected(CodexError{CodexErrorCode::Protocol, "codex error"})},
      {"error_object", std::unexpected(CodexError{CodexErrorCode::Protocol, "codex error"})},
      {"error_text", std::unexpected(CodexError{CodexErrorCode::Protocol, "boom"})},
      {"bare", json::object()},
      {"noise", json{{"via", "crlf"}}},  // the text id "5" finds no waiter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(run(session.request(std::string(c.method), json::object())), c.outcome);
  }
}

TEST_F(CodexSessionTest, ReverseRequestsGetFixedAnswers) {
  CodexSession session = start(R"({"methods": {"poke": [
    {"request": {"id": 7, "method": "item/commandExecution/requestApproval", "params": {}}},
    {"request": {"id": "f", "method": "item/fileChange/requestApproval"}},
    {"request": {"id": 8, "method": "item/tool/requestUserInput", "params": {}}},
    {"request": {"id": 9, "method": 5}},
    {"request": {"id": 10, "method": "item/tool/call", "params": {"tool": "x"}}},
    {"reply": {}}]}})");
  ASSERT_TRUE(run(session.request("poke", json::object())));
  ASSERT_TRUE(run(session.request("ping", json::object())));  // the agent has read the answers
  std::vector<std::string> answers;
  for (const auto& line : bin.received("codex")) {
    if (line.find("\"method\"") == std::string::npos) {
      answers.push_back(line);
    }
  }
  const std::vector<std::string> expected{
      R"({"id":7,"result":{"decision":"decline"}})",
      R"({"id":"f","result":{"decision":"decline"}})",
      R"({"error":{"code":-32601,"message":"Method not found: item/tool/requestUserInput"},"id":8})",
      R"({"error":{"code":-32601,"message":"Method not found: "},"id":9})",
      R"({"id":10,"result":{"contentItems":[{"text":"Orrery CODEX-01 does not execute Codex )"
      R"(dynamic tools; use Dezi MCP tools only.","type":"inputText"}],"success":false}})",
  };
  EXPECT_EQ(answers, expected);
}

TEST_F(CodexSessionTest, McpReadinessFromNotificationsOrTheListing) {
  // Ready by notification for the thread the reader learned from "thread/started".
  CodexSession notified = start(R"({"methods": {"thread/start": [
    {"send": {"method": "mcpServer/startupStatus/updated",
              "params": {"name": "orrery-dezi", "status": "ready"}}},
    {"send": {"method": "thread/started", "params": {"thread": {"id": "thr-9"}}}},
    {"send": {"method": "mcpServer/startupStatus/updated",
              "params": {"name": "orrery-dezi", "status": "ready", "threadId": "thr-9"}}},
    {"reply": {"thread": {"id": "thr-9"}}}]}})",
                                {"orrery-dezi"});
  ASSERT_TRUE(run(notified.request("thread/start", json::object())));
  auto ready = run(notified.wait_mcp_ready(2s));
  EXPECT_TRUE(ready) << ready.error().display();
  EXPECT_EQ(notified.scope().thread_text(), "thr-9");
  EXPECT_TRUE(received_method("mcpServerStatus/list").empty());  // the notification sufficed

  // Ready by listing; "data" wins over "servers" even when it is no list.
  struct Case {
    std::string_view name;
    std::string_view listing;
    bool ready;
  };
  const Case cases[] = {
      {"connected", R"({"data": [{"name": "orrery-dezi", "runtimeStatus": "connected"}]})", true},
      {"servers", R"({"servers": [{"name": "orrery_dezi", "runtimeStatus": "ready"}]})", true},
      {"starting", R"({"data": [{"name": "orrery-dezi", "runtimeStatus": "starting"}]})", false},
      {"data not a list",
       R"({"data": {}, "servers": [{"name": "orrery-dezi", "runtimeStatus": "ready"}]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string scenario = R"({"methods": {"thread/start": [
      {"send": {"method": "thread/started", "params": {"threadId": "thr-2"}}},
      {"send": {"method": "mcpServer/startupStatus/updated",
                "params": {"name": "orrery-dezi", "status": "starting"}}},
      {"reply": {}}], "mcpServerStatus/list": [{"reply": )" +
                                 std::string(c.listing) + "}]}}";
    CodexSession session = start(scenario, {"orrery-dezi"});
    ASSERT_TRUE(run(session.request("thread/start", json::object())));
    auto waited = run(session.wait_mcp_ready(300ms));
    if (c.ready) {
      EXPECT_TRUE(waited) << waited.error().display();
    } else {
      ASSERT_FALSE(waited);
      EXPECT_EQ(waited.error(),
                (CodexError{CodexErrorCode::Mcp,
                            "MCP servers not ready before timeout; status={\"orrery-dezi\": "
                            "\"starting\"}\n expected=[\"orrery_dezi\"]"}));
    }
  }

  // Without a thread even an empty expectation cannot be met.
  CodexSession unbound = start("{}");
  auto never = run(unbound.wait_mcp_ready(100ms));
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), (CodexError{CodexErrorCode::Mcp,
                                       "MCP servers not ready before timeout; status={}\n "
                                       "expected=[]"}));
}

TEST_F(CodexSessionTest, AgentExitFailsPendingRequestsAtOnce) {
  CodexSessionOptions patient = fast_options();
  patient.waits.codex_reply = 30s;
  CodexSession session = start(R"({"methods": {
    "die": [{"raw": "{\"id\": 1, \"result\": {}}"}, {"sleep_ms": 50}, {"exit": 0}]}})",
                               {"x"}, patient);
  session.scope().set_thread_text("thr-1");
  const auto started = std::chrono::steady_clock::now();
  // The unterminated last line is never processed.
  EXPECT_EQ(run(session.request("die", json::object())),
            std::unexpected(transport("codex stdout closed")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(session.exited());
  EXPECT_EQ(run(session.request("again", json::object())),
            std::unexpected(transport("codex app-server process already exited")));
  EXPECT_EQ(run(session.wait_mcp_ready(10s)),
            std::unexpected(transport("codex process exited while waiting for MCP ready")));
}

TEST_F(CodexSessionTest, AgentExitWhileAHelperHoldsItsOutputStillFailsAtOnce) {
  CodexSessionOptions patient = fast_options();
  patient.waits.codex_reply = 30s;
  CodexSession session = start(
      R"({"grandchild_holds_stdout": true, "methods": {"die": [{"sleep_ms": 50}, {"exit": 3}]}})",
      {}, patient);
  ASSERT_TRUE(run(session.request("ping", json::object())));
  const int grandchild = bin.record("codex")[1]["grandchild"].get<int>();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run(session.request("die", json::object())),
            std::unexpected(transport("codex stdout closed")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(orrery_testing::process_gone(grandchild, 2s));
}

TEST_F(CodexSessionTest, UnansweredRequestsTimeOut) {
  CodexSessionOptions short_wait = fast_options();
  short_wait.waits.codex_reply = 200ms;
  CodexSession session = start(R"({"methods": {"silent": []}})", {}, short_wait);
  EXPECT_EQ(run(session.request("silent", json::object())),
            std::unexpected(transport("silent response timed out")));
  ASSERT_TRUE(run(session.request("ping", json::object())));
}

TEST_F(CodexSessionTest, ShutdownTakesTheWholeGroup) {
  CodexSession session = start(R"({"grandchild_holds_stdout": true, "ignore_sigterm": true})");
  ASSERT_TRUE(run(session.request("ping", json::object())));
  const auto record = bin.record("codex");
  ASSERT_GE(record.size(), 2u);
  const int pid = record[0]["pid"].get<int>();
  const int grandchild = record[1]["grandchild"].get<int>();
  EXPECT_EQ(record[0]["pgid"].get<int>(), pid);
  EXPECT_EQ(session.pid(), static_cast<std::uint32_t>(pid));

  run_void(session.shutdown());
  EXPECT_FALSE(session.pid());
  EXPECT_TRUE(orrery_testing::process_gone(pid, 2s));
  EXPECT_TRUE(orrery_testing::process_gone(grandchild, 2s));
  EXPECT_EQ(run(session.request("ping", json::object())),
            std::unexpected(transport("codex app-server process already exited")));
  EXPECT_EQ(run(session.notify("x", json::object())),
            std::unexpected(transport("codex stdin closed before notify x")));

  // Dropping a session does the same.
  std::optional<CodexSession> dropped(start(R"({"grandchild_holds_stdout": true})"));
  ASSERT_TRUE(run(dropped->request("ping", json::object())));
  const int second = bin.record("codex")[1]["grandchild"].get<int>();
  dropped.reset();
  EXPECT_TRUE(orrery_testing::process_gone(second, 2s));
}

TEST_F(CodexSessionTest, TerminateEscalatesWhenSigtermIsIgnored) {
  CodexSession session =
      start(R"({"grandchild_holds_stdout": true, "ignore_sigterm": true, "exit_at_eof": false})");
  ASSERT_TRUE(run(session.request("ping", json::object())));
  const auto record = bin.record("codex");
  const int pid = record[0]["pid"].get<int>();
  const int grandchild = record[1]["grandchild"].get<int>();
  const auto started = std::chrono::steady_clock::now();
  run_void(session.terminate(300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_TRUE(orrery_testing::process_gone(pid, 2s));
  EXPECT_TRUE(orrery_testing::process_gone(grandchild, 2s));
  EXPECT_FALSE(session.pid());
  EXPECT_TRUE(session.exited());
  EXPECT_FALSE(session.signal_group(SIGTERM));  // reaped: nothing is signalled
}

TEST_F(CodexSessionTest, StartFailuresAreSpawnErrors) {
  auto empty = CodexSession::spawn(io.get_executor(), {}, std::nullopt, {}, {}, "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "codex_spawn: empty argv for codex app-server");
  auto missing = CodexSession::spawn(io.get_executor(), {"codex"}, std::nullopt,
                                     {{"PATH", bin.dir().string()}}, {}, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (CodexError{CodexErrorCode::Spawn,
                                         "spawn codex app-server: No such file or directory"}));
}

TEST_F(CodexSessionTest, PlannedStartReachesTheAgentWithoutApiKeys) {
  orrery_testing::ScopedEnv env;
  env.set("OPENAI_API_KEY", "sk-openai");
  env.set("CODEX_API_KEY", "ck");
  env.set("XAI_API_KEY", "xai");
  env.set("CODEX_HOME", "/codex-home");
  env.set("PATH", "/usr/bin:/bin");
  bin.install("codex", R"({"framing": "app-server"})");
  const auto program = bin.dir() / "codex";
  CodexSessionOptions options = fast_options();
  options.exec_group_self = orrery_testing::orrery_client_path();
  AppServerLaunchOptions launch;
  launch.overrides = standard_overrides();
  auto session = CodexSession::spawn(
      io.get_executor(),
      build_app_server_argv(program, {{"orrery-dezi", "/bin/dezi", {"mcp"}, {}}}, launch),
      bin.scratch(), build_app_server_env(program), {"orrery-dezi"},
      std::string(rpc::kDynamicToolRefusal), options);
  ASSERT_TRUE(session) << session.error().display();
  ASSERT_TRUE(run(session->request("ping", json::object())));
  const json first = bin.record("codex").at(0);
  EXPECT_EQ(first["argv"][1], "app-server");
  EXPECT_EQ(first["argv"].size(), 16u);
  EXPECT_EQ(first["pid"].get<std::uint32_t>(), session->pid());
  EXPECT_EQ(first["pgid"], first["pid"]);
  const json seen = first["env"];
  EXPECT_EQ(seen["PATH"], bin.dir().string() + ":/usr/bin:/bin");
  EXPECT_EQ(seen["CODEX_HOME"], "/codex-home");
  for (std::string_view key : {"OPENAI_API_KEY", "CODEX_API_KEY", "XAI_API_KEY"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(seen.contains(key));
  }
  run_void(session->shutdown());
}

}  // namespace
}  // namespace ai_provider_adapters::codex::session
