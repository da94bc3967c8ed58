// The launch of an ACP agent session for a bound provider and one turn on a running session.

#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/acp/session/grok_acp_session.hpp"
#include "ai_provider_adapters/acp/session/plan.hpp"
#include "ai_provider_adapters/gemini/launch.hpp"
#include "ai_provider_adapters/kimi/launch.hpp"
#include "orrery_client/worker/provider.hpp"

// g++ 12 mistakes the allocator of inlined Asio coroutine frames for a mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orrery_client::worker::provider {

namespace acp = ai_provider_adapters::acp::session;
namespace kimi = ai_provider_adapters::kimi::launch;
namespace gemini = ai_provider_adapters::gemini::launch;

namespace {

// The agent's own command line and environment, after its integration files were written.
struct AgentPlan {
  std::vector<std::string> argv;
  acp::EnvPlan env;
};

std::expected<AgentPlan, std::string> plan_agent(const BoundProvider& bound,
                                                 const std::string& model,
                                                 const std::filesystem::path& run_dir) {
  const std::filesystem::path program = bound.executable;
  switch (bound.family) {
    case ProviderFamily::Grok: {
      if (auto written =
              acp::write_brain_integration_permission_config(run_dir, acp::kGrokPermissionConfig);
          !written) {
        return std::unexpected(written.error().message());
      }
      std::optional<std::string_view> effort;
      if (bound.effort) {
        effort = *bound.effort;
      }
      return AgentPlan{acp::plan_acp_argv(program, model, effort, acp::GrokSwitches{}),
                       acp::plan_acp_env(program)};
    }
    case ProviderFamily::Kimi: {
      kimi::KimiAgentDescription agent{
          std::string(kimi::kCallerDescription),
          std::string(kimi::kCallerBody),
          {std::begin(kimi::kCallerTools), std::end(kimi::kCallerTools)}};
      if (auto written = kimi::write_kimi_agent(run_dir, kimi::format_kimi_agent_markdown(agent),
                                                kimi::kCallerHead);
          !written) {
        return std::unexpected(written.error().message());
      }
      return AgentPlan{kimi::plan_kimi_acp_argv(program), kimi::plan_kimi_acp_env(program)};
    }
    default: {
      gemini::GeminiPolicyDescription policy{
          std::string(gemini::kCallerHeader),
          {std::begin(gemini::kCallerTools), std::end(gemini::kCallerTools)},
          std::string(gemini::kCallerDenyMessage)};
      auto written = gemini::write_gemini_policy(run_dir, gemini::kCallerPolicyFolder,
                                                 gemini::kCallerPolicyFile,
                                                 gemini::format_gemini_policy_toml(policy));
      if (!written) {
        return std::unexpected(written.error().message());
      }
      return AgentPlan{gemini::plan_gemini_acp_argv(program, model, *written),
                       gemini::plan_gemini_acp_env(program)};
    }
  }
}

// Offered to every agent: no client-side file or terminal operations.
nlohmann::json client_capabilities() {
  return {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}};
}

// The Grok agent profile: the agent's own project tools are disallowed.
nlohmann::json grok_agent_profile() {
  return {{"name", "orrery-vuzed-avov"},
          {"description", "Orrery Derod delegates project file/command ops to Dezi MCP"},
          {"promptMode", "extend"},
          {"disallowedTools",
           {"read_file", "write_file", "write", "search_replace", "edit_file", "list_dir", "grep",
            "run_terminal_cmd"}}};
}

boost::asio::awaitable<std::expected<void, std::string>> open_acp(
    acp::GrokAcpSession& session,
    const BoundProvider& bound,
    const std::string& model,
    const HandServer& hand,
    const std::filesystem::path& run_dir,
    const LaunchSettings& settings) {
  auto init = co_await session.initialize_with_client_capabilities(client_capabilities());
  if (!init) {
    co_return std::unexpected(init.error().message());
  }
  if (bound.family == ProviderFamily::Grok) {
    if (auto auth = co_await session.authenticate_first_method(); !auth) {
      co_return std::unexpected(auth.error().message());
    }
  } else if (bound.family == ProviderFamily::Kimi && !init->auth_methods.empty()) {
    nlohmann::json params = {{"methodId", init->auth_methods.front()},
                             {"_meta", {{"headless", true}}}};
    auto auth = co_await session.request(std::string("authenticate"), std::move(params));
    if (!auth) {
      co_return std::unexpected(auth.error().message());
    }
  }
  std::vector<acp::AcpMcpServer> servers{
      acp::AcpMcpServer{std::string(kHandServerName), hand.command, hand.args, {}}};
  std::optional<std::string> rules;
  if (bound.family != ProviderFamily::Gemini) {
    rules = std::string(kDerodRules);
  }
  std::expected<std::string, acp::AcpError> opened;
  if (bound.family == ProviderFamily::Grok) {
    opened = co_await session.session_new(run_dir, servers, rules);
  } else {
    opened = co_await session.session_new_without_grok_profile(run_dir, servers, rules);
  }
  if (!opened) {
    co_return std::unexpected(opened.error().message());
  }
  if (bound.family == ProviderFamily::Kimi) {
    if (auto applied = co_await session.apply_kimi_model_thinking(model, bound.thinking);
        !applied) {
      co_return std::unexpected(applied.error().message());
    }
  }
  std::expected<void, acp::AcpError> ready;
  if (bound.family == ProviderFamily::Grok) {
    ready = co_await session.wait_mcp_ready(settings.waits.mcp_ready);
  } else {
    ready = co_await session.poll_mcp_terminal_failures();
  }
  if (!ready) {
    co_return std::unexpected(ready.error().message());
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace

boost::asio::awaitable<std::expected<ProviderSession, std::string>> launch(
    boost::asio::any_io_executor executor,
    const BoundProvider& bound,
    const std::string& model,
    const HandServer& hand,
    const std::filesystem::path& run_dir,
    SpawnObserver spawn_observer,
    UpdateObserver update_observer,
    const LaunchSettings& settings) {
  std::error_code made;
  std::filesystem::create_directories(run_dir, made);
  if (made) {
    co_return std::unexpected(
        fmt::format(fmt::runtime(kCreateRunDirFormat), acp::display_path(run_dir), made.message()));
  }
  if (bound.family == ProviderFamily::Api) {
    co_return std::unexpected(std::string(kApiServedInProcess));
  }
  if (bound.family == ProviderFamily::Claude) {
    co_return std::unexpected(std::string(kClaudeLaunchesItself));
  }
  if (bound.family == ProviderFamily::Codex) {
    std::expected<std::unique_ptr<CodexSession>, std::string> codex;
    if (settings.codex_launcher) {
      codex = co_await settings.codex_launcher(bound, model, hand, run_dir, spawn_observer);
    } else {
      codex = co_await launch_codex(bound, model, hand, run_dir, spawn_observer, settings);
    }
    if (!codex) {
      co_return std::unexpected(std::move(codex.error()));
    }
    co_return ProviderSession(std::move(*codex));
  }
  auto plan = plan_agent(bound, model, run_dir);
  if (!plan) {
    co_return std::unexpected(std::move(plan.error()));
  }
  auto wrapped = grouped_argv(plan->argv, settings.self);
  if (!wrapped) {
    co_return std::unexpected(std::move(wrapped.error()));
  }
  acp::AcpSessionOptions options;
  options.waits = settings.waits;
  auto started = acp::GrokAcpSession::spawn_stdio(executor, *wrapped, run_dir,
                                                  hand_only_permission(), plan->env, options);
  if (!started) {
    co_return std::unexpected(started.error().message());
  }
  acp::GrokAcpSession session = std::move(*started);
  session.set_client_info(
      acp::AcpClientInfo{std::string(kAcpClientName), std::string(kAcpClientTitle), std::nullopt});
  if (bound.family == ProviderFamily::Grok) {
    session.set_agent_profile(grok_agent_profile());
  }
  if (spawn_observer) {
    spawn_observer(session.pid());
  }
  if (update_observer) {
    session.set_update_observer(std::move(update_observer));
  }
  if (auto opened = co_await open_acp(session, bound, model, hand, run_dir, settings); !opened) {
    co_await session.kill();
    co_return std::unexpected(std::move(opened.error()));
  }
  co_return ProviderSession(std::move(session));
}

boost::asio::awaitable<std::expected<TurnOutcome, std::string>> prompt(
    ProviderSession& session,
    std::string text,
    std::shared_ptr<std::atomic<bool>> cancel,
    std::function<void(const std::string&)> on_chunk) {
  if (auto* codex = session.codex()) {
    co_return co_await codex->prompt(std::move(text), std::move(cancel), std::move(on_chunk));
  }
  auto* agent = session.acp();
  auto turn =
      co_await agent->prompt_streaming(std::move(text), std::move(cancel), std::move(on_chunk));
  if (!turn) {
    co_return std::unexpected(turn.error().message());
  }
  co_return TurnOutcome{std::move(turn->text), agent->reported_model()};
}

}  // namespace orrery_client::worker::provider
