// The start-up facts of the Worker Home: the identity the daemon serves, its Authority and
// credential, its connection, lifecycle and runtime.

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "base/sha256.hpp"
#include "base/url.hpp"
#include "local_gateway/account.hpp"
#include "orrery_cli/args/args.hpp"
#include "orrery_cli/conf/conf.hpp"
#include "orrery_client/worker_daemon/lifecycle/authority_token.hpp"
#include "orrery_client/worker_daemon/lifecycle/values.hpp"
#include "orrery_client/worker_daemon/native_startup.hpp"
#include "orrery_client/worker_daemon/native_startup_serve.hpp"
#include "orrery_protocol/wire/canonical.hpp"

namespace orrery_client::worker_daemon::native_startup {

namespace {

using base::js::JsObject;
using base::js::JsValue;

constexpr std::string_view kCodexConnectionPrefix = "codex-personal-cli:";

ReadResult failed(std::string message) {
  return ReadResult{std::nullopt, std::move(message), std::nullopt};
}

struct Authority {
  std::string cloud;
  std::string credential;
  bool pre_authority = false;
};

std::expected<Authority, std::string> worker_authority(const orrery_cli::Env& env,
                                                       const orrery_cli::args::Args& args,
                                                       const JsValue& config,
                                                       const std::string& home,
                                                       const std::string& node_id) {
  std::optional<std::string> cloud = args.text("cloud");
  if (!cloud) {
    cloud = lifecycle::text(config.prop("cloud"));
  }
  if (!cloud) {
    return std::unexpected(std::string("Worker cloud is required"));
  }
  while (cloud->ends_with('/')) {
    cloud->pop_back();
  }
  if (auto parsed = base::url::parse(*cloud); !parsed) {
    return std::unexpected(fmt::format("Worker cloud: {}", parsed.error()));
  }
  Authority out;
  out.cloud = *cloud;
  out.pre_authority = env.var(kPreAuthorityVariable) == "1";
  auto binding = local_gateway::account::load_enable_bootstrap_binding(home);
  if (!binding) {
    return std::unexpected(binding.error());
  }
  std::optional<std::string> token;
  if (*binding) {
    if ((*binding)->worker_resource_id != node_id) {
      return std::unexpected(std::string("Enable bootstrap names a different Worker resource"));
    }
    token = (*binding)->worker_service_token;
  } else {
    token = lifecycle::text(config.prop("workerServiceToken"));
  }
  const auto session = env.var_non_empty("ORRERY_SESSION");
  const auto env_token = env.var_non_empty("ORRERY_WORKER_SERVICE_TOKEN");
  const JsValue cloud_value(out.cloud);
  const JsValue session_value = session ? JsValue(*session) : JsValue();
  const JsValue token_value = token ? JsValue(*token) : JsValue();
  const JsValue env_token_value = env_token ? JsValue(*env_token) : JsValue();
  auto chosen = lifecycle::daemon_worker_service_token_for_authority(
      &cloud_value, session ? &session_value : nullptr, token ? &token_value : nullptr,
      env_token ? &env_token_value : nullptr);
  if (!chosen) {
    return std::unexpected(chosen.error().display());
  }
  if (auto text = lifecycle::text(&*chosen)) {
    out.credential = *text;
  } else if (session) {
    out.credential = *session;
  } else if (auto configured = lifecycle::text(config.prop("session"))) {
    out.credential = *configured;
  } else {
    return std::unexpected(std::string("no Worker service credential or runtime session"));
  }
  return out;
}

// The Codex personal seat binding: (runtime, binding), or an error.
std::expected<std::pair<JsValue, JsValue>, std::string> codex_seat_binding(
    const orrery_cli::Env& env,
    const std::string& node_id,
    const std::optional<std::string>& model) {
  const auto path = env.var_non_empty("ORRERY_CODEX_PERSONAL_MANIFEST");
  if (!path) {
    return std::unexpected(std::string("Codex personal runtime manifest is not configured"));
  }
  std::ifstream in(*path);
  if (!in) {
    return std::unexpected(
        fmt::format("Codex personal runtime manifest: {}: cannot be read", *path));
  }
  std::stringstream text;
  text << in.rdbuf();
  auto manifest = base::js::parse(text.str());
  if (!manifest) {
    return std::unexpected(
        fmt::format("Codex personal runtime manifest: {}", manifest.error().message));
  }
  if (!manifest->is<JsObject>()) {
    return std::unexpected(std::string("Codex personal runtime manifest must be one JSON object"));
  }
  const auto document = nlohmann::json::parse(text.str(), nullptr, false);
  const std::string digest =
      base::sha256_hex(std::string(kCodexManifestDigestTag) + std::string(1, '\0') +
                       orrery_protocol::wire::canonical_json(document));
  if (env.var("ORRERY_CODEX_PERSONAL_MANIFEST_DIGEST") != digest) {
    return std::unexpected(std::string(
        "Codex personal runtime manifest digest is not bound to this worker deployment"));
  }
  const std::string id = std::string(kCodexConnectionPrefix) + node_id;
  const JsValue model_value = model ? JsValue(*model) : JsValue(nullptr);
  JsObject command_env;
  const JsValue* codex_home = lifecycle::member(manifest->prop("isolation"), "codexHome");
  if (codex_home != nullptr && codex_home->is<std::string>() &&
      !codex_home->get_if<std::string>()->empty()) {
    command_env.set("CODEX_HOME", *codex_home);
  }
  JsObject runtime;
  runtime.set("connectionId", id);
  runtime.set("providerId", "codex-personal-cli");
  runtime.set("adapterId", "codex-personal-cli");
  runtime.set("transport", "cli");
  runtime.set("runtimeMode", "codex-personal");
  runtime.set("executable", nullptr);
  runtime.set("commandEnv", JsValue(std::move(command_env)));
  runtime.set("model", model_value);
  runtime.set("manifestDigest", digest);
  runtime.set("binary", "codex");
  JsObject lifecycle;
  lifecycle.set("connectionId", id);
  lifecycle.set("status", "ready");
  lifecycle.set("catalogTransportKey", "openai_personal_cli");
  lifecycle.set("strictModelVerified", false);
  lifecycle.set("resolvedModelId", nullptr);
  lifecycle.set("reportedModel", nullptr);
  lifecycle.set("manifestDigest", digest);
  JsObject connection;
  connection.set("connectionId", id);
  connection.set("id", id);
  connection.set("providerId", "codex-personal-cli");
  connection.set("transport", "cli");
  connection.set("binary", "codex");
  connection.set("catalogTransportKey", "openai_personal_cli");
  connection.set("selectedModel", model_value);
  const JsValue runtime_value(std::move(runtime));
  JsObject binding;
  binding.set("runtime", runtime_value);
  binding.set("providerConnection", JsValue(std::move(connection)));
  binding.set("providerLifecycle", JsValue(std::move(lifecycle)));
  return std::pair{runtime_value, JsValue(std::move(binding))};
}

JsValue default_lifecycle(const std::string& connection_id) {
  JsObject out;
  out.set("status", "installed_but_unverified");
  out.set("connectionId", connection_id);
  return JsValue(std::move(out));
}

ReadResult identity_start(const orrery_cli::Env& env,
                          const orrery_cli::args::Args& args,
                          const JsValue& config,
                          const std::string& home) {
  const JsValue* identities = config.prop("identities");
  if (identities == nullptr || !identities->is<JsObject>()) {
    return failed("Worker Home has no configured identities; activate one exact connection first");
  }
  std::optional<std::string> name = args.text("as");
  if (!name) {
    name = lifecycle::text(config.prop("as"));
  }
  const auto node_arg = args.text("node");
  const JsValue* identity = nullptr;
  if (name) {
    identity = identities->prop(*name);
    if (identity == nullptr) {
      return failed(fmt::format("unknown Worker identity {}", *name));
    }
  } else {
    if (!node_arg) {
      return failed("start requires --as <exact identity> or --node <configured Worker>");
    }
    int matches = 0;
    for (const auto& entry : identities->get_if<JsObject>()->entries) {
      if (lifecycle::text(lifecycle::member(&entry.value, "nodeId")) == *node_arg) {
        ++matches;
        identity = &entry.value;
        name = entry.key;
      }
    }
    if (matches != 1) {
      return failed("--node does not select exactly one configured identity");
    }
  }
  const JsValue* connection = lifecycle::member(identity, "connection");
  if (connection == nullptr || !connection->is<JsObject>()) {
    return failed("configured identity has no exact Provider connection");
  }
  const auto connection_id = lifecycle::text(lifecycle::member(identity, "connectionId"));
  if (!connection_id) {
    return failed("identity connectionId is required");
  }
  if (lifecycle::text(connection->prop("connectionId")) != connection_id) {
    return failed("identity and Provider connectionId disagree");
  }
  const auto node_id = lifecycle::text(lifecycle::member(identity, "nodeId"));
  if (!node_id) {
    return failed("configured identity has no Worker nodeId");
  }
  if (!local_gateway::account::is_node_id(*node_id)) {
    return failed("invalid Worker nodeId");
  }
  if (node_arg && *node_arg != *node_id) {
    return failed("--node disagrees with the configured identity");
  }
  const auto transport = lifecycle::text(connection->prop("transport"));
  std::optional<std::string> mode;
  if (const auto* provider = args.get("provider")) {
    mode = provider->js_string();
  } else if (auto from_env = env.var_non_empty("ORRERY_WORKER_MODE")) {
    mode = from_env;
  } else if (auto from_identity = lifecycle::text(
                 lifecycle::member(lifecycle::member(identity, "provider"), "mode"))) {
    mode = from_identity;
  } else {
    mode = transport == "api" ? "apikey" : "local";
  }
  if (*mode != "apikey" && *mode != "local" && *mode != "codex-personal") {
    return failed(
        fmt::format("native startup facts for provider mode {} are not implemented", *mode));
  }
  if ((*mode == "apikey") != (transport == "api")) {
    return failed("provider mode disagrees with the selected connection transport");
  }
  auto authority = worker_authority(env, args, config, home, *node_id);
  if (!authority) {
    return failed(authority.error());
  }
  std::optional<std::string> model;
  for (const JsValue* candidate :
       {lifecycle::member(identity, "selectedModel"), lifecycle::member(identity, "model"),
        connection->prop("selectedModel"), connection->prop("model")}) {
    if ((model = lifecycle::text(candidate))) {
      break;
    }
  }
  std::optional<std::string> requested = args.text("model");
  if (!requested) {
    requested = args.text("leader-model");
  }
  if (requested && requested != model) {
    return failed(
        "requested model differs from the configured connection; select it through "
        "Enable first");
  }
  StartupFacts facts;
  if (*mode == "codex-personal") {
    auto seat = codex_seat_binding(env, *node_id, model);
    if (!seat) {
      return failed(seat.error());
    }
    facts.resolved_runtime = std::move(seat->first);
    facts.codex_personal = std::move(seat->second);
  } else {
    auto resolved = runtime(env, *connection, model);
    if (!resolved) {
      return failed(resolved.error());
    }
    facts.resolved_runtime = std::move(*resolved);
  }
  // The provider connection registry is a service this build does not have: no registry state
  // is known for the connection.
  const JsValue* configured_lifecycle = lifecycle::member(identity, "providerLifecycle");
  if (!authority->pre_authority && configured_lifecycle != nullptr &&
      configured_lifecycle->is<JsObject>()) {
    facts.provider_lifecycle = *configured_lifecycle;
  } else {
    facts.provider_lifecycle = default_lifecycle(*connection_id);
  }
  JsObject env_changes;
  if (const JsValue* command_env = facts.resolved_runtime.prop("commandEnv");
      command_env != nullptr && command_env->is<JsObject>()) {
    env_changes = *command_env->get_if<JsObject>();
  }
  facts.env = JsValue(std::move(env_changes));
  auto bin = lifecycle::text(connection->prop("binary"));
  if (!bin) {
    bin = lifecycle::text(connection->prop("bin"));
  }
  auto provider_key = lifecycle::text(connection->prop("providerKey"));
  if (!provider_key) {
    provider_key = lifecycle::text(connection->prop("provider"));
  }
  const JsValue* executable = facts.resolved_runtime.prop("executable");
  JsObject opts;
  opts.set("mode", *mode);
  opts.set("bin", bin.value_or(*name));
  opts.set("providerKey", provider_key.value_or(*name));
  opts.set("model", model ? JsValue(*model) : JsValue(nullptr));
  opts.set("runtime", facts.resolved_runtime);
  opts.set("executable", executable != nullptr ? *executable : JsValue(nullptr));
  opts.set("providerConnection", *connection);
  opts.set("providerLifecycle", facts.provider_lifecycle);
  facts.opts = JsValue(std::move(opts));
  facts.cloud = authority->cloud;
  facts.node_id = *node_id;
  facts.connection_id = *connection_id;
  facts.credential = authority->credential;
  facts.provider_connection = *connection;
  facts.mode = *mode;
  facts.hb_model = model;
  facts.enable_pre_authority = authority->pre_authority;
  auto document = serve(env, home, config, std::move(facts));
  if (!document) {
    return failed(document.error());
  }
  return ReadResult{std::move(*document), std::nullopt, std::nullopt};
}

}  // namespace

ReadResult read(const orrery_cli::Env& env) {
  const orrery_cli::args::Args args = orrery_cli::args::parse_args(env.args);
  const std::string home = env.conf_dir();
  auto config = orrery_cli::conf::load_conf_dir(home);
  if (!config) {
    return failed(config.error());
  }
  // Execution receipts a previous run left active belong to lane work this build does not run.
  std::optional<std::string> provider;
  if (const auto* given = args.get("provider")) {
    provider = given->js_string();
  } else {
    provider = env.var_non_empty("ORRERY_WORKER_MODE");
  }
  if (provider == "claude-personal") {
    const auto node = args.text("node");
    if (!node) {
      return failed("need --node <id> or --as <identity>");
    }
    if (!local_gateway::account::is_node_id(*node)) {
      return failed("invalid Worker nodeId");
    }
    if (auto authority = worker_authority(env, args, *config, home, *node); !authority) {
      return failed(authority.error());
    }
    // The Claude personal admission is a service this build does not have: seats are refused.
    fmt::print(stderr, "[worker] Claude personal startup refused: {}\n", kClaudeSeatsUnavailable);
    std::fflush(stderr);
    return ReadResult{std::nullopt, std::nullopt, 1};
  }
  return identity_start(env, args, *config, home);
}

}  // namespace orrery_client::worker_daemon::native_startup
