#include "orrery_client/worker/provider_run.hpp"

#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

// MCP ready right after session/new, as a Grok agent reports it.
constexpr std::string_view kSessionReady =
    R"("session/new": [{"reply": {"sessionId": "sess-1"}},
                       {"mcp_status": {"server": "orrery-hand", "status": "ready"}}])";

class ProviderRunTest : public ::testing::Test {
protected:
  ProviderRunTest() {
    env.set("OPENAI_API_KEY", "sk-openai-secret");
    env.set("XAI_API_KEY", "xai-secret");
  }

  ProviderRunInputs inputs(provider::ProviderFamily family, const std::string& executable) {
    ProviderRunInputs in;
    in.worker_home = bin.scratch() / "home";
    in.instruction_id = "ins/1";
    in.provider.family = family;
    in.provider.executable = executable;
    in.provider.model = "m-1";
    in.model = "m-1";
    in.prompt = "say hello";
    in.activity = std::make_shared<activity::SharedActivityLog>();
    in.process = std::make_shared<ProcessRecord>();
    in.cancel = std::make_shared<std::atomic<bool>>(false);
    in.receipt = std::make_shared<ReceiptSlot>();
    in.settings.self = orrery_testing::orrery_client_path();
    in.settings.waits.reply_deadline = 5s;
    in.settings.waits.mcp_ready = 5s;
    in.settings.waits.lane_tick = 20ms;
    in.settings.waits.cancel_watch_tick = 5ms;
    in.settings.waits.escalation =
        1500ms;  // generous, so a prompt stop is never mistaken for a late one
    in.settings.after_exit = 300ms;
    in.settings.exit_wait = 2s;
    in.settings.kill_wait = 1s;
    in.settings.stderr_wait = 300ms;
    in.settings.launch_watch_tick = 10ms;
    in.lane_options.idle_limit = 5s;
    return in;
  }

  ProviderRunInputs grok(std::string_view scenario) {
    return inputs(provider::ProviderFamily::Grok, bin.install("grok", scenario).string());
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

  // The agent's own process id from its record.
  int agent_pid(std::string_view name) { return bin.record(name).at(0).at("pid").get<int>(); }

  std::vector<json> received(std::string_view name, std::string_view method) {
    std::vector<json> out;
    for (const auto& line : bin.received(name)) {
      json frame = json::parse(line, nullptr, false);
      if (frame.is_object() && frame.value("method", "") == method) {
        out.push_back(frame);
      }
    }
    return out;
  }

  orrery_testing::ScopedEnv env;
  asio::io_context io;
  orrery_testing::FakeAgentBin bin;
};

TEST_F(ProviderRunTest, GrokTurnStreamsChunksEndsTheTurnAndLeavesNoProcess) {
  ProviderRunInputs in = grok(std::string(R"({"grandchild_holds_stdout": true, "methods": {)") +
                              std::string(kSessionReady) + R"(,
    "session/prompt": [{"chunk": "Hello "}, {"sleep_ms": 20},
                       {"update": {"sessionUpdate": "tool_call", "toolCallId": "t1",
                                   "title": "read", "status": "pending"}},
                       {"chunk": "world  "}, {"reply": {"stopReason": "end_turn"}}]}})");
  auto log = in.activity;
  auto process = in.process;
  const auto dir = run_dir(in.worker_home, in.instruction_id);
  auto result = run(std::move(in));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->answer, "Hello world");
  // The tool call flushed the text before it into an entry and was queued as an activity.
  ASSERT_EQ(log->log.entries(), std::vector<std::string>{"Hello "});
  EXPECT_EQ(log->log.pending_text(), "world  ");
  ASSERT_EQ(log->log.executor_events().size(), 1u);
  EXPECT_EQ(log->log.executor_events()[0]["toolCallId"], "t1");
  ASSERT_EQ(log->log.queued().size(), 1u);
  EXPECT_EQ(log->log.queued()[0]["kind"], "tool_call");
  EXPECT_TRUE(log->log.first_text_at().has_value());

  const int pid = agent_pid("grok");
  EXPECT_EQ(bin.record("grok").at(0).at("pgid").get<int>(), pid);  // its own group
  {
    std::lock_guard lock(process->mutex);
    EXPECT_EQ(process->pid, static_cast<std::uint32_t>(pid));
    EXPECT_FALSE(process->first_snapshot.empty());
  }
  EXPECT_TRUE(orrery_testing::process_gone(pid, 2s));
  // The whole group is gone, including a helper the agent started.
  EXPECT_TRUE(
      orrery_testing::process_gone(bin.record("grok").at(1).at("grandchild").get<int>(), 2s));

  // The agent was given the Dezi server and the run folder, and only its own vendor's key.
  const auto opened = received("grok", "session/new");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["params"]["mcpServers"][0]["name"], "orrery-hand");
  EXPECT_EQ(opened[0]["params"]["mcpServers"][0]["command"], orrery_testing::orrery_client_path());
  EXPECT_EQ(opened[0]["params"]["cwd"], dir.string());
  EXPECT_EQ(opened[0]["params"]["_meta"]["agentProfile"]["name"], "orrery-vuzed-avov");
  EXPECT_TRUE(opened[0]["params"]["_meta"]["rules"].get<std::string>().starts_with(
      "You are running under Orrery Derod."));
  const auto init = received("grok", "initialize");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0]["params"]["clientInfo"],
            json({{"name", "orrery-client"}, {"title", "Orrery"}, {"version", "0.2.0"}}));
  EXPECT_TRUE(std::filesystem::exists(dir / ".grok" / "config.toml"));
  const json agent_env = bin.record("grok").at(0).at("env");
  EXPECT_FALSE(agent_env.contains("OPENAI_API_KEY"));
  EXPECT_EQ(agent_env.value("XAI_API_KEY", ""), "xai-secret");
  const json argv = bin.record("grok").at(0).at("argv");
  EXPECT_EQ(argv.back(), "stdio");
}

TEST_F(ProviderRunTest, CancelMidTurnSendsOneCancelAndStopsTheAgent) {
  ProviderRunInputs in = grok(std::string(R"({"methods": {)") + std::string(kSessionReady) + R"(,
    "session/prompt": [{"chunk": "partial"}, {"wait_for": "session/cancel", "timeout_ms": 5000},
                       {"reply": {"stopReason": "cancelled"}}]}})");
  auto log = in.activity;
  auto result = run(std::move(in), 300ms);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("instruction cancelled: ")) << result.error();
  EXPECT_EQ(received("grok", "session/cancel").size(), 1u);
  EXPECT_EQ(log->log.pending_text(), "partial");
  EXPECT_TRUE(orrery_testing::process_gone(agent_pid("grok"), 2s));
}

TEST_F(ProviderRunTest, AnAgentThatIgnoresTheCancelIsTerminatedAfterTheGrace) {
  ProviderRunInputs in = grok(std::string(R"({"ignore_sigterm": true, "methods": {)") +
                              std::string(kSessionReady) + R"(,
    "session/prompt": [{"chunk": "busy"}, {"sleep_ms": 20000}]}})");
  const auto started = std::chrono::steady_clock::now();
  auto result = run(std::move(in), 200ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "instruction cancelled; the provider did not stop on request and was terminated");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(orrery_testing::process_gone(agent_pid("grok"), 2s));
}

TEST_F(ProviderRunTest, RefusalsBeforeAndDuringTheLaunch) {
  {
    ProviderRunInputs in = grok("{}");
    in.cancel->store(true);
    const auto dir = run_dir(in.worker_home, in.instruction_id);
    auto result = run(std::move(in));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "instruction cancelled before the provider was launched");
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_TRUE(bin.record("grok").empty());
  }
  {
    ProviderRunInputs in = grok("{}");
    in.dezi = RelayRuntime{bin.scratch() / "relay"};
    auto result = run(std::move(in));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the Vuzed-Avov relay runs only on the Claude and Codex CLI lanes");
    EXPECT_TRUE(bin.record("grok").empty());
  }
  {
    ProviderRunInputs in = inputs(provider::ProviderFamily::Api, "");
    auto result = run(std::move(in));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "provider launch failed: API connections are served by the in-process API lane");
  }
  {
    ProviderRunInputs in = grok(std::string(R"({"methods": {)") + std::string(kSessionReady) + R"(,
      "session/prompt": [{"chunk": "   "}, {"reply": {"stopReason": "end_turn"}}]}})");
    auto result = run(std::move(in));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "provider returned an empty response");
    EXPECT_TRUE(orrery_testing::process_gone(agent_pid("grok"), 2s));
  }
  {
    // Cancelled while the agent's MCP server is still starting: no prompt is sent.
    ProviderRunInputs in = grok(R"({"methods": {"session/new": [{"reply": {"sessionId": "sess-1"}},
        {"mcp_status": {"server": "orrery-hand", "status": "initializing"}}]}})");
    auto result = run(std::move(in), 300ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "instruction cancelled during provider startup; no prompt was sent");
    EXPECT_TRUE(received("grok", "session/prompt").empty());
    EXPECT_TRUE(orrery_testing::process_gone(agent_pid("grok"), 2s));
  }
}

TEST_F(ProviderRunTest, KimiAndGeminiSessionsOverAcp) {
  struct Case {
    std::string_view name;
    provider::ProviderFamily family;
    std::string scenario;
    std::string_view first_arg;
    bool rules;
  };
  const Case cases[] = {
      {"kimi", provider::ProviderFamily::Kimi,
       R"({"methods": {"session/set_config_option": [{"reply": {"configOptions":
           [{"id": "model", "currentValue": "m-1"}]}}],
         "session/prompt": [{"chunk": "kimi answer"}, {"reply": {"stopReason": "end_turn"}}]}})",
       "acp", true},
      {"gemini", provider::ProviderFamily::Gemini,
       R"({"methods": {"session/prompt": [{"chunk": "gemini answer"},
           {"reply": {"stopReason": "end_turn"}}]}})",
       "--acp", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderRunInputs in = inputs(c.family, bin.install(c.name, c.scenario).string());
    auto result = run(std::move(in));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->answer, std::string(c.name) + " answer");
    const auto record = bin.record(c.name).at(0);
    EXPECT_EQ(record["argv"][1], c.first_arg);
    EXPECT_FALSE(record["env"].contains("XAI_API_KEY"));
    EXPECT_FALSE(record["env"].contains("OPENAI_API_KEY"));
    const auto opened = received(c.name, "session/new");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]["params"].contains("_meta"), c.rules);
    EXPECT_TRUE(orrery_testing::process_gone(record["pid"].get<int>(), 2s));
  }
}

// A Codex app-server session as the Codex drivers would give it.
class FakeCodexSession : public provider::CodexSession {
public:
  explicit FakeCodexSession(std::shared_ptr<int> shutdowns) : shutdowns_(std::move(shutdowns)) {}
  asio::awaitable<std::expected<TurnOutcome, std::string>> prompt(
      std::string text,
      std::shared_ptr<std::atomic<bool>>,
      std::function<void(const std::string&)> on_chunk) override {
    on_chunk("chunk");
    co_return TurnOutcome{"  echo: " + text + "\n", std::string("gpt-6")};
  }
  asio::awaitable<void> shutdown() override {
    ++*shutdowns_;
    co_return;
  }

private:
  std::shared_ptr<int> shutdowns_;
};

TEST_F(ProviderRunTest, CodexSessionsComeFromTheCodexDriversAndAreShutDown) {
  ProviderRunInputs in = inputs(provider::ProviderFamily::Codex, "/bin/codex");
  auto shutdowns = std::make_shared<int>(0);
  in.codex_launcher = [shutdowns](const provider::BoundProvider&, const std::string&,
                                  const HandServer& hand, const std::filesystem::path&,
                                  provider::SpawnObserver)
      -> asio::awaitable<std::expected<std::unique_ptr<provider::CodexSession>, std::string>> {
    EXPECT_EQ(hand.command, orrery_testing::orrery_client_path());
    co_return std::make_unique<FakeCodexSession>(shutdowns);
  };
  auto log = in.activity;
  auto result = run(std::move(in));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->answer, "echo: say hello");
  EXPECT_EQ(result->model, "gpt-6");
  EXPECT_EQ(*shutdowns, 1);
  EXPECT_EQ(log->log.pending_text(), "chunk");

  // Without a launcher of its own the lane starts the app-server itself; a missing program
  // fails the launch with the session's error.
  ProviderRunInputs unserved = inputs(provider::ProviderFamily::Codex, "/bin/codex");
  auto refused = run(std::move(unserved));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "provider launch failed: codex_transport: codex stdout closed");
}

TEST_F(ProviderRunTest, KillingASessionWhoseAgentExitedCompletes) {
  const auto program =
      bin.install("grok", std::string(R"({"methods": {)") + std::string(kSessionReady) + "}}");
  provider::BoundProvider bound;
  bound.family = provider::ProviderFamily::Grok;
  bound.executable = program.string();
  provider::LaunchSettings settings;
  settings.self = orrery_testing::orrery_client_path();
  settings.waits.mcp_ready = 5s;
  // Launches, lets the agent die, then stops the session: the answer is the pid cell after the
  // stop, or the launch error.
  auto body = [&]() -> asio::awaitable<std::string> {
    // Named values: g++ 12 mishandles temporaries bound to references across a co_await.
    const HandServer hand{"/bin/true", {}, {}};
    const std::filesystem::path dir = bin.scratch() / "run";
    auto launched = co_await provider::launch(io.get_executor(), bound, "m", hand, dir, nullptr,
                                              nullptr, settings);
    if (!launched) {
      co_return launched.error();
    }
    const int pid = agent_pid("grok");
    EXPECT_EQ(launched->pid(), static_cast<std::uint32_t>(pid));
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(orrery_testing::process_gone(pid, 2s));
    co_await launched->kill();
    co_return std::to_string(launched->pid());
  };
  EXPECT_EQ(orrery_testing::run_awaitable(io, body()), "0");
}

TEST(LaunchModel, StrictLaneThenPacketThenConnection) {
  provider::BoundProvider bound;
  bound.family = provider::ProviderFamily::Grok;
  bound.model = "configured";
  auto plain = launch_model(json::object(), bound, "/home");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->model, "configured");
  EXPECT_FALSE(plain->resolution);
  auto chosen = launch_model(
      json{{"executionOptions", {{"model", "opt"}}},
           {"scope", {{"adaptiveDagWorker", {{"resourceBinding", {{"model", " dag "}}}}}}}},
      bound, "/home");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->model, " dag ");
  bound.family = provider::ProviderFamily::Api;
  auto blank = launch_model(json{{"executionOptions", {{"model", "  "}}}}, bound, "/home");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "the packet selects a blank API model; refusing the provider default");
  auto typed = launch_model(json{{"executionOptions", {{"model", 5}}}}, bound, "/home");
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error(), "the packet's model selection is not a string model id");
  const receipt::StrictLane strict = [](const json&, const provider::BoundProvider&,
                                        const std::filesystem::path&)
      -> std::expected<std::optional<orrery_protocol::receipt::catalog::CatalogResolution>,
                       std::string> {
    orrery_protocol::receipt::catalog::CatalogResolution resolution;
    resolution.requested_transport_id = "pinned";
    return resolution;
  };
  auto pinned =
      launch_model(json{{"executionOptions", {{"model", "opt"}}}}, bound, "/home", strict);
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->model, "pinned");
  EXPECT_TRUE(pinned->resolution);
}

TEST(RunDir, ReplacesEveryOtherCharacter) {
  EXPECT_EQ(run_dir("/h", "a-b_C9/..é"), std::filesystem::path("/h/var/worker-runs/a-b_C9_____"));
}

}  // namespace
}  // namespace orrery_client::worker
