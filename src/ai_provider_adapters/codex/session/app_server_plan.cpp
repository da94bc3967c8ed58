#include "ai_provider_adapters/codex/session/app_server_plan.hpp"

#include <cstdlib>

#include "ai_provider_adapters/acp/session/plan.hpp"
#include "base/js/utf8.hpp"

namespace ai_provider_adapters::codex::session {

namespace {

// Every character but an ASCII letter or digit becomes "_" (each byte of a non-ASCII one).
std::string sanitize_env_key(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  std::size_t i = 0;
  while (i < key.size()) {
    const auto byte = static_cast<unsigned char>(key[i]);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9')) {
      out.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    out.push_back('_');
    // One "_" per character: skip the continuation bytes of a multi-byte sequence.
    ++i;
    if (byte >= 0xC0) {
      while (i < key.size() && (static_cast<unsigned char>(key[i]) & 0xC0) == 0x80) {
        ++i;
      }
    }
  }
  return out;
}

void push_config(std::vector<std::string>& argv, std::string setting) {
  argv.emplace_back(kConfigFlag);
  argv.push_back(std::move(setting));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> standard_overrides() {
  return {{"features.shell_tool", "false"},
          {"features.view_image", "false"},
          {"tools.view_image", "false"}};
}

std::string toml_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string toml_string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      out.push_back(',');
    }
    out += toml_string(items[i]);
  }
  out.push_back(']');
  return out;
}

std::string sanitize_mcp_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '-') {
      c = '_';
    }
  }
  return out;
}

std::vector<std::string> build_app_server_argv(const std::filesystem::path& program,
                                               const std::vector<CodexMcpServer>& servers,
                                               const AppServerLaunchOptions& options) {
  std::vector<std::string> argv{acp::session::display_path(program), std::string(kAppServerMode)};
  for (const auto& [key, value] : options.overrides) {
    push_config(argv, key + "=" + value);
  }
  for (const auto& server : servers) {
    const std::string prefix = std::string(kMcpKeyPrefix) + sanitize_mcp_name(server.name);
    push_config(argv, prefix + ".command=" + toml_string(server.command));
    push_config(argv, prefix + ".args=" + toml_string_array(server.args));
    push_config(argv, prefix + ".required=" + options.required);
    push_config(argv, prefix + ".default_tools_approval_mode=" +
                          toml_string(options.default_tools_approval_mode));
    for (const auto& [key, value] : server.env) {
      push_config(argv, prefix + ".env." + sanitize_env_key(key) + "=" + toml_string(value));
    }
  }
  return argv;
}

std::map<std::string, std::string> build_app_server_env(const std::filesystem::path& program) {
  std::map<std::string, std::string> env;
  env["PATH"] = acp::session::agent_search_path(program);
  for (std::string_view name : kAppServerPassThrough) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !base::js::is_valid_utf8(value) ||
        base::js::trim_unicode(value).empty()) {
      continue;
    }
    env[std::string(name)] = value;
  }
  return env;
}

}  // namespace ai_provider_adapters::codex::session
