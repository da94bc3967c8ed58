#include "ai_provider_adapters/claude/stream.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "process_exec/piped_child.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_agent.hpp"
#include "testing/scoped_env.hpp"

namespace ai_provider_adapters::claude::stream {
namespace {

using nlohmann::json;
using Argv = std::vector<std::string>;

ClaudeCliNativeLaunch launch() {
  ClaudeCliNativeLaunch out;
  out.program = "/opt/claude/bin/claude";
  out.model = "opus";
  out.mcp_config = "/run/claude-mcp.json";
  out.system_prompt = "be brief";
  out.disallowed_tools = "Bash";
  out.allowed_tools = "";
  return out;
}

TEST(ClaudeStream, CommandLineInItsFixedOrder) {
  ClaudeCliNativeLaunch fresh = launch();
  fresh.effort = "  high ";
  const Argv base{"/opt/claude/bin/claude",
                  "--print",
                  "--output-format",
                  "stream-json",
                  "--include-partial-messages",
                  "--verbose",
                  "--model",
                  "opus",
                  "--disallowedTools",
                  "Bash",
                  "--allowedTools",
                  "",
                  "--strict-mcp-config",
                  "--mcp-config",
                  "/run/claude-mcp.json",
                  "--permission-mode",
                  "acceptEdits",
                  "--append-system-prompt",
                  "be brief",
                  "--disable-slash-commands"};
  Argv expected = base;
  expected.insert(expected.end(), {"--session-id", "s-1", "--effort", "high"});
  EXPECT_EQ(native_argv(fresh, "s-1"), expected);

  ClaudeCliNativeLaunch resumed = launch();
  resumed.resume_session = "old";
  resumed.effort = " \t ";
  expected = base;
  expected.insert(expected.end(), {"--resume", "old"});
  EXPECT_EQ(native_argv(resumed, "s-1"), expected);
}

TEST(ClaudeStream, EnvironmentIsTheAllowlistWithOverrides) {
  orrery_testing::ScopedEnv env;
  for (std::string_view name : kNativePassThrough) {
    env.unset(std::string(name));
  }
  env.set("PATH", "");
  env.set("HOME", "/home/me");
  env.set("ANTHROPIC_API_KEY", "inherited");
  env.set("OPENAI_API_KEY", "sk-openai");
  env.set("XAI_API_KEY", "xai");
  const NativeEnv plain = native_env("/opt/claude/claude");
  EXPECT_EQ(plain,
            (NativeEnv{{"ANTHROPIC_API_KEY", "inherited"},
                       {"HOME", "/home/me"},
                       {"PATH", "/opt/claude:/usr/bin:/bin:/usr/sbin:/sbin:/usr/local/bin"}}));

  const NativeEnv blank_key = native_env_with_overrides("claude", " https://x/ ", "   ");
  EXPECT_EQ(blank_key.at("ANTHROPIC_API_KEY"), "inherited");
  EXPECT_EQ(blank_key.at("ANTHROPIC_BASE_URL"), "https://x/");
  EXPECT_EQ(blank_key.at("PATH"), "/usr/bin:/bin:/usr/sbin:/sbin:/usr/local/bin");
  EXPECT_EQ(native_env_with_overrides("claude", std::nullopt, " k2 ").at("ANTHROPIC_API_KEY"),
            "k2");
}

TEST(ClaudeStream, LiveDecodingKeepsTheLongestAnswerAcrossSplitLines) {
  const std::string output =
      R"({"type":"system","subtype":"init","session_id":"s-1","claude_code_version":" 2.1 ","tools":["Read","Task","Agent","Task"]})"
      "\n"
      R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":"Hel"}}})"
      "\n"
      R"({"type":"stream_event","event":{"delta":{"type":"thinking_delta","text":"hmm"}}})"
      "\n"
      "not json\n\n"
      R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":"lo"}}})"
      "\n"
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hello there"},{"type":"tool_use","name":"Task"}]}})"
      "\n";
  StreamJsonCursor cursor;
  // Fed one byte at a time: every line is decoded once its line feed arrives.
  for (std::size_t i = 0; i < output.size(); ++i) {
    cursor.push(output.substr(i, 1));
    if (i + 1 == output.find("thinking_delta")) {
      EXPECT_EQ(cursor.public_text(), "Hel");
    }
  }
  EXPECT_EQ(cursor.public_text(), "Hello there");
  EXPECT_EQ(cursor.state().cli_version, "2.1");
  EXPECT_EQ(cursor.state().session_id, "s-1");
  EXPECT_EQ(cursor.state().evidence.subagent_tools, (std::vector<std::string>{"Task", "Agent"}));
  EXPECT_EQ(cursor.state().evidence.subagent_calls, 1u);
  EXPECT_FALSE(cursor.result_seen());

  cursor.push(R"({"type":"assistant","content":"Something else","session_id":"sub-9"})");
  EXPECT_EQ(cursor.public_text(), "Hello there");  // no line feed yet
  cursor.push("\n");
  EXPECT_EQ(cursor.public_text(), "Something else");
  cursor.push(R"({"type":"result","subtype":"success","is_error":"yes","result":" Something "})"
              "\n");
  EXPECT_TRUE(cursor.result_seen());
  EXPECT_FALSE(cursor.state().is_error);
  EXPECT_EQ(cursor.public_text(), "Something else");
  EXPECT_EQ(cursor.state().evidence.foreign_sessions, std::vector<std::string>{"sub-9"});
}

TEST(ClaudeStream, SubagentEvidenceCounts) {
  struct Case {
    std::string_view name;
    std::vector<std::string> events;
    bool any;
    std::uint64_t count;
  };
  const Case cases[] = {
      {"nothing",
       {R"({"type":"assistant","content":[{"type":"tool_use","name":"Read"}]})"},
       false,
       0},
      {"tools offered only", {R"({"type":"system","subtype":"init","tools":["Agent"]})"}, true, 0},
      {"child events only",
       {R"({"type":"user","parent_tool_use_id":"t1"})",
        R"({"type":"user","parent_tool_use_id":"t2"})",
        R"({"type":"user","parent_tool_use_id":""})"},
       true,
       1},
      {"foreign sessions beat calls",
       {R"({"type":"system","subtype":"init","session_id":"me"})",
        R"({"type":"assistant","session_id":"a","message":{"content":[{"type":"tool_use","name":"Agent"}]}})",
        R"({"type":"assistant","session_id":"b"})", R"({"type":"assistant","sessionId":"a"})"},
       true,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamJsonCursor cursor;
    for (const auto& event : c.events) {
      cursor.push(event + "\n");
    }
    EXPECT_EQ(cursor.state().evidence.any(), c.any);
    EXPECT_EQ(cursor.state().evidence.count(), c.count);
  }
}

TEST(ClaudeStream, FinalDecodingNeedsABooleanResult) {
  EXPECT_EQ(
      decode_stream_json(R"({"type":"result","subtype":"success","result":"x"})"),
      std::unexpected(std::string("claude CLI final result is missing a boolean is_error field")));
  EXPECT_EQ(decode_stream_json("{\"type\":\"assistant\",\"error\":\"e\"}\n"),
            std::unexpected(
                std::string("claude CLI stream-json output is missing the final result event")));
  auto decoded = decode_stream_json(
      "{\"type\":\"result\",\"is_error\":true,\"result\":\"first\",\"session_id\":\"s\"}\r\n"
      "junk\r\n"
      R"({"type":"result","is_error":false,"subtype":"success","terminal_reason":"done"})");
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_FALSE(decoded->is_error);
  EXPECT_EQ(decoded->subtype, "success");
  EXPECT_FALSE(decoded->result);  // the later result replaces the earlier one's values
  EXPECT_EQ(decoded->terminal_reason, "done");
  EXPECT_EQ(decoded->session_id, "s");
}

TEST(ClaudeStream, TurnVerdicts) {
  const std::string init = R"({"type":"system","subtype":"init","session_id":"s-1","version":"2"})"
                           "\n";
  auto result = [&](std::string_view members) {
    return init + "{\"type\":\"result\"," + std::string(members) + "}\n";
  };
  struct Case {
    std::string_view name;
    std::string_view state;
    std::optional<int> code;
    std::string out;
    std::string_view err;
    bool canceled;
    TurnVerdict verdict;
  };
  const Case cases[] = {
      {"success", "exited", 0, result(R"("subtype":"success","is_error":false,"result":" ok ")"),
       "", false, TurnAnswer{"ok", "2", "s-1"}},
      {"canceled state", "canceled", std::nullopt, "", "", false,
       TurnFailure{"claude CLI run canceled", FailureKind::Canceled}},
      {"sigterm while canceled", "exited", 143, "", "", true,
       TurnFailure{"claude CLI run canceled", FailureKind::Canceled}},
      {"sigterm uncanceled", "exited", 143, "", "", false,
       TurnFailure{"claude CLI stream-json output is missing the final result event",
                   FailureKind::InvalidResponse}},
      {"killed without result", "signaled", std::nullopt, init, "", false,
       TurnFailure{"claude CLI stream-json output is missing the final result event",
                   FailureKind::InvalidResponse}},
      {"no text at all", "exited", 0, result(R"("subtype":"error_max_turns","is_error":false)"), "",
       false,
       TurnFailure{"claude CLI did not succeed (state=exited, exit=0)", FailureKind::Provider}},
      {"negative code", "exited", -2, result(R"("is_error":false)"), "", false,
       TurnFailure{"claude CLI did not succeed (state=exited, exit=-2)", FailureKind::Provider}},
      {"no code", "failed", std::nullopt, result(R"("is_error":false)"), "", false,
       TurnFailure{"claude CLI did not succeed (state=failed, exit=none)", FailureKind::Provider}},
      {"reason before result", "exited", 1,
       result(R"("is_error":true,"result":"quota hit","terminal_reason":"rate_limit")"),
       "  warn: slow  ", false,
       TurnFailure{"rate_limit: quota hit; stderr: warn: slow", FailureKind::Provider}},
      {"reason already in message", "exited", 1,
       result(R"("is_error":true,"terminal_reason":"rate_limit")"), "", false,
       TurnFailure{"rate_limit", FailureKind::Provider}},
      {"key masked", "exited", 1,
       init + R"({"type":"assistant","error":"bad key sk-ant-1"})" + "\n" +
           R"({"type":"result","is_error":true})",
       "using sk-ant-1", false,
       TurnFailure{"bad key ***; stderr: using ***", FailureKind::Provider}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TurnVerdict got = interpret_turn(c.state, c.code, c.out, c.err, "sk-ant-1", c.canceled);
    ASSERT_EQ(got.index(), c.verdict.index());
    if (const auto* answer = std::get_if<TurnAnswer>(&got)) {
      const auto& want = std::get<TurnAnswer>(c.verdict);
      EXPECT_EQ(answer->result, want.result);
      EXPECT_EQ(answer->cli_version, want.cli_version);
      EXPECT_EQ(answer->session_id, want.session_id);
    } else {
      const auto& failure = std::get<TurnFailure>(got);
      EXPECT_EQ(failure.message, std::get<TurnFailure>(c.verdict).message);
      EXPECT_EQ(failure.kind, std::get<TurnFailure>(c.verdict).kind);
    }
  }
  // Standard error is cut at 200 characters.
  const std::string long_err(300, 'e');
  const auto failure = std::get<TurnFailure>(
      interpret_turn("exited", 1, result(R"("is_error":false,"result":"r")"), long_err, "", false));
  EXPECT_EQ(failure.message, "r; stderr: " + std::string(200, 'e'));
  // A key across the cut shows none of itself.
  const std::string straddling = std::string(197, 'e') + "sk-ant-1";
  const auto cut = std::get<TurnFailure>(interpret_turn(
      "exited", 1, result(R"("is_error":false,"result":"r")"), straddling, "sk-ant-1", false));
  EXPECT_EQ(cut.message, "r; stderr: " + std::string(197, 'e') + "***");
}

// The fake agent installed as "claude" writes a recorded run; the planned start reaches it with
// only the Anthropic key, and both decoders read its real output.
TEST(ClaudeStream, ARunOfTheFakeCliDecodesAndSeesOnlyItsOwnKey) {
  namespace asio = boost::asio;
  orrery_testing::ScopedEnv env;
  env.set("PATH", "/usr/bin:/bin");
  env.set("OPENAI_API_KEY", "sk-openai");
  env.set("CODEX_API_KEY", "ck");
  env.set("XAI_API_KEY", "xai");
  env.set("ANTHROPIC_API_KEY", "inherited");
  orrery_testing::FakeAgentBin bin;
  const json lines = json::array({
      {{"send",
        {{"session_id", "s-1"}, {"subtype", "init"}, {"type", "system"}, {"version", "2.0"}}}},
      {{"send",
        {{"event", {{"delta", {{"text", "Hi"}, {"type", "text_delta"}}}}},
         {"type", "stream_event"}}}},
      {{"raw", "{\"type\":\"assistant\",\"message\":{\"content\":\"Hi there\"}}\r\n"}},
      {{"send",
        {{"is_error", false}, {"result", "Hi there"}, {"subtype", "success"}, {"type", "result"}}}},
  });
  const auto program =
      bin.install("claude", json{{"framing", "stream-json"}, {"start", lines}}.dump());
  ClaudeCliNativeLaunch run = launch();
  run.program = program;

  asio::io_context io;
  process_exec::PipedSpec spec;
  spec.argv = native_argv(run, "s-1");
  spec.env = native_env_with_overrides(program, std::nullopt, "sk-ant");
  auto child = process_exec::spawn_piped(io.get_executor(), spec);
  ASSERT_TRUE(child) << child.error().message;
  child->take_stdin().reset();  // the fake ends at the end of its input
  auto out = child->take_stdout();
  StreamJsonCursor cursor;
  std::string all;
  orrery_testing::run_awaitable(io, [&]() -> asio::awaitable<int> {
    char buffer[7];  // small reads: lines arrive in pieces
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n = co_await out->async_read_some(
          asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
      if (ec || n == 0) {
        co_return 0;
      }
      cursor.push(std::string_view(buffer, n));
      all.append(buffer, n);
    }
  }());
  EXPECT_EQ(cursor.public_text(), "Hi there");
  EXPECT_TRUE(cursor.result_seen());
  const TurnVerdict verdict = interpret_turn("exited", 0, all, "", "sk-ant", false);
  ASSERT_TRUE(std::holds_alternative<TurnAnswer>(verdict));
  EXPECT_EQ(std::get<TurnAnswer>(verdict).session_id, "s-1");
  EXPECT_EQ(std::get<TurnAnswer>(verdict).cli_version, "2.0");

  const json seen = bin.record("claude").at(0)["env"];
  EXPECT_EQ(seen["ANTHROPIC_API_KEY"], "sk-ant");
  EXPECT_EQ(seen["PATH"], bin.dir().string() + ":/usr/bin:/bin");
  for (std::string_view key : {"OPENAI_API_KEY", "CODEX_API_KEY", "XAI_API_KEY"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(seen.contains(key));
  }
  EXPECT_EQ(bin.record("claude").at(0)["argv"], json(spec.argv));
}

}  // namespace
}  // namespace ai_provider_adapters::claude::stream
