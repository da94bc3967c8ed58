#include "client_access/client.hpp"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "client_access/loopback_http.hpp"
#include "client_access/orrery.hpp"
#include "client_access/service.hpp"

namespace client_access::client {
namespace {

using nlohmann::json;

std::optional<std::string> trimmed_nonblank(const std::optional<std::string>& value) {
  if (!value || base::js::trim_unicode(*value).empty()) {
    return std::nullopt;
  }
  return std::string(base::js::trim_unicode(*value));
}

// Percent-encodes a query value (everything but the unreserved characters).
std::string url_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// One path segment for an identifier: everything but letters, digits, "-", "_" and "~" is
// percent-encoded (the service decodes the segment), so an identifier such as "x/../../stop?"
// names no other route and "." or ".." is not folded away as a dot segment.
std::string path_segment(std::string_view id) {
  std::string out;
  for (unsigned char c : id) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string with_workspace(const char* path, const std::optional<std::string>& workspace) {
  if (!workspace) {
    return path;
  }
  return fmt::format("{}?workspace={}", path, url_encode(*workspace));
}

Result redacted(Result result) {
  if (!result) {
    return result;
  }
  return orrery::redact_secrets(*result);
}

}  // namespace

std::string ClientError::display() const {
  if (status) {
    return fmt::format("{}: {} (http {})", code, message, *status);
  }
  return fmt::format("{}: {}", code, message);
}

ClientError make_client_error(std::string_view code,
                              std::string message,
                              std::optional<std::uint16_t> status) {
  return ClientError{std::string(code), std::move(message), status};
}

ClientError decode_error(const json& body, std::optional<std::uint16_t> status) {
  const json* error = &body;
  if (body.is_object()) {
    if (auto it = body.find("error"); it != body.end()) {
      error = &*it;
    }
  }
  std::string code(kCodeError);
  std::string message = body.dump(-1, ' ', false, json::error_handler_t::replace);
  if (error->is_object()) {
    if (auto it = error->find("code"); it != error->end() && it->is_string()) {
      code = it->get<std::string>();
    }
    if (auto it = error->find("message"); it != error->end() && it->is_string()) {
      message = it->get<std::string>();
    }
  }
  return make_client_error(code, std::move(message), status);
}

LocalClient::LocalClient(std::string bind, std::string token)
    : base_url_("http://" + std::move(bind)), token_(std::move(token)) {}

std::expected<LocalClient, ClientError> LocalClient::connect(const std::filesystem::path& home) {
  const service::ServicePresence presence = service::inspect(home);
  if (const auto* owned = std::get_if<service::OwnedService>(&presence)) {
    return LocalClient(owned->bind, owned->token);
  }
  if (const auto* unconfirmed = std::get_if<service::Unconfirmed>(&presence)) {
    return std::unexpected(make_client_error(
        kCodeNotRunning,
        fmt::format(fmt::runtime(kNotRunningUnconfirmed), unconfirmed->pid, unconfirmed->message)));
  }
  if (const auto* stale = std::get_if<service::Stale>(&presence)) {
    return std::unexpected(make_client_error(
        kCodeNotRunning, fmt::format(fmt::runtime(kNotRunningStale), stale->message)));
  }
  return std::unexpected(make_client_error(kCodeNotRunning, std::string(kNotRunningMissingBind)));
}

Result LocalClient::call(std::string_view method,
                         const std::string& path,
                         const json* body,
                         int timeout_seconds) const {
  std::string text;
  if (body != nullptr) {
    text = body->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  std::optional<std::string> token;
  if (!token_.empty()) {
    token = token_;
  }
  auto answer =
      loopback_http::send(method, base_url_ + path, token, body != nullptr ? &text : nullptr,
                          std::chrono::seconds(timeout_seconds));
  if (!answer) {
    return std::unexpected(make_client_error(kCodeTransport, answer.error()));
  }
  if (answer->status < 400) {
    json doc;
    try {
      doc = json::parse(answer->body);
    } catch (const json::exception& e) {
      return std::unexpected(make_client_error(kCodeTransport, e.what()));
    }
    if (doc.is_object() && doc.value("ok", json()) == true) {
      if (auto it = doc.find("result"); it != doc.end()) {
        return *it;
      }
      return doc;
    }
    return std::unexpected(decode_error(doc, std::nullopt));
  }
  json doc = json::parse(answer->body, nullptr, false);
  if (doc.is_discarded()) {
    doc = json{{"message", answer->body}};
  }
  return std::unexpected(decode_error(doc, answer->status));
}

Result LocalClient::get(const std::string& path) const {
  return call("GET", path, nullptr, 10);
}

Result LocalClient::post_timeout(const std::string& path,
                                 const json& body,
                                 int timeout_seconds) const {
  return call("POST", path, &body, timeout_seconds);
}

Result LocalClient::health() const {
  return get("/v1/health");
}
Result LocalClient::status() const {
  return get("/v1/status");
}
Result LocalClient::stop() const {
  return post_timeout("/v1/stop", json::object(), 30);
}
Result LocalClient::pause() const {
  return post_timeout("/v1/pause", json::object(), 30);
}
Result LocalClient::resume() const {
  return post_timeout("/v1/resume", json::object(), 30);
}
Result LocalClient::executions() const {
  return get("/v1/commands");
}

Result LocalClient::lsp_setup(const std::optional<std::string>& workspace) const {
  return get(with_workspace("/v1/lsp/setup", workspace));
}

Result LocalClient::resource_manifest(const std::optional<std::string>& workspace) const {
  return get(with_workspace("/v1/resources", workspace));
}

Result LocalClient::dag_projection(const json& projection, bool run) const {
  const json body = {{"projection", projection}};
  return run ? post_timeout("/v1/dag-projections/run", body, 3600)
             : post_timeout("/v1/dag-projections/check", body, 30);
}

Result LocalClient::dag_projection_as(const json& projection, const std::string& run_id) const {
  return post_timeout("/v1/dag-projections/run",
                      json{{"projection", projection}, {"orreryRunId", run_id}}, 3600);
}

Result LocalClient::dag_bundle(const json& bundle,
                               const json* plan,
                               bool run,
                               const std::optional<std::string>& run_id) const {
  if (!run) {
    return post_timeout("/v1/dag-bundles/brief", json{{"bundle", bundle}}, 60);
  }
  return post_timeout("/v1/dag-bundles/run",
                      json{{"bundle", bundle},
                           {"plan", plan != nullptr ? *plan : json(nullptr)},
                           {"orreryRunId", run_id ? json(*run_id) : json(nullptr)}},
                      3600);
}

Result LocalClient::config() const {
  return get("/v1/config");
}

Result LocalClient::put_config(const json& patch) const {
  return call("PUT", "/v1/config", &patch, 30);
}

Result LocalClient::start_command(const std::vector<std::string>& argv,
                                  const std::optional<std::string>& cwd) const {
  return post_timeout("/v1/commands", json{{"argv", argv}, {"cwd", cwd ? json(*cwd) : json()}}, 30);
}

Result LocalClient::command(const std::string& id) const {
  return get("/v1/commands/" + path_segment(id));
}

Result LocalClient::wait_command(const std::string& id) const {
  return post_timeout("/v1/commands/" + path_segment(id) + "/wait", json::object(), 600);
}

Result LocalClient::cancel_command(const std::string& id) const {
  return post_timeout("/v1/commands/" + path_segment(id) + "/cancel", json::object(), 30);
}

Result LocalClient::list(const std::string& path) const {
  return post_timeout("/v1/fs/list", json{{"path", path}}, 30);
}

Result LocalClient::read(const std::string& path) const {
  return post_timeout("/v1/fs/read", json{{"path", path}}, 30);
}

Result LocalClient::write(const std::string& path, const std::string& content) const {
  return post_timeout("/v1/fs/write", json{{"path", path}, {"content", content}}, 30);
}

Result LocalClient::start_ai_run_select(const std::string& prompt,
                                        const std::string& connection_id,
                                        bool allow_commands,
                                        bool read_only,
                                        const std::optional<std::string>& lease_id,
                                        const std::optional<std::string>& workspace,
                                        const std::optional<std::string>& model,
                                        const std::optional<std::string>& submit_key) const {
  json body = {{"prompt", prompt},
               {"connection_id", connection_id},
               {"allow_commands", allow_commands},
               {"read_only", read_only}};
  const std::pair<const char*, const std::optional<std::string>*> optional_members[] = {
      {"lease_id", &lease_id},
      {"workspace", &workspace},
      {"model", &model},
      {"submit_key", &submit_key}};
  for (const auto& [key, value] : optional_members) {
    if (auto text = trimmed_nonblank(*value)) {
      body[key] = *text;
    }
  }
  return post_timeout("/v1/ai/runs", body, 30);
}

Result LocalClient::ai_capabilities() const {
  return get("/v1/ai/capabilities");
}

Result LocalClient::ai_runs() const {
  return get("/v1/ai/runs");
}

Result LocalClient::ai_hand_call(const std::string& id,
                                 const std::string& token,
                                 const std::string& tool,
                                 const json& arguments) const {
  return post_timeout("/v1/ai/runs/" + path_segment(id) + "/hand",
                      json{{"token", token}, {"tool", tool}, {"arguments", arguments}}, 30);
}

Result LocalClient::ai_tasks() const {
  return get("/v1/ai/tasks");
}

Result LocalClient::cancel_task(const std::string& id) const {
  return post_timeout("/v1/ai/tasks/" + path_segment(id) + "/cancel", json::object(), 30);
}

Result LocalClient::ai_run(const std::string& id) const {
  return get("/v1/ai/runs/" + path_segment(id));
}

Result LocalClient::cancel_ai_run(const std::string& id) const {
  return post_timeout("/v1/ai/runs/" + path_segment(id) + "/cancel", json::object(), 30);
}

Result LocalClient::continue_ai_run(const std::string& id, const std::string& prompt) const {
  return post_timeout("/v1/ai/runs/" + path_segment(id) + "/continue", json{{"prompt", prompt}},
                      30);
}

Result LocalClient::ai_task(const std::string& id) const {
  return get("/v1/ai/tasks/" + path_segment(id));
}

Result LocalClient::continue_task(const std::string& id,
                                  const std::string& prompt,
                                  const std::optional<std::string>& submit_key) const {
  json body = {{"prompt", prompt}};
  if (auto key = trimmed_nonblank(submit_key)) {
    body["submit_key"] = *key;
  }
  return post_timeout("/v1/ai/tasks/" + path_segment(id) + "/continue", body, 30);
}

Result LocalClient::accept_task(const std::string& id,
                                const std::string& decision,
                                const std::optional<std::string>& note) const {
  json body = {{"decision", decision}};
  if (auto text = trimmed_nonblank(note)) {
    body["note"] = *text;
  }
  return post_timeout("/v1/ai/tasks/" + path_segment(id) + "/accept", body, 30);
}

Result LocalClient::orrery_status() const {
  return redacted(get("/v1/orrery/status"));
}

Result LocalClient::orrery_register() const {
  return redacted(post_timeout("/v1/orrery/register", json::object(), 30));
}

Result LocalClient::put_cloud_config(const json& cloud) const {
  auto normalized = orrery::normalize_cloud(cloud);
  if (!normalized) {
    return normalized;
  }
  return redacted(put_config(json{{"cloud", *normalized}}));
}

Result LocalClient::create_orrery_lease(const std::string& hand_device_id,
                                        const std::string& workspace_root,
                                        const std::vector<std::string>& capabilities) const {
  auto body = orrery::lease_create_body(hand_device_id, workspace_root, capabilities);
  if (!body) {
    return body;
  }
  auto answer = post_timeout("/v1/orrery/leases", *body, 30);
  if (!answer) {
    return answer;
  }
  const bool had_secret = orrery::has_secret_key(*answer);
  return orrery::annotate_lease_create(orrery::redact_secrets(*answer), had_secret);
}

Result LocalClient::admit_orrery_lease(const std::string& role,
                                       const std::string& lease_id,
                                       const std::string& secret_ref,
                                       const std::string& workspace_root,
                                       const std::vector<std::string>& capabilities) const {
  auto body = orrery::lease_admit_body(role, lease_id, secret_ref, workspace_root, capabilities);
  if (!body) {
    return body;
  }
  return redacted(post_timeout("/v1/orrery/leases/admit", *body, 30));
}

Result LocalClient::orrery_file_call(const std::string& lease_id,
                                     const std::string& tool,
                                     const std::string& path,
                                     const std::optional<std::string>& content) const {
  auto body = orrery::file_call_body(lease_id, tool, path, content);
  if (!body) {
    return body;
  }
  return redacted(post_timeout("/v1/orrery/files", *body, 30));
}

}  // namespace client_access::client
