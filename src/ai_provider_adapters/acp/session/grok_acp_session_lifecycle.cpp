// Bringing an ACP session to the point where a prompt can be sent: initialize, authentication,
// session/new, load and resume, configuration options, and MCP readiness.

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/acp/session/grok_acp_session.hpp"
#include "ai_provider_adapters/acp/session/session_shared.hpp"
#include "base/js/utf8.hpp"
#include "base/utf8_lossy.hpp"

namespace ai_provider_adapters::acp::session {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

constexpr std::uint64_t kProtocolVersion = 1;

AcpError protocol_error(std::string text) {
  return make_acp_error(AcpErrorKind::Protocol, std::move(text));
}

bool api_key_available() {
  const char* value = std::getenv(std::string(kApiKeyVariable).c_str());
  return value != nullptr && base::js::is_valid_utf8(value) &&
         !base::js::trim_unicode(value).empty();
}

std::string quoted_list(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += json(ids[i]).dump();
  }
  out += "]";
  return out;
}

json auth_params(std::string_view method_id) {
  return {{"_meta", {{"headless", true}}}, {"methodId", method_id}};
}

json config_params(std::string_view config_id,
                   std::string_view session_id,
                   std::string_view value) {
  return {{"configId", config_id}, {"sessionId", session_id}, {"value", value}};
}

json default_client_capabilities() {
  return {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}};
}

bool lists_method(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool has_member(const json& value, std::string_view name) {
  return value.is_object() && value.contains(name);
}

}  // namespace

std::optional<std::string> reported_model_from_session_result(const json& result) {
  const json::json_pointer pointer("/models/currentModelId");
  if (!result.is_object() || !result.contains(pointer)) {
    return std::nullopt;
  }
  const json& model = result.at(pointer);
  if (!model.is_string() || model.get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return model.get<std::string>();
}

std::expected<void, AcpError> require_config_option_current_value(const json& result,
                                                                  std::string_view config_id,
                                                                  std::string_view value) {
  if (result.is_object()) {
    if (auto options = result.find("configOptions");
        options != result.end() && options->is_array()) {
      for (const json& option : *options) {
        if (!option.is_object()) {
          continue;
        }
        auto id = option.find("id");
        auto current = option.find("currentValue");
        if (id != option.end() && id->is_string() && *id == config_id && current != option.end() &&
            current->is_string() && *current == value) {
          return {};
        }
      }
    }
  }
  return std::unexpected(
      protocol_error(fmt::format(fmt::runtime(kReceiptMissingFormat), config_id, value,
                                 result.dump(-1, ' ', false, json::error_handler_t::replace))));
}

void GrokAcpSession::set_client_info(AcpClientInfo info) {
  client_info_ = std::move(info);
}

json GrokAcpSession::client_info_value() const {
  if (!client_info_) {
    return {{"name", kDefaultClientName},
            {"title", kDefaultClientTitle},
            {"version", kDefaultClientVersion}};
  }
  return {{"name", client_info_->name},
          {"title", client_info_->title},
          {"version", client_info_->version.value_or(std::string(kDefaultClientVersion))}};
}

void GrokAcpSession::set_agent_profile(json profile) {
  agent_profile_ = std::make_unique<json>(std::move(profile));
}

json GrokAcpSession::session_meta(const std::optional<std::string>& rules,
                                  bool include_profile) const {
  json meta = json::object();
  if (rules) {
    const std::string_view trimmed = base::js::trim_unicode(*rules);
    if (!trimmed.empty()) {
      meta["rules"] = std::string(trimmed);
    }
  }
  if (include_profile && agent_profile_) {
    meta["agentProfile"] = *agent_profile_;
  }
  return meta;
}

asio::awaitable<std::expected<AcpInitResult, AcpError>> GrokAcpSession::initialize() {
  return initialize_with_client_capabilities(default_client_capabilities());
}

asio::awaitable<std::expected<AcpInitResult, AcpError>>
GrokAcpSession::initialize_with_client_capabilities(json capabilities) {
  json params{{"clientCapabilities", std::move(capabilities)},
              {"clientInfo", client_info_value()},
              {"protocolVersion", kProtocolVersion}};
  auto result = co_await request("initialize", std::move(params));
  if (!result) {
    co_return std::unexpected(std::move(result.error()));
  }
  const json& r = *result;
  std::uint64_t version = 0;
  if (has_member(r, "protocolVersion") && r.at("protocolVersion").is_number_unsigned()) {
    version = r.at("protocolVersion").get<std::uint64_t>();
  }
  if (version != kProtocolVersion) {
    co_return std::unexpected(
        protocol_error(fmt::format(fmt::runtime(kUnexpectedVersionFormat), version)));
  }
  AcpInitResult init;
  init.result_json = r.dump(-1, ' ', false, json::error_handler_t::replace);
  if (has_member(r, "authMethods") && r.at("authMethods").is_array()) {
    for (const json& method : r.at("authMethods")) {
      if (has_member(method, "id") && method.at("id").is_string()) {
        init.auth_methods.push_back(method.at("id").get<std::string>());
      }
    }
  }
  const json capabilities_seen =
      has_member(r, "agentCapabilities") ? r.at("agentCapabilities") : json();
  init.load_session = has_member(capabilities_seen, "loadSession") &&
                      capabilities_seen.at("loadSession") == json(true);
  const json session_caps = has_member(capabilities_seen, "sessionCapabilities")
                                ? capabilities_seen.at("sessionCapabilities")
                                : json();
  init.resume = has_member(session_caps, "resume");
  init.close = has_member(session_caps, "close");
  auth_methods_ = init.auth_methods;
  load_session_ = init.load_session;
  resume_ = init.resume;
  close_ = init.close;
  co_return init;
}

asio::awaitable<std::expected<void, AcpError>> GrokAcpSession::authenticate_first_method() {
  if (auth_methods_.empty()) {
    co_return std::expected<void, AcpError>{};
  }
  std::string_view chosen;
  if (lists_method(auth_methods_, kCachedToken)) {
    chosen = kCachedToken;
  } else if (lists_method(auth_methods_, kApiKeyMethod) && api_key_available()) {
    chosen = kApiKeyMethod;
  } else {
    co_return std::unexpected(
        make_acp_error(AcpErrorKind::Auth,
                       fmt::format(fmt::runtime(kNoAuthMethodFormat), quoted_list(auth_methods_))));
  }
  json params = auth_params(chosen);
  auto result = co_await request("authenticate", std::move(params));
  if (!result) {
    AcpError error = std::move(result.error());
    if (error.kind == AcpErrorKind::Protocol) {
      error.kind = AcpErrorKind::Auth;
    }
    co_return std::unexpected(std::move(error));
  }
  co_return std::expected<void, AcpError>{};
}

asio::awaitable<std::expected<std::string, AcpError>> GrokAcpSession::open_session(
    std::filesystem::path cwd,
    std::vector<AcpMcpServer> servers,
    std::optional<std::string> rules,
    bool include_profile) {
  co_await remember_expected_mcp(std::nullopt, servers);
  json params{{"cwd", base::utf8_lossy::decode(cwd.native())},
              {"mcpServers", mcp_servers_value(servers)}};
  if (json meta = session_meta(rules, include_profile); !meta.empty()) {
    params["_meta"] = std::move(meta);
  }
  auto result = co_await request("session/new", std::move(params));
  if (!result) {
    co_return std::unexpected(std::move(result.error()));
  }
  shared_->observations.set_model(reported_model_from_session_result(*result));
  const json& r = *result;
  if (!has_member(r, "sessionId") || !r.at("sessionId").is_string() ||
      base::js::trim_unicode(r.at("sessionId").get_ref<const std::string&>()).empty()) {
    co_return std::unexpected(protocol_error(std::string(kNewWithoutId)));
  }
  std::string id = r.at("sessionId").get<std::string>();
  co_await set_session_id_shared(id);
  {
    std::lock_guard lock(shared_->mcp_mu);
    shared_->mcp.session_id = id;
    std::erase_if(shared_->mcp.statuses,
                  [&](const auto& entry) { return entry.first.first != id; });
  }
  co_return id;
}

asio::awaitable<std::expected<std::string, AcpError>> GrokAcpSession::session_new(
    std::filesystem::path cwd,
    std::vector<AcpMcpServer> servers,
    std::optional<std::string> rules) {
  return open_session(std::move(cwd), std::move(servers), std::move(rules), true);
}

asio::awaitable<std::expected<std::string, AcpError>>
GrokAcpSession::session_new_without_grok_profile(std::filesystem::path cwd,
                                                 std::vector<AcpMcpServer> servers,
                                                 std::optional<std::string> rules) {
  return open_session(std::move(cwd), std::move(servers), std::move(rules), false);
}

asio::awaitable<std::expected<void, AcpError>> GrokAcpSession::take_up_session(
    std::string method,
    std::string session_id,
    std::filesystem::path cwd,
    std::vector<AcpMcpServer> servers,
    std::optional<std::string> rules,
    bool include_profile,
    bool send_meta) {
  co_await remember_expected_mcp(session_id, servers);
  json params{{"cwd", base::utf8_lossy::decode(cwd.native())},
              {"mcpServers", mcp_servers_value(servers)},
              {"sessionId", session_id}};
  if (send_meta) {
    if (json meta = session_meta(rules, include_profile); !meta.empty()) {
      params["_meta"] = std::move(meta);
    }
  }
  auto result = co_await request(method, std::move(params));
  if (!result) {
    co_return std::unexpected(std::move(result.error()));
  }
  shared_->observations.set_model(reported_model_from_session_result(*result));
  const json& r = *result;
  if (has_member(r, "sessionId") && r.at("sessionId").is_string() &&
      r.at("sessionId").get_ref<const std::string&>() != session_id) {
    co_return std::unexpected(
        protocol_error(fmt::format(fmt::runtime(kDifferentIdFormat), method,
                                   r.at("sessionId").get<std::string>(), session_id)));
  }
  co_await set_session_id_shared(session_id);
  co_return std::expected<void, AcpError>{};
}

asio::awaitable<std::expected<void, AcpError>> GrokAcpSession::load_checked(
    std::string session_id,
    std::filesystem::path cwd,
    std::vector<AcpMcpServer> servers,
    std::optional<std::string> rules,
    bool include_profile) {
  if (!load_session_) {
    co_return std::unexpected(
        make_acp_error(AcpErrorKind::Unsupported, std::string(kNoLoadSession)));
  }
  co_return co_await take_up_session("session/load", std::move(session_id), std::move(cwd),
                                     std::move(servers), std::move(rules), include_profile, true);
}

asio::awaitable<std::expected<void, AcpError>> GrokAcpSession::session_load(
    std::string session_id,
    std::filesystem::path cwd,
    std::vector<AcpMcpServer> servers,
    std::optional<std::string> rules) {
  return load_checked(std::move(session_id), std::move(cwd), std::move(servers), std::move(rules),
                      true);
}

asio::awaitable<std::expected<void, AcpError>> GrokAcpSession::session_load_without_grok_profile(
    std::string session_id,
    std::filesystem::path cwd,
    std::vector<AcpMcpServer> servers,
    std::optional<std::string> rules) {
  return load_checked(std::move(session_id), std::move(cwd), std::move(servers), std::move(rules),
                      false);
}

asio::awaitable<std::expected<void, AcpError>> GrokAcpSession::session_resume(
    std::string session_id, std::filesystem::path cwd, std::vector<AcpMcpServer> servers) {
  return take_up_session("session/resume", std::move(session_id), std::move(cwd),
                         std::move(servers), std::nullopt, false, false);
}

asio::awaitable<std::expected<json, AcpError>> GrokAcpSession::set_config_option(
    std::string config_id, std::string value) {
  if (!session_id_) {
    co_return std::unexpected(protocol_error(std::string(kConfigWithoutId)));
  }
  json params = config_params(config_id, *session_id_, value);
  co_return co_await request("session/set_config_option", std::move(params));
}

asio::awaitable<std::expected<void, AcpError>> GrokAcpSession::apply_kimi_model_thinking(
    std::string model, std::optional<std::string> thinking) {
  const std::string trimmed_model(base::js::trim_unicode(model));
  if (!trimmed_model.empty()) {
    auto result = co_await set_config_option("model", trimmed_model);
    if (!result) {
      co_return std::unexpected(std::move(result.error()));
    }
    if (auto ok = require_config_option_current_value(*result, "model", trimmed_model); !ok) {
      co_return std::unexpected(std::move(ok.error()));
    }
    shared_->observations.set_model(trimmed_model);
  }
  if (thinking) {
    const std::string trimmed(base::js::trim_unicode(*thinking));
    if (!trimmed.empty()) {
      auto result = co_await set_config_option("thinking", trimmed);
      if (!result) {
        co_return std::unexpected(std::move(result.error()));
      }
      if (auto ok = require_config_option_current_value(*result, "thinking", trimmed); !ok) {
        co_return std::unexpected(std::move(ok.error()));
      }
    }
  }
  co_return std::expected<void, AcpError>{};
}

asio::awaitable<void> GrokAcpSession::remember_expected_mcp(std::optional<std::string> session_id,
                                                            std::vector<AcpMcpServer> servers) {
  {
    std::lock_guard lock(shared_->expected_mu);
    shared_->expected_mcp.clear();
    for (const auto& server : servers) {
      shared_->expected_mcp.insert(server.name);
    }
  }
  {
    std::lock_guard lock(shared_->mcp_mu);
    shared_->mcp.statuses.clear();
    shared_->mcp.session_id = std::move(session_id);
  }
  co_return;
}

asio::awaitable<void> GrokAcpSession::set_session_id_shared(std::optional<std::string> session_id) {
  session_id_ = session_id;
  std::lock_guard lock(shared_->session_id_mu);
  shared_->session_id = std::move(session_id);
  co_return;
}

std::expected<void, AcpError> GrokAcpSession::check_mcp_statuses(bool& all_ready) const {
  std::set<std::string> expected;
  {
    std::lock_guard lock(shared_->expected_mu);
    expected = shared_->expected_mcp;
  }
  all_ready = true;
  std::lock_guard lock(shared_->mcp_mu);
  const std::string state_id = shared_->mcp.session_id.value_or("");
  for (const auto& name : expected) {
    auto it = shared_->mcp.statuses.find({state_id, name});
    if (it == shared_->mcp.statuses.end()) {
      all_ready = false;
      continue;
    }
    if (it->second == kStatusError || it->second == kStatusFailed) {
      return std::unexpected(
          make_acp_error(AcpErrorKind::Mcp, fmt::format(fmt::runtime(kMcpErrorFormat), name)));
    }
    if (it->second != kStatusReady) {
      all_ready = false;
    }
  }
  return {};
}

asio::awaitable<std::expected<void, AcpError>> GrokAcpSession::wait_mcp_ready(
    std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(shared_->expected_mu);
    if (shared_->expected_mcp.empty()) {
      co_return std::expected<void, AcpError>{};
    }
  }
  auto executor = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto waiter = std::make_shared<process_exec::Waiter>(executor);
    shared_->mcp_signal.add(waiter);
    bool all_ready = false;
    if (auto checked = check_mcp_statuses(all_ready); !checked) {
      co_return std::unexpected(std::move(checked.error()));
    }
    if (all_ready) {
      co_return std::expected<void, AcpError>{};
    }
    if (shared_->stdout_closed.load()) {
      co_return std::unexpected(
          make_acp_error(AcpErrorKind::Transport, std::string(kMcpStdoutClosed)));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return std::unexpected(make_acp_error(AcpErrorKind::Mcp, std::string(kMcpTimedOut)));
    }
    (void)co_await waiter->wait_until(deadline);
  }
}

asio::awaitable<std::expected<void, AcpError>> GrokAcpSession::poll_mcp_terminal_failures() {
  {
    std::lock_guard lock(shared_->expected_mu);
    if (shared_->expected_mcp.empty()) {
      co_return std::expected<void, AcpError>{};
    }
  }
  bool all_ready = false;
  if (auto checked = check_mcp_statuses(all_ready); !checked) {
    co_return std::unexpected(std::move(checked.error()));
  }
  if (!all_ready && shared_->stdout_closed.load()) {
    co_return std::unexpected(
        make_acp_error(AcpErrorKind::Transport, std::string(kMcpStdoutClosed)));
  }
  co_return std::expected<void, AcpError>{};
}

}  // namespace ai_provider_adapters::acp::session
