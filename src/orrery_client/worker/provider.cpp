#include "orrery_client/worker/provider.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/acp/session/grok_acp_session.hpp"
#include "ai_provider_adapters/acp/session/plan.hpp"
#include "ai_provider_adapters/gemini/launch.hpp"
#include "ai_provider_adapters/kimi/launch.hpp"
#include "orrery_client/worker/claude_lane.hpp"

namespace orrery_client::worker::provider {

namespace acp = ai_provider_adapters::acp::session;
namespace cfg = local_runtime::config;

namespace {

template <typename Native>
BoundProvider native_binding(const Native& native, std::string_view wire, ProviderFamily family) {
  BoundProvider bound;
  bound.executable = native.executable;
  bound.model = native.model;
  bound.wire = std::string(wire);
  bound.family = family;
  return bound;
}

std::expected<BoundProvider, std::string> bind_connection(const cfg::AiConnection& connection) {
  if (std::holds_alternative<cfg::HttpApi>(connection.kind)) {
    return api_lane::bind(connection);
  }
  if (const auto* claude = std::get_if<cfg::ClaudeCliNative>(&connection.kind)) {
    return claude_lane::bind(connection.id, *claude);
  }
  if (const auto* grok = std::get_if<cfg::GrokCliNative>(&connection.kind)) {
    BoundProvider bound = native_binding(*grok, kWireGrok, ProviderFamily::Grok);
    bound.effort = grok->effort;
    return bound;
  }
  if (const auto* codex = std::get_if<cfg::CodexCliNative>(&connection.kind)) {
    BoundProvider bound = native_binding(*codex, kWireCodex, ProviderFamily::Codex);
    bound.effort = codex->effort;
    return bound;
  }
  if (const auto* kimi = std::get_if<cfg::KimiCliNative>(&connection.kind)) {
    BoundProvider bound = native_binding(*kimi, kWireKimi, ProviderFamily::Kimi);
    bound.thinking = kimi->thinking;
    return bound;
  }
  const auto& gemini = std::get<cfg::GeminiCliNative>(connection.kind);
  return native_binding(gemini, kWireGemini, ProviderFamily::Gemini);
}

// The JSON value at `pointer`, or null when a step is missing.
const nlohmann::json* at_pointer(const nlohmann::json& value, const char* pointer) {
  const nlohmann::json::json_pointer path(pointer);
  if (!value.contains(path)) {
    return nullptr;
  }
  return &value.at(path);
}

bool is_hand_request(const nlohmann::json& params) {
  if (!params.is_object()) {
    return false;
  }
  if (const auto* raw = at_pointer(params, "/toolCall/rawInput");
      raw != nullptr && raw->is_object()) {
    const auto tool = raw->find("tool_name");
    if (tool != raw->end() && tool->is_string() &&
        tool->get_ref<const std::string&>().starts_with(kHandToolPrefix)) {
      return true;
    }
  }
  const nlohmann::json* server = at_pointer(params, "/toolCall/_meta/serverName");
  if (server == nullptr) {
    server = at_pointer(params, "/toolCall/serverName");
  }
  return server != nullptr && server->is_string() &&
         server->get_ref<const std::string&>() == kHandServerName;
}

}  // namespace

std::expected<BoundProvider, std::string> bind(const cfg::ClientConfig& config,
                                               const cfg::CloudConfig& cloud) {
  auto section = cfg::ai_config(config);
  if (!section) {
    return std::unexpected(section.error().message);
  }
  if (!section->has_value()) {
    return std::unexpected(std::string(kNoAiConfig));
  }
  const cfg::AiConfig& ai = **section;
  if (cloud.worker_connection_id) {
    auto chosen = ai.connection(*cloud.worker_connection_id);
    if (!chosen) {
      return std::unexpected(chosen.error().message);
    }
    return bind_connection(chosen->get());
  }
  if (ai.connections.empty()) {
    return std::unexpected(
        std::string(ai.retired_connection_ids.empty() ? kNoConnection : kClaudeCliRetired));
  }
  if (ai.connections.size() > 1) {
    return std::unexpected(std::string(kSeveralConnections));
  }
  return bind_connection(ai.connections.front());
}

std::expected<std::vector<std::string>, std::string> grouped_argv(
    const std::vector<std::string>& argv, const std::optional<std::filesystem::path>& self) {
  std::filesystem::path program;
  if (self) {
    program = *self;
  } else {
    std::error_code error;
    program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
      return std::unexpected(error.message());
    }
  }
  std::vector<std::string> out{acp::display_path(program), std::string(kExecGroupMode), "--"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

acp::PermissionHandler hand_only_permission() {
  // The handler answers "refuse".
  return [](const nlohmann::json& params) { return !is_hand_request(params); };
}

ProviderSession::ProviderSession(acp::GrokAcpSession session)
    : acp_(std::make_unique<acp::GrokAcpSession>(std::move(session))),
      pid_cell_(std::make_shared<std::atomic<std::uint32_t>>(acp_->pid().value_or(0))) {}

ProviderSession::ProviderSession(std::unique_ptr<CodexSession> codex)
    : codex_(std::move(codex)), pid_cell_(std::make_shared<std::atomic<std::uint32_t>>(0)) {}

ProviderSession::ProviderSession(ProviderSession&&) noexcept = default;
ProviderSession& ProviderSession::operator=(ProviderSession&&) noexcept = default;
ProviderSession::~ProviderSession() = default;

boost::asio::awaitable<void> ProviderSession::kill() {
  if (acp_) {
    co_await acp_->kill();
    pid_cell_->store(0);
  } else if (codex_) {
    co_await codex_->shutdown();
  }
}

}  // namespace orrery_client::worker::provider
