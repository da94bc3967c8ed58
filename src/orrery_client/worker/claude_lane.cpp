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

// The member `key` of `value`; null when `value` is no object or has no such member.
const json* member(const json& value, const char* key) {
  if (!value.is_object()) {
    return nullptr;
  }
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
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
  bool init_seen = false;
  std::optional<std::string> cli_version;
  std::vector<std::string> models;
  std::vector<std::string> texts;
  std::optional<std::string> result_text;
  bool result_seen = false;
  std::vector<std::string> seen_uuids;
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = stdout_text.find('\n', from);
    const std::string_view line = base::js::trim_unicode(stdout_text.substr(
        from, end == std::string_view::npos ? std::string_view::npos : end - from));
    if (!line.empty()) {
      const json frame = json::parse(line, nullptr, false);
      if (frame.is_discarded()) {
        return std::unexpected(std::string(kStreamInvalid));
      }
      const json* type = member(frame, "type");
      const std::string kind = type != nullptr && type->is_string() ? type->get<std::string>() : "";
      if (kind == "assistant") {
        const json* message = member(frame, "message");
        const json* model = message != nullptr ? member(*message, "model") : nullptr;
        if (message == nullptr || !message->is_object() ||
            (model != nullptr && model->is_string() &&
             model->get_ref<const std::string&>() == kSyntheticModel)) {
          // Not a frame of the model's own.
        } else {
          if (model != nullptr && !model->is_null()) {
            if (!model->is_string() ||
                orrery_protocol::receipt::reported::reported_model_id_problem(
                    model->get_ref<const std::string&>())) {
              return std::unexpected(std::string(kModelMalformed));
            }
            if (std::ranges::find(models, model->get<std::string>()) == models.end()) {
              models.push_back(model->get<std::string>());
            }
          }
          if (const json* content = member(*message, "content");
              content != nullptr && content->is_array()) {
            for (const json& block : *content) {
              const json* block_type = member(block, "type");
              const json* text = member(block, "text");
              if (block_type != nullptr && *block_type == "text" && text != nullptr &&
                  text->is_string()) {
                texts.push_back(text->get<std::string>());
              }
            }
          }
        }
      } else if (kind == "system") {
        const json* subtype = member(frame, "subtype");
        if (subtype != nullptr && *subtype == "init") {
          const json* source = member(frame, "apiKeySource");
          if (source == nullptr || *source != "none") {
            return std::unexpected(std::string(kApiKeyForbidden));
          }
          const json* version = member(frame, "claude_code_version");
          cli_version = version != nullptr && version->is_string()
                            ? std::optional<std::string>(version->get<std::string>())
                            : std::nullopt;
          init_seen = true;
        }
      } else if (kind == "result") {
        bool repeated = false;
        if (const json* uuid = member(frame, "uuid"); uuid != nullptr && uuid->is_string()) {
          const std::string& id = uuid->get_ref<const std::string&>();
          repeated = std::ranges::find(seen_uuids, id) != seen_uuids.end();
          if (!repeated) {
            seen_uuids.push_back(id);
          }
        }
        if (!repeated) {
          const json* is_error = member(frame, "is_error");
          const json* subtype = member(frame, "subtype");
          if ((is_error != nullptr && *is_error == true) || subtype == nullptr ||
              *subtype != "success") {
            return std::unexpected(std::string(kExecutionFailed));
          }
          result_seen = true;
          if (const json* result = member(frame, "result"); result != nullptr && result->is_string()) {
            result_text = result->get<std::string>();
          }
        }
      }
    }
    if (end == std::string_view::npos) {
      break;
    }
    from = end + 1;
  }
  if (!init_seen) {
    return std::unexpected(std::string(kInitMissing));
  }
  if (models.size() >= 2 || (models.empty() && !result_seen)) {
    return std::unexpected(fmt::format(fmt::runtime(kModelEvidenceFormat),
                                       models.empty() ? kModelUnverified : kModelAmbiguous));
  }
  std::string source;
  if (result_text) {
    source = *result_text;
  } else {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) {
        source += '\n';
      }
      source += texts[i];
    }
  }
  const std::string_view answer = base::js::trim_unicode(source);
  if (answer.empty()) {
    return std::unexpected(std::string(kNoAnswer));
  }
  std::optional<std::string> model;
  if (models.size() == 1) {
    model = models.front();
  }
  return ClaudeAnswer{std::string(answer), std::move(model), std::move(cli_version)};
}

}  // namespace orrery_client::worker::claude_lane
