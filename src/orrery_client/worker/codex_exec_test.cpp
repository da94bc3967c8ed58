#include "orrery_client/worker/codex_exec.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "orrery_client/worker/provider_run.hpp"
#include "orrery_client/worker/run_dir.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_agent.hpp"
#include "testing/program_path.hpp"
#include "testing/scoped_env.hpp"

// g++ 12 mistakes the allocator of inlined Asio coroutine frames for a mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orrery_client::worker {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;

std::string raw_line(const json& frame) {
  return json{{"raw", frame.dump() + "\n"}}.dump();
}

const std::string kAnswer = raw_line(
    {{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", "codex says hi"}}}});

class CodexLaneRun : public ::testing::Test {
protected:
  CodexLaneRun() {
    env.set("OPENAI_API_KEY", "sk-openai-secret");
    env.set("CODEX_HOME", "/codex-home");
  }

  ProviderRunInputs inputs(std::string_view scenario,
                           CodexLane::Kind kind = CodexLane::Kind::Exec) {
    ProviderRunInputs in;
    in.worker_home = bin.scratch() / "home";
    in.instruction_id = "x1";
    in.provider.family = provider::ProviderFamily::Codex;
    in.provider.executable = bin.install("codex", scenario).string();
    in.provider.effort = "low";
    in.model = "gpt-6";
    in.prompt = "the prompt\n";  // the fake agent records whole lines
    in.codex_lane = CodexLane{kind, bin.scratch() / "app-server", {}};
    in.activity = std::make_shared<activity::SharedActivityLog>();
    in.process = std::make_shared<ProcessRecord>();
    in.cancel = std::make_shared<std::atomic<bool>>(false);
    in.receipt = std::make_shared<ReceiptSlot>();
    in.settings.self = orrery_testing::orrery_client_path();
    in.settings.waits.lane_tick = 20ms;
    in.settings.waits.escalation =
        1500ms;  // generous, so a prompt stop is never mistaken for a late one
    in.settings.after_exit = 300ms;
    in.settings.exit_wait = 2s;
    in.settings.kill_wait = 1s;
    in.settings.stderr_wait = 300ms;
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

  orrery_testing::ScopedEnv env;
  asio::io_context io;
  orrery_testing::FakeAgentBin bin;
};

TEST_F(CodexLaneRun, ExecAnswersWithTheLastAgentMessage) {
  ProviderRunInputs in =
      inputs(R"({"start": [)" + raw_line({{"type", "thread.started"}, {"model", "gpt-6-x"}}) + "," +
             kAnswer + "," + raw_line({{"type", "turn.completed"}}) + "]}");
  in.codex_cells = std::make_shared<CodexCells>();
  auto cells = in.codex_cells;
  auto log = in.activity;
  const auto dir = run_dir(in.worker_home, in.instruction_id);
  auto result = run(std::move(in));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->answer, "codex says hi");
  EXPECT_EQ(result->model, "gpt-6-x");
  EXPECT_EQ(log->log.pending_text(), "codex says hi");
  ASSERT_TRUE(cells->duration_ms);
  EXPECT_GT(*cells->duration_ms, 0.0);
  EXPECT_EQ(cells->final_record, json({{"type", "turn.completed"}}));
  const auto record = bin.record("codex").at(0);
  EXPECT_EQ(record["cwd"], dir.string());
  EXPECT_EQ(record["pgid"], record["pid"]);
  EXPECT_EQ(record["argv"][1], "exec");
  EXPECT_FALSE(record["env"].contains("OPENAI_API_KEY"));
  EXPECT_EQ(record["env"].value("CODEX_HOME", ""), "/codex-home");
  EXPECT_EQ(bin.received("codex"), std::vector<std::string>{"the prompt"});
  EXPECT_TRUE(orrery_testing::process_gone(record["pid"].get<int>(), 2s));
}

TEST_F(CodexLaneRun, ExecFailuresAndCancellation) {
  struct Case {
    std::string_view name;
    std::string scenario;
    std::optional<std::chrono::milliseconds> cancel_after;
    std::string error;
  };
  const Case cases[] = {
      {"exit 0 without a message", R"({"start": [{"stderr": "warn\n"}]})", std::nullopt,
       "codex doer returned empty output — stderr tail: warn\n"},
      {"exit 1", R"({"start": [{"stderr": "bad flag"}, {"exit": 1}]})", std::nullopt,
       "codex failed (exit 1): bad flag"},
      {"stream error",
       R"({"start": [)" + raw_line({{"type", "error"}, {"message", "quota"}}) + "," + kAnswer +
           "]}",
       std::nullopt, "quota"},
      {"stops on SIGTERM", R"({"exit_at_eof": false})", 200ms,
       "instruction cancelled; the Codex process group was stopped"},
      {"ignores SIGTERM and keeps streaming",
       R"({"ignore_sigterm": true, "start": [)" + kAnswer + R"(, {"sleep_ms": 100}, )" + kAnswer +
           R"(, {"sleep_ms": 20000}]})",
       200ms, "instruction cancelled; the provider did not stop on request and was terminated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run(inputs(c.scenario), c.cancel_after);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    const auto record = bin.record("codex");
    ASSERT_FALSE(record.empty());
    EXPECT_TRUE(orrery_testing::process_gone(record.back().value("pid", 0), 2s));
  }
}

TEST_F(CodexLaneRun, ExecStopsReadingWhenAGrandchildKeepsStdoutOpen) {
  ProviderRunInputs in = inputs(R"({"grandchild_holds_stdout": true, "start": [)" + kAnswer + "]}");
  const auto started = std::chrono::steady_clock::now();
  auto result = run(std::move(in));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->answer, "codex says hi");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  const auto record = bin.record("codex");
  ASSERT_GE(record.size(), 2u);
  EXPECT_TRUE(orrery_testing::process_gone(record[1].at("grandchild").get<int>(), 2s));
}

// Answers once the app-server wrote its first line, as a conversation would.
class ScriptedDriver : public codex_app_server::Driver {
public:
  asio::awaitable<std::expected<codex_app_server::Outcome, codex_app_server::Fail>> run(
      codex_app_server::Pipes pipes,
      provider::BoundProvider,
      std::string model,
      std::string,
      codex_app_server::Request) override {
    std::string line;
    auto [error, n] = co_await asio::async_read_until(*pipes.reader, asio::dynamic_buffer(line),
                                                      '\n', asio::as_tuple(asio::use_awaitable));
    if (error) {
      co_return std::unexpected(codex_app_server::Fail{"app-server closed", "X"});
    }
    codex_app_server::Outcome outcome;
    outcome.answer = "from app-server";
    outcome.model = model;
    outcome.receipt = json{{"line", line.substr(0, n - 1)}};
    co_return outcome;
  }
};

TEST_F(CodexLaneRun, AppServerLaneFillsTheReceiptAndStopsTheServer) {
  ProviderRunInputs in = inputs(R"({"exit_at_eof": false, "start": [{"raw": "ready\n"}]})",
                                CodexLane::Kind::AppServer);
  in.app_server = std::make_shared<ScriptedDriver>();
  auto receipt = in.receipt;
  auto result = run(std::move(in));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->answer, "from app-server");
  EXPECT_EQ(result->model, "gpt-6");
  EXPECT_EQ(receipt->source, "codex-cli");
  EXPECT_EQ(receipt->value, json({{"line", "ready"}}));
  const auto record = bin.record("codex").at(0);
  EXPECT_EQ(record["argv"][1], "app-server");
  EXPECT_EQ(record["env"].value("NO_BROWSER", ""), "1");
  EXPECT_TRUE(orrery_testing::process_gone(record["pid"].get<int>(), 2s));

  // A control without a recorded thread is refused before anything starts.
  ProviderRunInputs control = inputs("{}", CodexLane::Kind::AppServer);
  control.codex_lane->request.control = "fork";
  control.codex_lane->request.recorded_thread = "";
  control.app_server = std::make_shared<ScriptedDriver>();
  auto refused = run(std::move(control));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "codex app-server control \"fork\" acts on a recorded thread only; without one it "
            "would start an unrelated session");
  EXPECT_EQ(bin.record("codex").size(), 0u);

  // Cancelled while the server ignores SIGTERM: the drive is abandoned after the grace.
  ProviderRunInputs stuck =
      inputs(R"({"ignore_sigterm": true, "exit_at_eof": false})", CodexLane::Kind::AppServer);
  stuck.app_server = std::make_shared<ScriptedDriver>();
  auto cancelled = run(std::move(stuck), 200ms);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(),
            "instruction cancelled; the provider did not stop on request and was terminated");
  EXPECT_TRUE(orrery_testing::process_gone(bin.record("codex").at(0).at("pid").get<int>(), 2s));
}

TEST(CodexExec, Texts) {
  EXPECT_EQ(codex_exec::exit_error("1", ""), "codex failed (exit 1)");
  EXPECT_EQ(codex_exec::empty_error(""), "codex doer returned empty output");
  EXPECT_EQ(codex_exec::exit_label(std::nullopt), std::nullopt);
  EXPECT_EQ(codex_exec::exit_label(0), "0");
  EXPECT_EQ(codex_exec::exit_label(256), "1");
}

}  // namespace
}  // namespace orrery_client::worker
