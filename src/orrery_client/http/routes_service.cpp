// Service status, configuration and lifecycle routes.

#include "orrery_client/http/routes_service.hpp"

#include <cstdlib>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "client_access/service.hpp"
#include "local_runtime/config/client_config.hpp"
#include "local_runtime/resource_manifest.hpp"
#include "orrery_client/http/guard.hpp"
#include "orrery_client/http/live_device.hpp"
#include "orrery_client/http/readers.hpp"

namespace orrery_client::http {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

json lifecycle_texts() {
  return json{{"close_window", "keeps this backend running"},
              {"exit_ui", "keeps this backend running"},
              {"stop", "ends this home's backend and the executions it owns"},
              {"pause", "refuses new executions; in-flight query and cancel continue"}};
}

// The saved configuration of the home, or the load error.
std::expected<local_runtime::config::ClientConfig, local_runtime::RuntimeError> load_saved(
    const AppState& state) {
  return local_runtime::config::ClientConfig::load(client_access::service::config_path(state.home));
}

}  // namespace

client_access::device::DeviceIdentity live_device(const AppState& state) {
  auto now = state.device_file
                 ? state.device_file->load()
                 : client_access::device::DeviceIdentity::load(
                       state.home / client_access::device::kDeviceFile);
  return now ? std::move(*now) : state.device;
}

namespace {

asio::awaitable<Answer> health(const AppState& state,
                               const http_server::Request& request,
                               std::string /*id*/) {
  json result{{"service", kServiceName}, {"authenticated", false}};
  if (bearer_matches(request, state.token)) {
    result["authenticated"] = true;
    result["pid"] = state.pid;
    result["home"] = state.home.string();
    result["local_device_id"] = state.device.local_device_id;
  }
  co_return ok(result);
}

asio::awaitable<Answer> status(const AppState& state,
                               const http_server::Request& /*request*/,
                               std::string /*id*/) {
  json result = state.runtime->status();
  if (!result.is_object()) {
    result = json::object();
  }
  result["pid"] = state.pid;
  result["bind"] = state.addr;
  result["home"] = state.home.string();
  result["listen_requested"] = state.listen;
  result["device"] = live_device(state).public_view();
  result["lifecycle"] = lifecycle_texts();
  co_return ok(result);
}

asio::awaitable<Answer> config_get(const AppState& state,
                                   const http_server::Request& /*request*/,
                                   std::string /*id*/) {
  auto saved = load_saved(state);
  if (!saved) {
    co_return error_response(saved.error());
  }
  co_return ok(config_view(state, *saved, false, false, false));
}

// The edit itself, outside the coroutine frame (plain returns).
Answer apply_config_edit(const AppState& state, const http_server::Request& request) {
  auto body = read_json(request);
  if (!body) {
    return std::move(body.error());
  }
  if (!body->is_object()) {
    return error_status(400, kConfigCode,
                        std::string(kInvalidPatchPrefix) + "invalid type: expected a map");
  }
  auto patch = local_runtime::config::ConfigPatch::read(*body);
  if (!patch) {
    return error_status(400, kConfigCode, std::string(kInvalidPatchPrefix) + patch.error());
  }
  auto saved = load_saved(state);
  if (!saved) {
    return error_response(saved.error());
  }
  bool workspace_changed = false;
  bool listen_changed = false;
  bool ai_changed = false;
  if (patch->workspaces) {
    auto live = state.runtime->apply_workspaces(*patch->workspaces);
    if (!live) {
      return error_response(live.error());
    }
    saved->workspaces = std::move(*live);
    workspace_changed = true;
  }
  if (patch->workspace_root) {
    auto live = state.runtime->apply_workspace_root(*patch->workspace_root);
    if (!live) {
      return error_response(live.error());
    }
    saved->workspace_root = std::move(*live);
    workspace_changed = true;
  }
  if (patch->listen) {
    local_runtime::config::ClientConfig candidate = *saved;
    candidate.listen = *patch->listen;
    if (auto valid = local_runtime::config::ClientConfig::validate(std::move(candidate)); !valid) {
      return error_response(valid.error());
    }
    if (!client_access::service::parse_socket_address(*patch->listen)) {
      return error_status(400, kConfigCode, kListenForm);
    }
    listen_changed = *patch->listen != saved->listen;
    saved->listen = *patch->listen;
  }
  if (auto refusal = apply_config_sections(state, *body, *saved, ai_changed)) {
    return std::move(*refusal);
  }
  if (auto written = saved->write(client_access::service::config_path(state.home)); !written) {
    return error_response(written.error());
  }
  return ok(config_view(state, *saved, workspace_changed, listen_changed, ai_changed));
}

asio::awaitable<Answer> config_put(const AppState& state,
                                   const http_server::Request& request,
                                   std::string /*id*/) {
  co_return apply_config_edit(state, request);
}

asio::awaitable<Answer> lsp_setup_get(const AppState& /*state*/,
                                      const http_server::Request& request,
                                      std::string /*id*/) {
  auto query = read_query(request);
  if (!query) {
    co_return std::move(query.error());
  }
  // No language-server setup report is built into this program yet: a clear refusal.
  co_return error_status(400, kLspUnavailableCode, kLspUnavailableMessage);
}

asio::awaitable<Answer> resources_get(const AppState& /*state*/,
                                      const http_server::Request& request,
                                      std::string /*id*/) {
  auto query = read_query(request);
  if (!query) {
    co_return std::move(query.error());
  }
  std::optional<std::filesystem::path> workspace;
  if (const auto it = query->find("workspace"); it != query->end()) {
    workspace = it->second;
  }
  const char* path_value = std::getenv("PATH");
  auto manifest = local_runtime::resource_manifest::device_resource_manifest(
      local_runtime::resource_manifest::tool_search_path(path_value ? path_value : ""), workspace);
  if (!manifest) {
    co_return error_status(400, kResourcesUnavailableCode, manifest.error());
  }
  co_return ok(*manifest);
}

asio::awaitable<Answer> pause(const AppState& state,
                              const http_server::Request& /*request*/,
                              std::string /*id*/) {
  state.runtime->set_accepting(false);
  co_return ok(json{{"accepting", false}, {"note", kPauseNote}, {"paused", true}});
}

asio::awaitable<Answer> resume(const AppState& state,
                               const http_server::Request& /*request*/,
                               std::string /*id*/) {
  state.runtime->set_accepting(true);
  co_return ok(json{{"accepting", true}, {"paused", false}});
}

asio::awaitable<Answer> stop(const AppState& state,
                             const http_server::Request& /*request*/,
                             std::string /*id*/) {
  state.stop.set();
  co_return ok(json{{"stopping", true}});
}

}  // namespace

void register_service_routes(RouteTable& table) {
  table.add("GET", "/v1/health", health);
  table.add("GET", "/v1/status", status);
  table.add("GET", "/v1/config", config_get);
  table.add("PUT", "/v1/config", config_put);
  table.add("GET", "/v1/lsp/setup", lsp_setup_get);
  table.add("GET", "/v1/resources", resources_get);
  table.add("POST", "/v1/pause", pause);
  table.add("POST", "/v1/resume", resume);
  table.add("POST", "/v1/stop", stop);
}

}  // namespace orrery_client::http
