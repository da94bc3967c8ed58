// The Codex app-server session of a Codex binding: its launch (planned command line and
// environment, handshake, thread, MCP readiness) and its turns, over the agent adapters' Codex
// session.

#include <memory>
#include <string>
#include <vector>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/acp/session/plan.hpp"
#include "ai_provider_adapters/codex/rpc.hpp"
#include "ai_provider_adapters/codex/session/app_server_plan.hpp"
#include "ai_provider_adapters/codex/session/codex_session.hpp"
#include "orrery_client/worker/provider.hpp"

// g++ 12 mistakes the allocator of inlined Asio coroutine frames for a mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orrery_client::worker::provider {

namespace asio = boost::asio;
namespace codex = ai_provider_adapters::codex::session;
using nlohmann::json;

namespace {

using Launched = std::expected<std::unique_ptr<CodexSession>, std::string>;

// A launched app-server session: one streamed turn at a time with the binding's effort.
class AppServerSession final : public CodexSession {
public:
  AppServerSession(codex::CodexSession session, std::optional<std::string> effort)
      : session_(std::move(session)), effort_(std::move(effort)) {}

  asio::awaitable<std::expected<TurnOutcome, std::string>> prompt(
      std::string text,
      std::shared_ptr<std::atomic<bool>> cancel,
      std::function<void(const std::string&)> on_chunk) override {
    std::vector<codex::CodexContentBlock> input{codex::CodexContentBlock{std::move(text)}};
    auto turn = co_await session_.turn_streaming(std::move(input), effort_, std::move(cancel),
                                                 std::move(on_chunk));
    if (!turn) {
      co_return std::unexpected(turn.error().display());
    }
    if (turn->status != "completed") {
      co_return std::unexpected(fmt::format(fmt::runtime(kCodexTurnEndedFormat), turn->status,
                                            turn->error.value_or(std::string())));
    }
    co_return TurnOutcome{std::move(turn->text), std::nullopt};
  }

  asio::awaitable<void> shutdown() override { co_await session_.shutdown(); }

private:
  codex::CodexSession session_;
  std::optional<std::string> effort_;
};

std::string display(const codex::CodexError& error) {
  return error.display();
}

// The handshake, a new thread running `model` in `run_dir`, bound to the session, and the wait
// for the Dezi server's readiness on it.
asio::awaitable<std::expected<void, codex::CodexError>> open_thread(
    codex::CodexSession& session,
    const std::string& model,
    const std::filesystem::path& run_dir,
    const ai_provider_adapters::AgentWaits& waits) {
  auto hello = co_await session.initialize_with(std::string(codex::kClientName),
                                                std::string(codex::kClientTitle),
                                                std::string(codex::kClientVersion));
  if (!hello) {
    co_return std::unexpected(std::move(hello.error()));
  }
  json params{{"approvalPolicy", kCodexApprovalPolicy},
              {"cwd", ai_provider_adapters::acp::session::display_path(run_dir)},
              {"developerInstructions", kCodexDeveloperInstructions},
              {"model", model},
              {"sandbox", kCodexSandbox}};
  auto thread = co_await session.request(std::string(kThreadStart), std::move(params));
  if (!thread) {
    co_return std::unexpected(std::move(thread.error()));
  }
  const json* id = nullptr;
  if (thread->is_object() && thread->contains("thread") && (*thread)["thread"].is_object() &&
      (*thread)["thread"].contains("id")) {
    id = &(*thread)["thread"]["id"];
  }
  if (id == nullptr || !id->is_string()) {
    const std::string answer = thread->dump(-1, ' ', false, json::error_handler_t::replace);
    co_return std::unexpected(
        codex::make_codex_error(codex::CodexErrorCode::Protocol,
                                fmt::format(fmt::runtime(kThreadMissingIdFormat), answer)));
  }
  session.scope().set_thread_text(id->get_ref<const std::string&>());
  co_return co_await session.wait_mcp_ready(waits.mcp_ready);
}

}  // namespace

asio::awaitable<Launched> launch_codex(const BoundProvider& bound,
                                       const std::string& model,
                                       const HandServer& hand,
                                       const std::filesystem::path& run_dir,
                                       SpawnObserver spawn_observer,
                                       const LaunchSettings& settings) {
  const std::filesystem::path program = bound.executable;
  const std::string server = codex::sanitize_mcp_name(kHandServerName);
  codex::AppServerLaunchOptions plan;
  plan.overrides = codex::standard_overrides();
  auto wrapped = grouped_argv(
      codex::build_app_server_argv(program, {{server, hand.command, hand.args, {}}}, plan),
      settings.self);
  if (!wrapped) {
    co_return std::unexpected(std::move(wrapped.error()));
  }
  codex::CodexSessionOptions options;
  options.waits = settings.waits;
  const auto executor = co_await asio::this_coro::executor;
  const auto env = codex::build_app_server_env(program);
  const std::vector<std::string> expected{server};
  auto started =
      codex::CodexSession::spawn(executor, *wrapped, run_dir, env, expected,
                                 std::string(ai_provider_adapters::codex::rpc::kDynamicToolRefusal),
                                 options);
  if (!started) {
    co_return std::unexpected(display(started.error()));
  }
  codex::CodexSession session = std::move(*started);
  if (spawn_observer) {
    spawn_observer(session.pid());
  }
  if (auto opened = co_await open_thread(session, model, run_dir, settings.waits); !opened) {
    co_await session.shutdown();
    co_return std::unexpected(opened.error().display());
  }
  co_return std::make_unique<AppServerSession>(std::move(session), bound.effort);
}

}  // namespace orrery_client::worker::provider
