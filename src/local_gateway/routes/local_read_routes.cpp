#include "local_gateway/routes/local_read_routes.hpp"

#include <utility>

#include "base/fsio.hpp"
#include "local_gateway/config.hpp"
#include "local_gateway/local_surface.hpp"
#include "local_gateway/tray/answers.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::routes {
namespace {

namespace asio = boost::asio;
using base::js::JsObject;
using base::js::JsValue;

constexpr std::string_view kTrayPresence = "/api/local/tray-presence";
constexpr std::string_view kAuthorityRole = "/api/local/authority-role";
constexpr std::string_view kResources = "/api/local/resources";

std::optional<std::string> first_query_value(const FamilyRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.query) {
    if (key == name) {
      return value;
    }
  }
  return std::nullopt;
}

// The pending asks: an object or array as stored, anything else null.
std::expected<JsValue, base::Fail> read_pending(const std::filesystem::path& state_dir) {
  auto read = base::fsio::read_json((state_dir / kTrayPendingFile).string());
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  if (read->has_value() && ((*read)->is<JsObject>() || (*read)->is<base::js::JsArray>())) {
    return std::move(**read);
  }
  return JsValue(nullptr);
}

}  // namespace

LocalReadRoutes::LocalReadRoutes(std::shared_ptr<local_reads::NativeLocalReads> reads,
                                 LocalReadPlaces places)
    : reads_(std::move(reads)), places_(std::move(places)), runner_(reads_) {}

asio::awaitable<http_server::Response> LocalReadRoutes::serve(FamilyRequest request) {
  if (request.path == kTrayPresence) {
    if (request.method != "GET") {
      co_return tray::method_not_allowed(local_surface::kGetRequired);
    }
    auto presence = reads_->tray_presence(request.now_ms);
    if (!presence) {
      co_return tray::fail_response(presence.error(), 500);
    }
    co_return tray::json_response(200, tray::with_served_by(std::move(*presence)));
  }
  if (request.path == kAuthorityRole) {
    co_return authority_role(request);
  }
  if (request.path == kResources) {
    co_return co_await resources(std::move(request));
  }
  co_return tray::unsupported(kNotALocalReadRoute);
}

http_server::Response LocalReadRoutes::authority_role(const FamilyRequest& request) const {
  if (!places_.gateway_config || !places_.state_dir) {
    return tray::unsupported(kAuthorityLocationsMissing);
  }
  const local_reads::AuthorityEnv env{*places_.gateway_config, *places_.state_dir};
  if (request.method == "GET") {
    auto snapshot = reads_->authority_snapshot(env);
    if (!snapshot) {
      return tray::fail_response(snapshot.error(), 500);
    }
    return tray::json_response(200, local_reads::ok_spread(*snapshot));
  }
  if (request.method != "PUT" && request.method != "POST") {
    return tray::method_not_allowed(kGetOrPutPostRequired);
  }
  auto body = tray::json_body(request.body);
  if (!body) {
    return tray::fail_response(body.error(), 400);
  }
  if (auto before = reads_->authority_snapshot(env); !before) {
    return tray::fail_response(before.error(), 400);
  }
  if (auto put = reads_->put_preference(*body, env); !put) {
    return tray::fail_response(put.error(), 400);
  }
  auto after = reads_->authority_snapshot(env);
  if (!after) {
    return tray::fail_response(after.error(), 400);
  }
  // A member the snapshot lacks is left out, as JSON.stringify leaves out undefined.
  JsObject answer;
  answer.set("ok", JsValue(true));
  if (const JsValue* live = after->get("live")) {
    answer.set("preference", *live);
  }
  if (const JsValue* receipt = after->get("receipt")) {
    answer.set("receipt", *receipt);
  }
  answer.set("applyHint", JsValue(kApplyHint));
  return tray::json_response(200, tray::with_served_by(std::move(answer)));
}

asio::awaitable<http_server::Response> LocalReadRoutes::resources(FamilyRequest request) {
  if (request.method != "GET") {
    co_return tray::method_not_allowed(local_surface::kGetRequired);
  }
  if (!places_.state_dir) {
    co_return tray::unsupported(tray::kNoShareStateDir);
  }
  local_reads::ResourcesRequest run;
  run.state_dir = *places_.state_dir;
  run.bundle_version = config::read_running_bundle_version(places_.bundle_root);
  run.limit = first_query_value(request, "limit");
  run.now_ms = request.now_ms;
  auto result = co_await runner_.run(std::move(run));
  if (!result) {
    co_return tray::json_response(500, tray::error_body(result.error()));
  }
  auto pending = read_pending(*places_.state_dir);
  if (!pending) {
    co_return tray::fail_response(pending.error(), 500);
  }
  JsObject merged = reads_->with_recorded_workspaces(std::move(*result), *places_.state_dir);
  JsObject answer;
  answer.set("ok", JsValue(true));
  for (auto& entry : merged.entries) {
    answer.set(entry.key, std::move(entry.value));
  }
  answer.set("pending", std::move(*pending));
  co_return tray::json_response(200, tray::with_served_by(std::move(answer)));
}

}  // namespace local_gateway::routes
