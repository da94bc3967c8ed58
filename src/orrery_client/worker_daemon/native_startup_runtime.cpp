// The resolved runtime of a configured provider connection: the "api" transport and the "cli"
// transport with a configured executable path. Seat program copies and fresh installation
// lookups belong to services this build does not have.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "base/js/string.hpp"
#include "base/utf8_lossy.hpp"
#include "orrery_client/worker_daemon/lifecycle/values.hpp"
#include "orrery_client/worker_daemon/native_startup.hpp"

namespace orrery_client::worker_daemon::native_startup {

namespace {

using base::js::JsObject;
using base::js::JsValue;

constexpr std::pair<std::string_view, std::string_view> kIsolationVariables[] = {
    {"claude-personal-cli", "CLAUDE_CONFIG_DIR"},
    {"codex-cli", "CODEX_HOME"},
    {"gemini-cli", "GEMINI_HOME"},
    {"grok-cli", "GROK_HOME"},
    {"kimi-cli", "KIMI_CODE_HOME"},
};
constexpr std::string_view kCliProviders[] = {"grok-cli", "kimi-cli", "codex-cli", "gemini-cli",
                                              "claude-personal-cli"};

}  // namespace

std::expected<void, std::string> runnable(std::string_view path) {
  struct stat st {};
  const std::string p(path);
  if (::stat(p.c_str(), &st) != 0) {
    return std::unexpected(fmt::format("{}: {}", path, std::strerror(errno)));
  }
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) {
    return std::unexpected(fmt::format("{} is not executable", path));
  }
  return {};
}

std::expected<JsValue, std::string> runtime(const orrery_cli::Env& /*env*/,
                                            const JsValue& connection,
                                            const std::optional<std::string>& model) {
  const auto connection_id = lifecycle::text(connection.prop("connectionId"));
  if (!connection_id) {
    return std::unexpected(std::string("connectionId is required"));
  }
  const auto provider_id = lifecycle::text(connection.prop("providerId"));
  if (!provider_id) {
    return std::unexpected(std::string("providerId is required"));
  }
  const auto transport = lifecycle::text(connection.prop("transport"));
  if (!transport) {
    return std::unexpected(std::string("connection transport is required"));
  }
  JsObject command_env;
  if (const JsValue* credential_env = connection.prop("credentialEnv")) {
    if (auto spread = credential_env->spread()) {
      command_env = std::move(*spread);
    }
  }
  auto credential_home = lifecycle::text(connection.prop("credentialDir"));
  if (!credential_home) {
    credential_home =
        lifecycle::text(lifecycle::member(connection.prop("credentialRef"), "configHome"));
  }
  if (credential_home) {
    std::optional<std::string_view> variable;
    for (const auto& [id, name] : kIsolationVariables) {
      if (id == *provider_id) {
        variable = name;
      }
    }
    if (!variable) {
      return std::unexpected(
          fmt::format("native credential isolation is not implemented for {}", *provider_id));
    }
    command_env.set(*variable, *credential_home);
  }
  const JsValue* resolution_member = connection.prop("runtimeResolution");
  JsValue resolution = resolution_member != nullptr ? *resolution_member : JsValue(nullptr);
  JsValue executable(nullptr);
  if (*transport != "api") {
    if (*transport != "cli") {
      return std::unexpected(
          fmt::format("native startup does not implement transport {}", *transport));
    }
    auto binary = lifecycle::text(connection.prop("binary"));
    if (!binary) {
      binary = lifecycle::text(connection.prop("bin"));
    }
    if (!binary) {
      return std::unexpected(std::string("CLI binary is required"));
    }
    if (std::find(std::begin(kCliProviders), std::end(kCliProviders), *provider_id) ==
        std::end(kCliProviders)) {
      return std::unexpected(fmt::format("native startup does not implement {}", *provider_id));
    }
    auto configured = lifecycle::text(lifecycle::member(resolution_member, "executablePath"));
    if (!configured) {
      configured = lifecycle::text(connection.prop("executablePath"));
    }
    if (!configured) {
      // Finding a program on the search path is the CLI resolution service's job.
      return std::unexpected(
          fmt::format("native executable for {} is unavailable", *connection_id));
    }
    if (auto usable = runnable(*configured); !usable) {
      return std::unexpected(usable.error());
    }
    if (!configured->starts_with('/')) {
      return std::unexpected(std::string("configured CLI executable must be absolute"));
    }
    if (base::utf8_lossy::decode(*configured) != *configured) {
      return std::unexpected(std::string("CLI path is not UTF-8"));
    }
    executable = *configured;
  }
  JsObject out;
  out.set("connectionId", *connection_id);
  out.set("providerId", *provider_id);
  out.set("transport", *transport);
  out.set("executable", std::move(executable));
  out.set("commandEnv", JsValue(std::move(command_env)));
  out.set("model", model ? JsValue(*model) : JsValue(nullptr));
  out.set("runtimeResolution", std::move(resolution));
  return JsValue(std::move(out));
}

std::expected<std::string, std::string> bundle_root(const orrery_cli::Env& env) {
  if (auto root = env.var_non_empty("ORRERY_BUNDLE_ROOT")) {
    return *root;
  }
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !self.has_parent_path() || !self.parent_path().has_parent_path()) {
    return std::unexpected(std::string("cannot locate native bundle"));
  }
  return self.parent_path().parent_path().string();
}

}  // namespace orrery_client::worker_daemon::native_startup
