#include "ai_provider_adapters/acp/session/grok_acp_session.hpp"

#include <unistd.h>

#include <chrono>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/gemini/launch.hpp"
#include "ai_provider_adapters/kimi/launch.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_agent.hpp"
#include "testing/program_path.hpp"
#include "testing/scoped_env.hpp"

namespace ai_provider_adapters::acp::session {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;

AcpSessionOptions fast_options() {
  AcpSessionOptions options;
  options.waits.reply_deadline = 2s;
  options.waits.cancel_watch_tick = 5ms;
  return options;
}

bool allow_all(const json&) {
  return false;
}

class AcpSessionTest : public ::testing::Test {
protected:
  GrokAcpSession start(std::string_view scenario,
                       AcpSessionOptions options = fast_options(),
                       EnvPlan env = {}) {
    const auto program = bin.install("grok", scenario);
    auto session =
        GrokAcpSession::spawn_stdio(io.get_executor(), {program.string(), "agent", "stdio"},
                                    bin.scratch(), allow_all, env, options);
    if (!session) {
      ADD_FAILURE() << session.error().message();
      std::abort();
    }
    return std::move(*session);
  }

  // Starts the agent, initializes it and opens session "sess-1" (or the scenario's id).
  GrokAcpSession start_bound(std::string_view scenario,
                             std::vector<AcpMcpServer> servers = {},
                             AcpSessionOptions options = fast_options()) {
    GrokAcpSession session = start(scenario, options);
    auto init = run(session.initialize());
    EXPECT_TRUE(init) << init.error().message();
    auto id = run(session.session_new(bin.scratch(), std::move(servers), std::nullopt));
    EXPECT_TRUE(id) << id.error().message();
    return session;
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

  // The frames the agent received, parsed.
  std::vector<json> received(std::string_view name = "grok") {
    std::vector<json> out;
    for (const auto& line : bin.received(name)) {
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

TEST_F(AcpSessionTest, RequestsCountFromOneAndRepliesRouteByNumberOrDecimalText) {
  AcpSessionOptions short_wait = fast_options();
  short_wait.waits.reply_deadline = 1s;
  GrokAcpSession session = start(R"({"methods": {
    "c": [{"send": {"id": 3.0, "jsonrpc": "2.0", "result": {}}}],
    "d": [{"raw": "not json\n\n   \n"},
          {"send": {"id": "4", "jsonrpc": "2.0", "result": {"via": "text"}}},
          {"send": {"id": 4, "jsonrpc": "2.0", "result": {"via": "second"}}},
          {"send": {"id": 99, "jsonrpc": "2.0", "result": {}}}]}})",
                                 short_wait);
  auto a = run(session.request("a", json::object()));
  ASSERT_TRUE(a) << a.error().message();
  auto id = run(session.begin_request("b", json::object()));
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, 2u);

  auto c = run(session.request("c", json::object()));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(),
            (AcpError{AcpErrorKind::Transport, "c: timed out waiting for ACP response"}));

  auto d = run(session.request("d", json::object()));
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(*d, json::parse(R"({"via":"text"})"));
  auto e = run(session.request("e", json{{"k", "v"}}));
  ASSERT_TRUE(e) << e.error().message();

  const auto frames = received();
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(bin.received("grok").front(), R"({"id":1,"jsonrpc":"2.0","method":"a","params":{}})");
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i]["id"], i + 1);
  }
}

TEST_F(AcpSessionTest, AgentExitFailsPendingRepliesAndTheMcpWaitAtOnce) {
  AcpSessionOptions patient = fast_options();
  patient.waits.reply_deadline = 15s;
  GrokAcpSession session = start_bound(R"({"methods": {
    "slow": [],
    "die": [{"sleep_ms": 50}, {"exit": 0}]}})",
                                       {{"hand", "orrery", {}, {}}}, patient);
  using namespace asio::experimental::awaitable_operators;
  const auto started = std::chrono::steady_clock::now();
  auto [slow, mcp, die] =
      run([](GrokAcpSession& s) -> asio::awaitable<std::tuple<std::expected<json, AcpError>,
                                                              std::expected<void, AcpError>,
                                                              std::expected<json, AcpError>>> {
        co_return co_await (s.request("slow", json::object()) && s.wait_mcp_ready(15s) &&
                            s.request("die", json::object()));
      }(session));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  const AcpError closed{AcpErrorKind::Transport, "Grok ACP stdout closed before response"};
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), closed);
  ASSERT_FALSE(die);
  EXPECT_EQ(die.error(), closed);
  ASSERT_FALSE(mcp);
  EXPECT_EQ(mcp.error(), (AcpError{AcpErrorKind::Transport, "ACP stdout closed before MCP ready"}));
  EXPECT_TRUE(session.stdout_closed());

  // A turn after the end of the output fails at once (its write, or the closed output) rather
  // than waiting for nobody.
  const auto before_turn = std::chrono::steady_clock::now();
  auto turn = run(session.prompt_streaming("p", nullptr, nullptr));
  ASSERT_FALSE(turn);
  EXPECT_EQ(turn.error().kind, AcpErrorKind::Transport) << turn.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - before_turn, 2s);
}

// The agent ends on its own while a helper it started still holds its output open: a waiting
// request and a running turn still fail at once, and the helper goes with the agent's group.
TEST_F(AcpSessionTest, AgentExitWhileAHelperHoldsItsOutputStillFailsAtOnce) {
  AcpSessionOptions patient = fast_options();
  patient.waits.reply_deadline = 30s;
  const AcpError closed{AcpErrorKind::Transport, "Grok ACP stdout closed before response"};
  {
    SCOPED_TRACE("request");
    GrokAcpSession session = start(
        R"({"grandchild_holds_stdout": true, "methods": {"die": [{"sleep_ms": 50}, {"exit": 3}]}})",
        patient);
    ASSERT_TRUE(run(session.initialize()));
    const int grandchild = bin.record("grok")[1]["grandchild"].get<int>();
    const auto started = std::chrono::steady_clock::now();
    auto died = run(session.request("die", json::object()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    ASSERT_FALSE(died);
    EXPECT_EQ(died.error(), closed);
    EXPECT_TRUE(orrery_testing::process_gone(grandchild, 2s));
  }
  {
    SCOPED_TRACE("turn");
    GrokAcpSession session = start_bound(
        R"({"grandchild_holds_stdout": true, "methods": {"session/prompt": [
          {"chunk": "A"}, {"sleep_ms": 50}, {"exit": 0}]}})",
        {}, patient);
    const int grandchild = bin.record("grok")[1]["grandchild"].get<int>();
    std::vector<std::string> chunks;
    const auto started = std::chrono::steady_clock::now();
    auto turn = run(session.prompt_streaming(
        "p", nullptr, [&](const std::string& text) { chunks.push_back(text); }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    ASSERT_FALSE(turn);
    EXPECT_EQ(turn.error(), closed);
    EXPECT_EQ(chunks, (std::vector<std::string>{"A"}));
    EXPECT_TRUE(orrery_testing::process_gone(grandchild, 2s));
  }
}

TEST_F(AcpSessionTest, InitializeChecksVersionAndReadsCapabilities) {
  struct Case {
    std::string_view name;
    std::string result;
    std::optional<AcpError> error;
    bool load = false;
    bool resume = false;
    std::vector<std::string> auth;
  };
  const Case cases[] = {
      {"version 2", R"({"protocolVersion": 2})",
       AcpError{AcpErrorKind::Protocol, "unexpected ACP protocolVersion 2"}},
      {"no version", R"({})", AcpError{AcpErrorKind::Protocol, "unexpected ACP protocolVersion 0"}},
      {"fractional version", R"({"protocolVersion": 1.5})",
       AcpError{AcpErrorKind::Protocol, "unexpected ACP protocolVersion 0"}},
      {"capabilities",
       R"({"protocolVersion": 1, "authMethods": [{"id": "cached_token"}, {"id": 3}],
         "agentCapabilities": {"loadSession": "true", "sessionCapabilities": {"resume": {}}}})",
       std::nullopt,
       false,
       true,
       {"cached_token"}},
      {"load session",
       R"({"protocolVersion": 1, "agentCapabilities": {"loadSession": true}})",
       std::nullopt,
       true,
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrokAcpSession session = start(R"({"methods": {"initialize": [{"reply": )" + c.result + "}]}}");
    auto init = run(session.initialize());
    if (c.error) {
      ASSERT_FALSE(init);
      EXPECT_EQ(init.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(init) << init.error().message();
    EXPECT_EQ(init->load_session, c.load);
    EXPECT_EQ(init->resume, c.resume);
    EXPECT_EQ(session.can_load_session(), c.load);
    EXPECT_EQ(init->auth_methods, c.auth);
  }
  GrokAcpSession session = start("{}");
  ASSERT_TRUE(run(session.initialize()));
  EXPECT_EQ(received().front()["params"],
            json::parse(R"({"clientCapabilities":{"fs":{"readTextFile":false,"writeTextFile":false},
              "terminal":false},"clientInfo":{"name":"acp-client","title":"ACP","version":"0.2.0"},
              "protocolVersion":1})"));
}

TEST_F(AcpSessionTest, AuthenticationPicksAListedMethodAndNeverSolicits) {
  struct Case {
    std::string_view name;
    std::string methods;
    std::optional<std::string> api_key;
    std::string auth_script = "[]";
    std::optional<std::string> chosen;  // none: nothing sent
    std::optional<AcpError> error;
  };
  const Case cases[] = {
      {"cached token without key", R"([{"id": "xai.api_key"}, {"id": "cached_token"}])",
       std::nullopt, R"([{"reply": {}}])", "cached_token"},
      {"api key set", R"([{"id": "xai.api_key"}])", "key", R"([{"reply": {}}])", "xai.api_key"},
      {"api key blank", R"([{"id": "xai.api_key"}])", "  ", "[]", std::nullopt,
       AcpError{AcpErrorKind::Auth,
                "no usable auth method in [\"xai.api_key\"]; run `grok login` on Derod or set "
                "XAI_API_KEY (Orrery will not solicit)"}},
      {"no methods", "[]", std::nullopt, "[]", std::nullopt},
      {"refused", R"([{"id": "cached_token"}])", std::nullopt,
       R"([{"error": {"code": -32000, "message": "token expired"}}])", "cached_token",
       AcpError{AcpErrorKind::Auth, "token expired"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orrery_testing::ScopedEnv env;
    if (c.api_key) {
      env.set("XAI_API_KEY", *c.api_key);
    } else {
      env.unset("XAI_API_KEY");
    }
    GrokAcpSession session = start(R"({"methods": {"initialize": [{"reply": {"protocolVersion": 1,
        "authMethods": )" + c.methods +
                                   R"(}}], "authenticate": )" + c.auth_script + "}}");
    ASSERT_TRUE(run(session.initialize()));
    auto auth = run(session.authenticate_first_method());
    EXPECT_EQ(auth.has_value(), !c.error);
    if (c.error && !auth) {
      EXPECT_EQ(auth.error(), *c.error);
    }
    const auto sent = received_method("authenticate");
    if (!c.chosen) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"], (json{{"_meta", {{"headless", true}}}, {"methodId", *c.chosen}}));
  }
}

TEST_F(AcpSessionTest, SessionsOpenLoadAndConfigure) {
  {
    GrokAcpSession session =
        start(R"({"methods": {"session/new": [{"reply": {"sessionId": "  "}}]}})");
    ASSERT_TRUE(run(session.initialize()));
    auto id = run(session.session_new(bin.scratch(), {}, std::nullopt));
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(),
              (AcpError{AcpErrorKind::Protocol, "session/new omitted non-empty sessionId"}));
  }
  GrokAcpSession session = start(R"({"methods": {
      "initialize": [{"reply": {"protocolVersion": 1}}],
      "session/new": [{"reply": {"sessionId": "s1", "models": {"currentModelId": "grok-4"}}}],
      "session/resume": [{"reply": {"sessionId": "other"}}]}})");
  auto early = run(session.set_config_option("model", "m"));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(),
            (AcpError{AcpErrorKind::Protocol, "set_config_option without sessionId"}));
  ASSERT_TRUE(run(session.initialize()));
  auto load = run(session.session_load("s0", bin.scratch(), {}, std::nullopt));
  ASSERT_FALSE(load);
  EXPECT_EQ(load.error(),
            (AcpError{AcpErrorKind::Unsupported,
                      "agent did not advertise loadSession; refusing to invent resume"}));

  session.set_agent_profile({{"role", "doer"}});
  auto blank = run(session.session_new_without_grok_profile(bin.scratch(), {}, "   "));
  ASSERT_TRUE(blank) << blank.error().message();
  EXPECT_EQ(*blank, "s1");
  EXPECT_EQ(session.reported_model(), "grok-4");
  auto with_meta =
      run(session.session_new(bin.scratch(), {{"hand", "h", {"--x"}, {{"A", "1"}}}}, " r "));
  ASSERT_TRUE(with_meta);
  const auto news = received_method("session/new");
  ASSERT_EQ(news.size(), 2u);
  EXPECT_FALSE(news[0]["params"].contains("_meta"));
  EXPECT_EQ(news[1]["params"]["_meta"],
            json::parse(R"({"agentProfile":{"role":"doer"},"rules":"r"})"));
  EXPECT_EQ(
      news[1]["params"]["mcpServers"],
      json::parse(
          R"([{"args":["--x"],"command":"h","env":[{"name":"A","value":"1"}],"name":"hand"}])"));

  auto resumed = run(session.session_resume("s1", bin.scratch(), {}));
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error(),
            (AcpError{AcpErrorKind::Protocol,
                      "session/resume returned different sessionId other (wanted s1)"}));
  EXPECT_FALSE(received_method("session/resume").at(0)["params"].contains("_meta"));

  ASSERT_TRUE(run(session.apply_kimi_model_thinking(" k2 ", " high ")));
  EXPECT_EQ(session.reported_model(), "k2");
  const auto configs = received_method("session/set_config_option");
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[1]["params"],
            json::parse(R"({"configId":"thinking","sessionId":"s1","value":"high"})"));
  const auto receipt = json::parse(R"({"configOptions":[{"id":"model","currentValue":"other"}]})");
  auto refused = require_config_option_current_value(receipt, "model", "k2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "session/set_config_option(model) receipt missing id/currentValue=k2: "
            R"({"configOptions":[{"currentValue":"other","id":"model"}]})");
}

TEST_F(AcpSessionTest, McpReadinessFollowsStatusesOfTheBoundSession) {
  struct Case {
    std::string_view name;
    std::string statuses;  // actions after the session/new reply
    std::optional<AcpError> error;
    std::chrono::milliseconds timeout = 10s;
  };
  const Case cases[] = {
      {"initializing then ready",
       R"({"mcp_status": {"server": "hand", "status": "initializing"}}, {"sleep_ms": 30},
          {"mcp_status": {"server": "hand", "status": "ready"}})",
       std::nullopt},
      {"ready through a session update",
       R"({"update": {"sessionUpdate": "mcp_server_update", "serverName": "hand", "status": "ready"}})",
       std::nullopt},
      {"failed", R"({"mcp_status": {"server": "hand", "status": "failed"}})",
       AcpError{AcpErrorKind::Mcp, "MCP server hand reported error before ready"}},
      {"another session's status does not count",
       R"({"mcp_status": {"server": "hand", "status": "ready", "sessionId": "old"}})",
       AcpError{AcpErrorKind::Mcp, "timed out waiting for current MCP connection ready"}, 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrokAcpSession session = start_bound(
        R"({"methods": {"session/new": [{"reply": {"sessionId": "sess-1"}}, )" + c.statuses + "]}}",
        {{"hand", "orrery", {}, {}}});
    auto ready = run(session.wait_mcp_ready(c.timeout));
    EXPECT_EQ(ready.has_value(), !c.error);
    if (c.error && !ready) {
      EXPECT_EQ(ready.error(), *c.error);
    }
  }
  GrokAcpSession none = start_bound("{}");
  EXPECT_TRUE(run(none.wait_mcp_ready(0ms)));
  GrokAcpSession pending = start_bound(
      R"({"methods": {"session/new": [{"reply": {"sessionId": "sess-1"}},
         {"mcp_status": {"server": "hand", "status": "initializing"}}]}})",
      {{"hand", "orrery", {}, {}}});
  EXPECT_TRUE(run(pending.poll_mcp_terminal_failures()));
}

TEST_F(AcpSessionTest, PromptStreamsChunksAndSucceedsOnlyAtEndTurn) {
  GrokAcpSession session = start_bound(R"({"methods": {"session/prompt": [
      {"chunk": "A"},
      {"update": {"sessionUpdate": "agent_thought_chunk", "content": {"type": "text", "text": "T"}}},
      {"send": {"jsonrpc": "2.0", "method": "session/update", "params": {"sessionId": "other",
        "update": {"sessionUpdate": "agent_message_chunk", "content": {"text": "X"}}}}},
      {"update": {"sessionUpdate": "agent_message_chunk", "content": {"type": "image", "text": "I"}}},
      {"update": {"sessionUpdate": "current_model_update", "currentModelId": "grok-4-fast"}},
      {"chunk": "B"},
      {"reply": {"stopReason": "end_turn"}}]}})");
  std::vector<std::string> kinds;
  std::optional<std::string> model_seen;
  session.set_update_observer([&](const json& update) {
    kinds.push_back(update.value("sessionUpdate", ""));
    if (kinds.back() == "current_model_update") {
      model_seen = session.reported_model();
    }
  });
  std::vector<std::string> chunks;
  auto turn = run(session.prompt_streaming(
      "hello", nullptr, [&](const std::string& text) { chunks.push_back(text); }));
  ASSERT_TRUE(turn) << turn.error().message();
  EXPECT_EQ(turn->text, "AB");
  EXPECT_EQ(turn->stop_reason, "end_turn");
  EXPECT_EQ(chunks, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(kinds, (std::vector<std::string>{"agent_thought_chunk", "current_model_update"}));
  EXPECT_EQ(model_seen, "grok-4-fast");
  EXPECT_EQ(received_method("session/prompt").at(0)["params"],
            json::parse(R"({"prompt":[{"text":"hello","type":"text"}],"sessionId":"sess-1"})"));
}

TEST_F(AcpSessionTest, EveryStopReasonButEndTurnFails) {
  struct Case {
    std::string_view name;
    std::string result;
    AcpError error;
  };
  const Case cases[] = {
      {"missing",
       "{}",
       {AcpErrorKind::Protocol,
        "ACP prompt result omitted stopReason; refusing to treat as success"}},
      {"number",
       R"({"stopReason": 1})",
       {AcpErrorKind::Protocol,
        "ACP prompt result omitted stopReason; refusing to treat as success"}},
      {"max tokens",
       R"({"stopReason": "max_tokens"})",
       {AcpErrorKind::Protocol,
        "unsupported ACP stopReason 'max_tokens'; refusing to treat as success"}},
      {"capitals",
       R"({"stopReason": "END_TURN"})",
       {AcpErrorKind::Protocol,
        "unsupported ACP stopReason 'END_TURN'; refusing to treat as success"}},
      {"cancelled with text", R"({"stopReason": "cancelled"})", {AcpErrorKind::Canceled, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrokAcpSession session = start_bound(
        R"({"methods": {"session/prompt": [{"chunk": "partial"}, {"reply": )" + c.result + "}]}}");
    auto turn = run(session.prompt_streaming("p", nullptr, nullptr));
    ASSERT_FALSE(turn);
    EXPECT_EQ(turn.error(), c.error);
  }
  GrokAcpSession unbound = start("{}");
  auto turn = run(unbound.prompt_streaming("p", nullptr, nullptr));
  ASSERT_FALSE(turn);
  EXPECT_EQ(turn.error(), (AcpError{AcpErrorKind::Protocol, "prompt without sessionId"}));
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(canceled_error().message(), "Grok ACP session canceled");
}

TEST_F(AcpSessionTest, CancelNeedsASessionId) {
  GrokAcpSession session = start("{}");
  auto sent = run(session.cancel_handle().request_cancel());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), (AcpError{AcpErrorKind::Protocol, "cancel without sessionId"}));
}

TEST_F(AcpSessionTest, OneCancelPerTurn) {
  GrokAcpSession session = start_bound(R"({"methods": {"session/prompt": [
      {"chunk": "working"},
      {"wait_for": "session/cancel", "timeout_ms": 5000},
      {"sleep_ms": 100},
      {"reply": {"stopReason": "cancelled"}}]}})");
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const GrokCancelHandle handle = session.cancel_handle();
  for (int turn_number = 1; turn_number <= 2; ++turn_number) {
    SCOPED_TRACE(turn_number);
    cancel->store(false);
    auto turn = run(session.prompt_streaming("p", cancel, [&](const std::string&) {
      cancel->store(true);  // the caller cancels once the agent is at work
    }));
    ASSERT_FALSE(turn);
    EXPECT_EQ(turn.error().kind, AcpErrorKind::Canceled);
    // A further request during the same turn would send nothing: the flag is still set.
    ASSERT_TRUE(run(handle.request_cancel()));
    EXPECT_EQ(received_method("session/cancel").size(), static_cast<std::size_t>(turn_number));
  }
  EXPECT_EQ(received_method("session/cancel").at(0),
            json::parse(
                R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"sess-1"}})"));
}

TEST_F(AcpSessionTest, AgentRequestsAreAnsweredInline) {
  GrokAcpSession session = start_bound(R"({"methods": {"session/prompt": [
      {"request": {"method": "session/request_permission",
                   "params": {"options": [{"kind": "allow_once", "optionId": "a1"},
                                          {"kind": "reject_once", "optionId": "r1"}]}}},
      {"request": {"method": "fs/read_text_file", "params": {"path": "/etc/passwd"}}},
      {"wait_for": "nothing", "timeout_ms": 200},
      {"reply": {"stopReason": "end_turn"}}]}})");
  session.set_permission_handler([](const json& params) { return params.contains("options"); });
  ASSERT_TRUE(run(session.prompt_streaming("p", nullptr, nullptr)));
  std::vector<json> answers;
  for (auto& frame : received()) {
    if (frame.contains("result")) {
      answers.push_back(frame);
    }
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], json::parse(R"({"id":"agent-1","jsonrpc":"2.0",
      "result":{"outcome":{"optionId":"r1","outcome":"selected"}}})"));
  EXPECT_EQ(answers[1]["result"], json::parse(R"({"outcome":{"outcome":"cancelled"}})"));
}

TEST_F(AcpSessionTest, PartialLinesJoinStderrIsDrainedAndBadUtf8EndsReading) {
  const std::string noise(300000, 'e');
  GrokAcpSession session = start(R"({"methods": {
      "initialize": [{"stderr": ")" +
                                 noise + R"("},
                     {"raw": "{\"id\":1,\"jsonrpc\":\"2.0\","}, {"sleep_ms": 30},
                     {"raw": "\"result\":{\"protocolVersion\":1}}\r\n"}],
      "x": [{"raw_hex": "7bff7d0a"}, {"send": {"id": "$id", "jsonrpc": "2.0", "result": {}}}]}})");
  auto init = run(session.initialize());
  ASSERT_TRUE(init) << init.error().message();
  auto x = run(session.request("x", json::object()));
  ASSERT_FALSE(x);
  EXPECT_EQ(x.error().text, "Grok ACP stdout closed before response");
  EXPECT_TRUE(session.stdout_closed());

  // The agent still reads: a turn's request is written, and fails at once as unanswerable.
  run_void(session.set_session_id_shared("sess-1"));
  auto turn = run(session.prompt_streaming("p", nullptr, nullptr));
  ASSERT_FALSE(turn);
  EXPECT_EQ(turn.error().text, "Grok ACP stdout closed before response");
}

TEST_F(AcpSessionTest, StoppingTakesTheWholeGroup) {
  GrokAcpSession session = start(R"({"grandchild_holds_stdout": true, "ignore_sigterm": true})");
  ASSERT_TRUE(run(session.initialize()));
  const auto record = bin.record("grok");
  ASSERT_GE(record.size(), 2u);
  const int pid = record[0]["pid"].get<int>();
  EXPECT_EQ(record[0]["pgid"].get<int>(), pid);
  EXPECT_EQ(session.pid(), static_cast<std::uint32_t>(pid));
  const int grandchild = record[1]["grandchild"].get<int>();

  const auto started = std::chrono::steady_clock::now();
  run_void(session.terminate(300ms));  // SIGTERM is ignored: SIGKILL follows the grace
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_TRUE(orrery_testing::process_gone(pid, 2s));
  EXPECT_TRUE(orrery_testing::process_gone(grandchild, 2s));
  EXPECT_FALSE(session.pid().has_value());
  session.cancel_handle().kill_child();  // the pid cell is empty: nothing is signalled

  // The cancel handle's kill reaches a live agent and its group at once.
  GrokAcpSession killed = start(R"({"grandchild_holds_stdout": true})");
  ASSERT_TRUE(run(killed.initialize()));
  const auto killed_record = bin.record("grok");
  killed.cancel_handle().kill_child();
  EXPECT_TRUE(orrery_testing::process_gone(killed_record[0]["pid"].get<int>(), 2s));
  EXPECT_TRUE(orrery_testing::process_gone(killed_record[1]["grandchild"].get<int>(), 2s));

  // Dropping a session does the same.
  std::optional<GrokAcpSession> dropped(start(R"({"grandchild_holds_stdout": true})"));
  ASSERT_TRUE(run(dropped->initialize()));
  const int second = bin.record("grok")[1]["grandchild"].get<int>();
  dropped.reset();
  EXPECT_TRUE(orrery_testing::process_gone(second, 2s));
}

TEST_F(AcpSessionTest, StartsThroughTheProgramsOwnGroupMode) {
  AcpSessionOptions options = fast_options();
  options.exec_group_self = orrery_testing::orrery_client_path();
  GrokAcpSession session = start("{}", options);
  ASSERT_TRUE(run(session.initialize()));
  const auto record = bin.record("grok");
  EXPECT_EQ(record[0]["argv"], (json{(bin.dir() / "grok").string(), "agent", "stdio"}));
  EXPECT_EQ(record[0]["pid"].get<std::uint32_t>(), session.pid());
  EXPECT_EQ(record[0]["pgid"], record[0]["pid"]);
}

TEST_F(AcpSessionTest, StartFailuresAreSpawnErrors) {
  auto empty = GrokAcpSession::spawn_stdio(io.get_executor(), {}, std::nullopt, allow_all, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), (AcpError{AcpErrorKind::Spawn, "empty argv"}));
  auto missing = GrokAcpSession::spawn_stdio(io.get_executor(), {"grok"}, std::nullopt, allow_all,
                                             {{"PATH", bin.dir().string()}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            (AcpError{AcpErrorKind::Spawn, "spawn grok: No such file or directory"}));
}

TEST_F(AcpSessionTest, EachAgentSeesOnlyItsOwnVariables) {
  orrery_testing::ScopedEnv env;
  env.set("OPENAI_API_KEY", "sk-openai");
  env.set("XAI_API_KEY", "xai");
  env.set("GEMINI_API_KEY", "gem");
  env.set("GOOGLE_API_KEY", "goo");
  env.set("GEMINI_SYSTEM_MD", "/tmp/system.md");
  env.set("KIMI_CODE_HOME", "/k");
  env.set("TMPDIR", "/scratch-tmp");
  env.set("PATH", "/usr/bin:/bin");
  struct Agent {
    std::string name;
    EnvPlan plan;
  };
  const Agent agents[] = {
      {"grok", plan_acp_env(bin.dir() / "grok")},
      {"kimi", kimi::launch::plan_kimi_acp_env(bin.dir() / "kimi")},
      {"gemini", gemini::launch::plan_gemini_acp_env(bin.dir() / "gemini")},
  };
  struct Row {
    std::string_view variable;
    std::set<std::string> agents;  // which agents receive it
  };
  const Row rows[] = {
      {"OPENAI_API_KEY", {}},
      {"XAI_API_KEY", {"grok"}},
      {"GEMINI_API_KEY", {"gemini"}},
      {"GOOGLE_API_KEY", {"gemini"}},
      {"GEMINI_SYSTEM_MD", {}},
      {"KIMI_CODE_HOME", {"kimi"}},
      {"TMPDIR", {"grok", "kimi", "gemini"}},
  };
  for (const auto& agent : agents) {
    SCOPED_TRACE(agent.name);
    bin.install(agent.name);
    // A bare name: found on the planned PATH, whose first element is the agent's own folder.
    auto session = GrokAcpSession::spawn_stdio(io.get_executor(), {agent.name}, std::nullopt,
                                               allow_all, agent.plan, fast_options());
    ASSERT_TRUE(session) << session.error().message();
    ASSERT_TRUE(run(session->initialize()));
    const json seen = bin.record(agent.name).at(0)["env"];
    EXPECT_EQ(seen["PATH"], bin.dir().string() + ":/usr/bin:/bin");
    for (const auto& row : rows) {
      SCOPED_TRACE(row.variable);
      EXPECT_EQ(seen.contains(row.variable), row.agents.contains(agent.name));
    }
  }
}

}  // namespace
}  // namespace ai_provider_adapters::acp::session
