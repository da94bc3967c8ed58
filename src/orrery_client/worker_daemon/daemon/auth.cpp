#include "orrery_client/worker_daemon/daemon/auth.hpp"

#include <fmt/format.h>

#include "base/js/string.hpp"
#include "local_gateway/account.hpp"
#include "orrery_client/worker_daemon/daemon/daemon.hpp"
#include "orrery_client/worker_daemon/lifecycle/authority_token.hpp"

namespace orrery_client::worker_daemon::daemon {

namespace {

using base::js::JsValue;

// The configuration's `workerServiceToken` as a candidate: the trimmed text when it has the
// credential form as stored, else String() of it when truthy, else nothing.
std::optional<JsValue> configured_token(const JsValue& config) {
  const JsValue* token = config.prop("workerServiceToken");
  if (token == nullptr) {
    return std::nullopt;
  }
  if (const std::string* text = token->get_if<std::string>();
      text != nullptr && worker_service_form(*text)) {
    return JsValue(std::string(base::js::js_trim(*text)));
  }
  if (token->truthy()) {
    return JsValue(token->to_js_string());
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Auth::bearer() const {
  if (worker_service) {
    return worker_service;
  }
  return session;
}

bool worker_service_form(std::string_view text) {
  return local_gateway::account::is_worker_service_token(text);
}

std::expected<Auth, std::string> auth_for(std::string_view home,
                                          std::string_view cloud,
                                          const EnvLookup& lookup,
                                          const JsValue& config) {
  auto binding = local_gateway::account::load_enable_bootstrap_binding(home);
  if (!binding) {
    return std::unexpected(std::move(binding.error()));
  }
  std::optional<JsValue> candidate = *binding
                                         ? std::optional(JsValue((*binding)->worker_service_token))
                                         : configured_token(config);
  const auto env_session = lookup(kSessionVariable);
  const auto env_token = lookup(kServiceTokenVariable);
  const JsValue session_value = env_session ? JsValue(*env_session) : JsValue();
  const JsValue env_token_value = env_token ? JsValue(*env_token) : JsValue();
  const JsValue cloud_value{std::string(cloud)};
  auto chosen = lifecycle::daemon_worker_service_token_for_authority(
      &cloud_value, env_session ? &session_value : nullptr, candidate ? &*candidate : nullptr,
      env_token ? &env_token_value : nullptr);
  if (!chosen) {
    return std::unexpected(
        fmt::format("{}{}", lifecycle::kLifecycleLinePrefix, chosen.error().display()));
  }
  Auth auth;
  if (chosen->truthy()) {
    auth.service_token = chosen->to_js_string();
  }
  if (const std::string* text = chosen->get_if<std::string>()) {
    const std::string_view trimmed = base::js::js_trim(*text);
    if (worker_service_form(trimmed)) {
      auth.worker_service = std::string(trimmed);
    }
  }
  if (env_session && !env_session->empty()) {
    auth.session = *env_session;
  } else if (const JsValue* session = config.prop("session"); session && session->truthy()) {
    auth.session = session->to_js_string();
  }
  return auth;
}

std::expected<Auth, std::string> resolve_auth(const Daemon& daemon, const JsValue& config) {
  return auth_for(
      daemon.home, daemon.cloud, [&](std::string_view name) { return daemon.env.var(name); },
      config);
}

std::optional<JsValue> catalog_revision_of(std::string_view text) {
  const std::string_view trimmed = base::js::js_trim(text);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return JsValue(std::string(trimmed));
}

}  // namespace orrery_client::worker_daemon::daemon
