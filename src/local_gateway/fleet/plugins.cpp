#include "local_gateway/fleet/plugins.hpp"

#include <algorithm>
#include <string>

#include "base/js/string.hpp"
#include "base/text.hpp"

namespace local_gateway::fleet::plugins {

namespace {

constexpr std::string_view kEnabledPlugins[] = {
    "alibaba",
    "bigmodel",
    "claude-personal",
    "claude-personal-cli",
    "claude-personal-seat",
    "codex",
    "codex-cli",
    "codex-personal-cli",
    "dashscope",
    "deepseek",
    "deepseek-api",
    "fugu",
    "fugu-api",
    "gemini",
    "gemini-api",
    "gemini-cli",
    "glm",
    "glm-api",
    "google",
    "gpt",
    "grok",
    "grok-cli",
    "kimi",
    "kimi-api",
    "kimi-cli",
    "minimax",
    "minimax-api",
    "moonshot",
    "openai",
    "openai-api",
    "qwen",
    "qwen-api",
    "qwen-cli",
    "sakana",
    "xai",
    "xai-api",
    "zhipu",
    "zhipuai",
};

}  // namespace

bool plugin_enabled(std::string_view name) {
  const std::string lower = base::ascii_lower(base::js::js_trim(name));
  return std::find(std::begin(kEnabledPlugins), std::end(kEnabledPlugins), lower) !=
         std::end(kEnabledPlugins);
}

}  // namespace local_gateway::fleet::plugins
