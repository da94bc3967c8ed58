#include "ai_provider_adapters/acp/session/plan.hpp"

#include <array>
#include <cstdlib>

#include "ai_provider_adapters/io/platform.hpp"
#include "base/js/utf8.hpp"
#include "base/safe_file.hpp"
#include "base/utf8_lossy.hpp"

namespace ai_provider_adapters::acp::session {

namespace {

constexpr std::array<std::string_view, 28> kPassThrough = {"TMPDIR",
                                                           "TEMP",
                                                           "TMP",
                                                           "LANG",
                                                           "LC_ALL",
                                                           "LC_CTYPE",
                                                           "TZ",
                                                           "TERM",
                                                           "LOGNAME",
                                                           "SHELL",
                                                           "XDG_CONFIG_HOME",
                                                           "XDG_DATA_HOME",
                                                           "XDG_CACHE_HOME",
                                                           "XDG_STATE_HOME",
                                                           "XDG_RUNTIME_DIR",
                                                           "HTTP_PROXY",
                                                           "HTTPS_PROXY",
                                                           "ALL_PROXY",
                                                           "NO_PROXY",
                                                           "http_proxy",
                                                           "https_proxy",
                                                           "all_proxy",
                                                           "no_proxy",
                                                           "SSL_CERT_FILE",
                                                           "SSL_CERT_DIR",
                                                           "REQUESTS_CA_BUNDLE",
                                                           "CURL_CA_BUNDLE",
                                                           "NODE_EXTRA_CA_CERTS"};

// The parent's value of `name` when set and valid UTF-8.
std::optional<std::string> parent_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !base::js::is_valid_utf8(value)) {
    return std::nullopt;
  }
  return std::string(value);
}

std::optional<std::string> trimmed_nonblank(std::optional<std::string_view> text) {
  if (!text) {
    return std::nullopt;
  }
  const std::string_view trimmed = base::js::trim_unicode(*text);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

}  // namespace

std::string display_path(const std::filesystem::path& program) {
  return base::utf8_lossy::decode(program.native());
}

std::string agent_search_path(const std::filesystem::path& program) {
  std::string path = parent_variable("PATH").value_or("");
  if (base::js::trim_unicode(path).empty()) {
    path = std::string(io::platform::kAgentDefaultPath);
  }
  const std::string parent = program.parent_path().native();
  if (!parent.empty() && base::js::is_valid_utf8(parent)) {
    path = io::platform::prepend_path_dir(path, parent);
  }
  return path;
}

void copy_set_variables(EnvPlan& plan, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    if (auto value = parent_variable(name); value && !value->empty()) {
      plan[std::string(name)] = std::move(*value);
    }
  }
}

std::vector<std::string> plan_acp_argv(const std::filesystem::path& program,
                                       std::string_view model,
                                       std::optional<std::string_view> effort,
                                       const GrokSwitches& switches) {
  std::vector<std::string> argv{display_path(program)};
  if (switches.trust) {
    argv.emplace_back("--trust");
  }
  argv.emplace_back("agent");
  if (auto m = trimmed_nonblank(model)) {
    argv.emplace_back("--model");
    argv.push_back(std::move(*m));
  }
  if (auto e = trimmed_nonblank(effort)) {
    argv.emplace_back("--reasoning-effort");
    argv.push_back(std::move(*e));
  }
  if (switches.always_approve) {
    argv.emplace_back("--always-approve");
  }
  if (switches.no_leader) {
    argv.emplace_back("--no-leader");
  }
  argv.emplace_back("stdio");
  return argv;
}

EnvPlan plan_acp_env(const std::filesystem::path& program) {
  EnvPlan plan;
  for (std::string_view name : {"HOME", "USER"}) {
    if (auto value = parent_variable(name)) {
      plan[std::string(name)] = std::move(*value);
    }
  }
  for (std::string_view name : {"GROK_HOME", "XAI_API_KEY"}) {
    if (auto value = parent_variable(name); value && !base::js::trim_unicode(*value).empty()) {
      plan[std::string(name)] = std::move(*value);
    }
  }
  plan["PATH"] = agent_search_path(program);
  return plan;
}

EnvPlan acp_child_env(EnvPlan plan) {
  for (std::string_view name : kPassThrough) {
    if (plan.contains(std::string(name))) {
      continue;
    }
    if (auto value = parent_variable(name); value && !value->empty()) {
      plan.emplace(std::string(name), std::move(*value));
    }
  }
  return plan;
}

std::expected<void, std::error_code> write_agent_file(const std::filesystem::path& file,
                                                      std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) {
    return std::unexpected(ec);
  }
  auto written = base::safe_file::replace(file, bytes);
  if (!written) {
    return std::unexpected(std::error_code(written.error().os_error, std::generic_category()));
  }
  return {};
}

std::expected<void, std::error_code> write_brain_integration_permission_config(
    const std::filesystem::path& dir, std::string_view text) {
  return write_agent_file(dir / kGrokConfigFolder / kGrokConfigFile, text);
}

}  // namespace ai_provider_adapters::acp::session
