#include "orrery_client/worker_daemon/daemon/login_watch.hpp"

#include <algorithm>

#include "base/js/value.hpp"
#include "orrery_client/worker_daemon/daemon/daemon.hpp"
#include "orrery_client/worker_daemon/lifecycle/values.hpp"

namespace orrery_client::worker_daemon::daemon::login_watch {

namespace {

using base::js::JsObject;
using base::js::JsValue;

constexpr std::string_view kKeyVariables[] = {"CLAUDE_CODE_OAUTH_TOKEN", "ANTHROPIC_API_KEY",
                                              "ANTHROPIC_AUTH_TOKEN", "OPENAI_API_KEY",
                                              "CODEX_API_KEY"};
constexpr std::string_view kCodexHome = "CODEX_HOME";
constexpr std::string_view kClaudeConfigDir = "CLAUDE_CONFIG_DIR";

std::optional<std::string> string_at(const JsValue* value) {
  const std::string* s = value != nullptr ? value->get_if<std::string>() : nullptr;
  return s != nullptr ? std::optional(*s) : std::nullopt;
}

std::optional<std::string_view> kind_of(const JsValue& connection) {
  const JsValue* id = connection.prop("providerId");
  const std::string text = id != nullptr ? id->to_js_string() : "undefined";
  if (text == "codex-cli" || text == "codex-personal" || text == "codex-personal-cli") {
    return kCodex;
  }
  if (text == "claude-personal" || text == "claude-personal-cli") {
    return kClaudePersonal;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> seat_executable(const Daemon& daemon) {
  if (!daemon.provider_connection) {
    return std::nullopt;
  }
  const JsValue& connection = *daemon.provider_connection;
  const JsValue* runtime = daemon.resolved_runtime ? &*daemon.resolved_runtime : nullptr;
  for (const JsValue* candidate :
       {lifecycle::member(runtime, "executablePath"),
        lifecycle::member(connection.prop("runtimeResolution"), "executablePath"),
        connection.prop("executablePath")}) {
    if (auto text = string_at(candidate)) {
      return text;
    }
  }
  return std::nullopt;
}

std::optional<Plan> login_watch_plan(const Daemon& daemon) {
  if (!daemon.provider_connection) {
    return std::nullopt;
  }
  const JsValue& connection = *daemon.provider_connection;
  const auto kind = kind_of(connection);
  if (!kind) {
    return std::nullopt;
  }
  std::vector<std::pair<std::string, std::string>> environment;
  if (const JsObject* credential_env = lifecycle::member(&connection, "credentialEnv") != nullptr
                                           ? connection.prop("credentialEnv")->get_if<JsObject>()
                                           : nullptr) {
    for (const auto& entry : credential_env->entries) {
      if (const std::string* text = entry.value.get_if<std::string>()) {
        environment.emplace_back(entry.key, *text);
      }
    }
  }
  for (const std::string_view key : kKeyVariables) {
    const bool listed = std::any_of(environment.begin(), environment.end(),
                                    [&](const auto& e) { return e.first == key; });
    if (listed || daemon.env.var_non_empty(key)) {
      return std::nullopt;
    }
  }
  std::erase_if(environment,
                [](const auto& e) { return e.first != kCodexHome && e.first != kClaudeConfigDir; });
  auto config_home = string_at(connection.prop("credentialDir"));
  if (!config_home) {
    config_home = string_at(lifecycle::member(connection.prop("credentialRef"), "configHome"));
  }
  if (config_home) {
    const std::string_view variable = *kind == kCodex ? kCodexHome : kClaudeConfigDir;
    std::erase_if(environment, [&](const auto& e) { return e.first == variable; });
    environment.emplace_back(variable, *config_home);
  }
  auto program = seat_executable(daemon);
  if (!program) {
    return std::nullopt;
  }
  return Plan{std::move(*program), std::string(*kind), std::move(environment)};
}

bool ready_and_idle(const Daemon& daemon) {
  bool ready = false;
  {
    std::lock_guard lock(daemon.provider_mutex);
    const auto& state = daemon.provider_state;
    ready = !state.degraded && !state.unverified && state.lifecycle &&
            lifecycle::is_text(state.lifecycle->prop("status"), "ready");
  }
  return ready && daemon.active_units.load(std::memory_order_acquire) == 0 && !daemon.stopping();
}

}  // namespace orrery_client::worker_daemon::daemon::login_watch
