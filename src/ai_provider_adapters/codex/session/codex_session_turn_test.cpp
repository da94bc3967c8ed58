#include <atomic>
#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/codex/rpc.hpp"
#include "ai_provider_adapters/codex/session/app_server_plan.hpp"
#include "ai_provider_adapters/codex/session/codex_session.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_agent.hpp"
#include "testing/program_path.hpp"
#include "testing/scoped_env.hpp"

namespace ai_provider_adapters::codex::session {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;

// A notification line as the app-server writes it.
json note(std::string_view method, json params) {
  return {{"send", {{"method", method}, {"params", std::move(params)}}}};
}

json delta(std::string_view item, std::string_view text, std::string_view thread = "thr-1") {
  return note("item/agentMessage/delta",
              {{"delta", text}, {"itemId", item}, {"threadId", thread}, {"turnId", "turn-1"}});
}

json completed_item(json item) {
  return note("item/completed", {{"item", std::move(item)}, {"threadId", "thr-1"}});
}

json turn_completed(json turn) {
  return note("turn/completed", {{"threadId", "thr-1"}, {"turn", std::move(turn)}});
}

class CodexTurnTest : public ::testing::Test {
protected:
  // Starts the agent with `turn_actions` as its answer to "turn/start" and binds thread "thr-1".
  CodexSession start(json turn_actions, json other_methods = json::object()) {
    json scenario{{"framing", "app-server"}, {"methods", std::move(other_methods)}};
    scenario["methods"]["turn/start"] = std::move(turn_actions);
    const auto program = bin.install("codex", scenario.dump());
    CodexSessionOptions options;
    options.waits.codex_reply = 5s;
    options.waits.codex_interrupt_reply = 1s;
    options.waits.codex_tick = 20ms;
    options.waits.interrupt = interrupt_bound;
    auto session = CodexSession::spawn(io.get_executor(), {program.string()}, bin.scratch(),
                                       {{"PATH", "/usr/bin:/bin"}}, {},
                                       std::string(rpc::kDynamicToolRefusal), options);
    if (!session) {
      ADD_FAILURE() << session.error().display();
      std::abort();
    }
    session->scope().set_thread_text("thr-1");
    return std::move(*session);
  }

  std::expected<CodexTurnDone, CodexError> turn(CodexSession& session,
                                                std::optional<std::string> effort = std::nullopt,
                                                std::shared_ptr<std::atomic<bool>> cancel = {}) {
    return orrery_testing::run_awaitable(
        io,
        session.turn_streaming({{"hello"}, {"world"}}, std::move(effort), std::move(cancel),
                               [this](const std::string& piece) { pieces.push_back(piece); }),
        20s);
  }

  std::vector<json> received_method(std::string_view method) {
    std::vector<json> out;
    for (const auto& line : bin.received("codex")) {
      json frame = json::parse(line, nullptr, false);
      if (frame.is_object() && frame.value("method", "") == method) {
        out.push_back(std::move(frame));
      }
    }
    return out;
  }

  std::chrono::milliseconds interrupt_bound = 2s;
  std::vector<std::string> pieces;
  asio::io_context io;
  orrery_testing::FakeAgentBin bin;
};

CodexError turn_error(CodexErrorCode code, std::string_view message) {
  return CodexError{code, std::string(message)};
}

TEST_F(CodexTurnTest, TurnWithoutThreadSendsNothing) {
  CodexSession session = start(json::array());
  session.scope().set_thread_text(std::nullopt);
  EXPECT_EQ(turn(session),
            std::unexpected(turn_error(CodexErrorCode::Protocol, "turn/start without threadId")));
  auto ping = orrery_testing::run_awaitable(io, session.request("ping", json::object()), 5s);
  ASSERT_TRUE(ping);
  EXPECT_EQ(bin.received("codex").size(), 1u);  // only the ping
}

TEST_F(CodexTurnTest, StreamedAndCompletedTextsReachTheObserverOnce) {
  CodexSession session = start(json::array({
      {{"reply", {{"turn", {{"id", "turn-1"}}}}}},
      delta("a", "Hel"),
      delta("a", "lo"),
      completed_item({{"id", "a"}, {"text", "Hello"}, {"type", "agentMessage"}}),
      delta("x", "other thread", "thr-2"),
      note("item/agentMessage/delta", {{"delta", "other turn"}, {"turnId", "turn-0"}}),
      delta("b", "Help"),
      completed_item({{"id", "b"}, {"text", "Hello"}, {"type", "agentMessage"}}),
      delta("c", "Longer"),
      completed_item({{"id", "c"}, {"text", "Long"}, {"type", "agentMessage"}}),
      completed_item({{"id", "d"}, {"text", "!"}, {"type", "reasoning"}}),
      note("item/agentMessage/delta", {{"delta", "[anon]"}}),
      note("item/completed", {{"item", {{"text", "[anon]+"}, {"type", "agentMessage"}}}}),
      turn_completed({{"id", "turn-0"}, {"status", "completed"}}),  // another turn: ignored
      turn_completed(
          {{"id", "turn-1"},
           {"items", json::array({{{"id", "a"}, {"text", "XX"}, {"type", "agentMessage"}},
                                  {{"text", "T1"}, {"type", "agentMessage"}},
                                  {{"text", "T2"}, {"type", "agentMessage"}},
                                  {{"id", "e"}, {"text", "E"}, {"type", "other"}}})},
           {"status", "completed"}}),
  }));
  auto done = turn(session, "  high \t");
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(pieces,
            (std::vector<std::string>{"Hel", "lo", "Help", "Hello", "Longer", "[anon]", "+"}));
  EXPECT_EQ(done->text, "HelloHelloLonger[anon]+T1");
  EXPECT_EQ(done->status, "completed");
  EXPECT_EQ(done->turn_id, "turn-1");
  EXPECT_FALSE(done->error);
  EXPECT_EQ(session.scope().turn_text(), "turn-1");

  const auto starts = received_method("turn/start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["params"],
            json::parse(R"({"effort":"high","input":[{"text":"hello","type":"text"},)"
                        R"({"text":"world","type":"text"}],"threadId":"thr-1"})"));
}

TEST_F(CodexTurnTest, TurnStatusesAreJudgedExactly) {
  struct Case {
    std::string_view name;
    json turn;
    std::expected<std::string, CodexError> outcome;  // the status
  };
  const Case cases[] = {
      {"failed is a result",
       {{"error", {{"message", "quota"}}}, {"id", "turn-1"}, {"status", "failed"}},
       "failed"},
      {"cancelled", {{"id", "turn-1"}, {"status", "cancelled"}}, "cancelled"},
      {"capitalised",
       {{"id", "turn-1"}, {"status", "Completed"}},
       std::unexpected(
           turn_error(CodexErrorCode::Protocol, "turn/completed unknown status Completed"))},
      {"missing",
       {{"id", "turn-1"}},
       std::unexpected(turn_error(
           CodexErrorCode::Protocol,
           R"(turn/completed missing turn.status: {"threadId":"thr-1","turn":{"id":"turn-1"}})"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodexSession session =
        start(json::array({{{"reply", {{"turn", {{"id", "turn-1"}}}}}}, turn_completed(c.turn)}));
    auto done = turn(session, "   ");
    ASSERT_EQ(done.has_value(), c.outcome.has_value());
    if (done) {
      EXPECT_EQ(done->status, *c.outcome);
      EXPECT_EQ(done->error,
                c.turn.contains("error") ? std::optional<std::string>("quota") : std::nullopt);
    } else {
      EXPECT_EQ(done.error(), c.outcome.error());
    }
    EXPECT_FALSE(received_method("turn/start").at(0)["params"].contains("effort"));
  }
}

TEST_F(CodexTurnTest, ACancelSendsOneInterruptAndTheTurnEndsAsReported) {
  CodexSession session =
      start(json::array({{{"sleep_ms", 100}}, {{"reply", {{"turn", {{"id", "turn-1"}}}}}}}),
            {{"turn/interrupt",
              json::array({{{"reply", json::object()}},
                           {{"sleep_ms", 150}},
                           turn_completed({{"id", "turn-1"}, {"status", "interrupted"}})})}});
  auto cancel = std::make_shared<std::atomic<bool>>(true);  // raised before the answer, kept
  auto done = turn(session, std::nullopt, cancel);
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->status, "interrupted");
  const auto interrupts = received_method("turn/interrupt");
  ASSERT_EQ(interrupts.size(), 1u);
  EXPECT_EQ(interrupts[0], json::parse(R"({"id":2,"method":"turn/interrupt",)"
                                       R"("params":{"threadId":"thr-1","turnId":"turn-1"}})"));

  // The next turn may be interrupted once again.
  auto again = turn(session, std::nullopt, cancel);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(received_method("turn/interrupt").size(), 2u);
}

TEST_F(CodexTurnTest, InterruptFailuresEndTheTurn) {
  struct Case {
    std::string_view name;
    json turn_answer;
    json interrupt_actions;
    std::string_view message;
  };
  const Case cases[] = {
      {"refused",
       {{"turn", {{"id", "turn-1"}}}},
       json::array({{{"error", {{"code", 1}, {"message", "nope"}}}}}),
       "turn/interrupt send failed: nope"},
      {"no turn id", json::object(), json::array(),
       "turn/interrupt send failed: turn/interrupt requires active threadId and turnId"},
      {"no answer",
       {{"turn", {{"id", "turn-1"}}}},
       json::array(),
       "turn/interrupt send failed: turn/interrupt response timed out"},
      {"acknowledged but never ended",
       {{"turn", {{"id", "turn-1"}}}},
       json::array({{{"reply", json::object()}}}),
       "turn/interrupt acknowledged but no turn terminal arrived within 20 seconds"},
  };
  interrupt_bound = 1500ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodexSession session =
        start(json::array({{{"reply", c.turn_answer}}}), {{"turn/interrupt", c.interrupt_actions}});
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    EXPECT_EQ(turn(session, std::nullopt, cancel),
              std::unexpected(turn_error(CodexErrorCode::Transport, c.message)));
  }
}

TEST_F(CodexTurnTest, AgentExitDuringTheTurnEndsItPromptly) {
  CodexSession session = start(json::array({{{"reply", {{"turn", {{"id", "turn-1"}}}}}},
                                            delta("a", "partial"),
                                            {{"sleep_ms", 50}},
                                            {{"exit", 1}}}));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(turn(session), std::unexpected(turn_error(CodexErrorCode::Transport,
                                                      "codex process exited during turn")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(pieces, std::vector<std::string>{"partial"});
}

// The whole road a lane takes: planned start through the program's group mode, handshake, a
// thread, MCP readiness, one streamed turn, stop; nothing of the agent's group is left.
TEST_F(CodexTurnTest, ASessionFromStartToStop) {
  orrery_testing::ScopedEnv env;
  env.set("OPENAI_API_KEY", "sk-openai");
  const json scenario{
      {"framing", "app-server"},
      {"grandchild_holds_stdout", true},
      {"methods",
       {{"thread/start",
         json::array({note("thread/started", {{"thread", {{"id", "thr-1"}}}}),
                      {{"sleep_ms", 30}},
                      note("mcpServer/startupStatus/updated",
                           {{"name", "orrery-dezi"}, {"status", "ready"}, {"threadId", "thr-1"}}),
                      {{"reply", {{"thread", {{"id", "thr-1"}}}}}}})},
        {"turn/start",
         json::array(
             {{{"reply", {{"turn", {{"id", "turn-1"}}}}}},
              delta("m", "two "),
              delta("m", "chunks"),
              completed_item({{"id", "m"}, {"text", "two chunks"}, {"type", "agentMessage"}}),
              turn_completed({{"id", "turn-1"}, {"status", "completed"}})})}}}};
  const auto program = bin.install("codex", scenario.dump());
  CodexSessionOptions options;
  options.exec_group_self = orrery_testing::orrery_client_path();
  AppServerLaunchOptions launch;
  launch.overrides = standard_overrides();
  auto started = CodexSession::spawn(
      io.get_executor(),
      build_app_server_argv(program, {{"orrery-dezi", "/bin/true", {}, {{"K", "v"}}}}, launch),
      bin.scratch(), build_app_server_env(program), {"orrery-dezi"},
      std::string(rpc::kDynamicToolRefusal), options);
  ASSERT_TRUE(started) << started.error().display();
  CodexSession& session = *started;
  auto run = [&](auto work) { return orrery_testing::run_awaitable(io, std::move(work), 20s); };
  ASSERT_TRUE(run(session.initialize_with(std::string(kClientName), std::string(kClientTitle),
                                          std::string(kClientVersion))));
  auto thread = run(session.request("thread/start", json::object()));
  ASSERT_TRUE(thread) << thread.error().display();
  auto ready = run(session.wait_mcp_ready(5s));
  ASSERT_TRUE(ready) << ready.error().display();
  auto done = turn(session, "medium");
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->text, "two chunks");
  EXPECT_EQ(pieces, (std::vector<std::string>{"two ", "chunks"}));

  const auto record = bin.record("codex");
  const int pid = record[0]["pid"].get<int>();
  const int grandchild = record[1]["grandchild"].get<int>();
  EXPECT_FALSE(record[0]["env"].contains("OPENAI_API_KEY"));
  orrery_testing::run_awaitable(io, [&]() -> asio::awaitable<int> {
    co_await session.shutdown();
    co_return 0;
  }());
  EXPECT_TRUE(orrery_testing::process_gone(pid, 2s));
  EXPECT_TRUE(orrery_testing::process_gone(grandchild, 2s));
}

}  // namespace
}  // namespace ai_provider_adapters::codex::session
