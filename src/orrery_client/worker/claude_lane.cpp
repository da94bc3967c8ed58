#include "orrery_client/worker/claude_lane.hpp"

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/text.hpp"
#include "orrery_client/worker/provider.hpp"
#include "orrery_protocol/receipt/reported.hpp"

namespace orrery_client::worker::claude_lane {

namespace {

using nlohmann::json;

// The variables the Claude child may see, copied from this process when set.
constexpr std::string_view kCopiedVariables[] = {
    "HOME", "USER",   "LOGNAME",  "TMPDIR",        "TEMP",         "TMP",
    "LANG", "LC_ALL", "LC_CTYPE", "SSL_CERT_FILE", "SSL_CERT_DIR", "NODE_EXTRA_CA_CERTS"};
constexpr std::string_view kDefaultPath = "/usr/bin:/bin";
constexpr std::string_view kAllowedHandTools = "mcp__orrery-hand";

std::string read_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

bool valid_utf8(std::string_view text) {
  return base::js::is_valid_utf8(text);
}

std::string text_of(const json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

std::expected<provider::BoundProvider, std::string> bind(
    std::string_view id, const local_runtime::config::ClaudeCliNative& connection) {
  if (!base::trim_ascii(connection.base_url).empty() ||
      !base::trim_ascii(connection.credential_ref).empty()) {
    return std::unexpected(fmt::format(fmt::runtime(kSeatOnlyFormat), id));
  }
  provider::BoundProvider bound;
  bound.executable = connection.executable;
  bound.model = connection.model;
  bound.effort = connection.effort;
  bound.wire = std::string(provider::kWireClaude);
  bound.family = provider::ProviderFamily::Claude;
  return bound;
}

bool model_allowed(std::string_view model, bool override_flag) {
  if (orrery_protocol::receipt::reported::reported_model_id_problem(model)) {
    return false;
  }
  return override_flag || std::ranges::find(kAllowedModels, model) != std::end(kAllowedModels);
}

std::expected<HandConfig, std::string> hand_config(const HandSource& hand) {
  if (const auto* relay = std::get_if<std::filesystem::path>(&hand)) {
    std::ifstream in(*relay / kRelayMcpFile, std::ios::binary);
    if (!in) {
      return std::unexpected(fmt::format(fmt::runtime(kReadRelayFormat), std::strerror(errno)));
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return HandConfig{std::move(text), {std::string(kAllowedHandTools)}};
  }
  const auto& server = std::get<HandServer>(hand);
  json entry = {{"command", server.command}, {"args", server.args}};
  if (server.extra_json) {
    json extra = json::parse(*server.extra_json, nullptr, false);
    if (extra.is_object()) {
      entry.update(extra);
    }
  }
  json config = {{"mcpServers", {{std::string(kHandServerName), entry}}}};
  return HandConfig{config.dump(), {std::string(kAllowedHandTools)}};
}

ArgvPlan plan_argv(std::string_view executable,
                   std::string_view model,
                   const std::optional<std::string>& effort,
                   const std::filesystem::path& mcp_config,
                   const std::vector<std::string>& allowed_tools,
                   const std::string& prompt) {
  ArgvPlan plan;
  plan.argv = {std::string(executable), "--model",         std::string(model), "--fallback-model",
               std::string(model),      "--output-format", "stream-json",      "--verbose"};
  if (effort) {
    plan.argv.push_back("--effort");
    plan.argv.emplace_back(base::trim_ascii(*effort));
  }
  std::string tools;
  for (const auto& tool : allowed_tools) {
    tools += tools.empty() ? tool : "," + tool;
  }
  plan.argv.insert(plan.argv.end(), {"--mcp-config", mcp_config.string(), "--strict-mcp-config",
                                     "--allowedTools", tools, "--disable-slash-commands"});
  if (prompt.size() < kStdinPromptBytes) {
    plan.argv.insert(plan.argv.end(), {"-p", prompt});
  } else {
    plan.argv.insert(plan.argv.end(), {"--input-format", "text", "-p"});
    plan.stdin_text = prompt;
  }
  return plan;
}

EnvPairs minimal_env(std::string_view executable) {
  EnvPairs env;
  for (auto name : kCopiedVariables) {
    if (const char* value = std::getenv(std::string(name).c_str())) {
      env.emplace_back(std::string(name), value);
    }
  }
  std::string path = read_env("PATH");
  if (std::getenv("PATH") == nullptr) {
    path = std::string(kDefaultPath);
  }
  const std::string folder = std::filesystem::path(executable).parent_path().string();
  if (!folder.empty() && valid_utf8(folder)) {
    path = folder + ":" + path;
  }
  env.emplace_back("PATH", path);
  return env;
}

void signal_group(std::uint32_t pid, bool force) {
  if (pid == 0) {
    return;
  }
  const int signal_number = force ? SIGKILL : SIGTERM;
  ::kill(-static_cast<pid_t>(pid), signal_number);
  ::kill(static_cast<pid_t>(pid), signal_number);
}

void observe_frame(Observation& observation, const json& frame) {
  if (!frame.is_object()) {
    return;
  }
  const std::string type = text_of(frame.value("type", json()));
  if (type == "result") {
    observation.result = text_of(frame.value("result", json()));
    return;
  }
  const json* content = nullptr;
  if (auto message = frame.find("message"); message != frame.end() && message->is_object()) {
    if (auto found = message->find("content"); found != message->end() && found->is_array()) {
      content = &*found;
    }
  }
  if (content == nullptr) {
    return;
  }
  for (const auto& block : *content) {
    const std::string kind = block.is_object() ? text_of(block.value("type", json())) : "";
    if (kind == "tool_use") {
      ++observation.tool_calls;
    } else if (kind == "tool_result") {
      ++observation.tool_results;
    }
  }
}

std::expected<ClaudeAnswer, std::string> parse_stream(std::string_view stdout_text) {
  bool init = false;
  std::optional<std::string> model;
  std::optional<json> result;
  for (const auto& raw : base::split_lines_keep(stdout_text)) {
    const std::string_view line = base::trim_ascii(raw);
    if (line.empty()) {
      continue;
    }
    json frame = json::parse(line, nullptr, false);
    if (frame.is_discarded() || !frame.is_object()) {
      return std::unexpected(std::string(kStreamInvalid));
    }
    const std::string type = text_of(frame.value("type", json()));
    if (type == "system" && text_of(frame.value("subtype", json())) == "init") {
      init = true;
      if (auto m = text_of(frame.value("model", json())); !m.empty()) {
        model = m;
      }
    } else if (type == "result") {
      result = std::move(frame);
    }
  }
  if (!init) {
    return std::unexpected(std::string(kInitMissing));
  }
  if (!result || result->value("is_error", false) ||
      text_of(result->value("subtype", json())) != "success") {
    const std::string detail =
        result ? text_of(result->value("result", json())) : std::string("no result event");
    return std::unexpected(fmt::format(fmt::runtime(kExecutionFailedFormat), detail));
  }
  return ClaudeAnswer{text_of(result->value("result", json())), model};
}

}  // namespace orrery_client::worker::claude_lane
