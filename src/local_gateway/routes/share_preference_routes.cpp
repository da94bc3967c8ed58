#include "local_gateway/routes/share_preference_routes.hpp"

#include <utility>

#include "local_gateway/local_surface.hpp"
#include "local_gateway/tray/answers.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::routes {
namespace {

namespace asio = boost::asio;
using base::js::JsObject;
using base::js::JsValue;
using tray::prefs::Context;

constexpr std::string_view kSharePurpose = "/api/local/share-purpose";
constexpr std::string_view kSharePolicy = "/api/local/share-policy";
constexpr std::string_view kTrayPending = "/api/local/tray-pending";
constexpr std::string_view kShareResourceMode = "/api/local/share-resource-mode";
constexpr std::string_view kMeteringSummary = "/api/local/metering/summary";
constexpr std::string_view kShareSchedule = "/api/local/share-schedule";

// The preference answers: ok, the fields, servedBy, then the freshness block.
http_server::Response fresh(std::vector<std::pair<std::string, JsValue>> fields,
                            const FamilyRequest& request) {
  JsObject body = tray::ok_body(std::move(fields));
  if (request.epoch) {
    body = tray::with_freshness(std::move(body), request.read_epoch, *request.epoch);
  }
  return tray::json_response(200, body);
}

// A written value's request body member (`key` when truthy, else the whole body), or the 400.
std::expected<JsValue, http_server::Response> written_value(const FamilyRequest& request,
                                                            std::string_view key) {
  auto body = tray::json_body(request.body);
  if (!body) {
    return std::unexpected(tray::fail_response(body.error(), 400));
  }
  auto value = tray::member_or_self(*body, key);
  if (!value) {
    return std::unexpected(tray::fail_response(value.error(), 400));
  }
  return std::move(*value);
}

// An operation's own object with servedBy: 409 when its `ok` is the boolean false.
http_server::Response operation_object(JsObject object, bool conflict_on_not_ok) {
  unsigned status = 200;
  if (conflict_on_not_ok) {
    if (const JsValue* ok = object.get("ok");
        ok != nullptr && ok->is<bool>() && !*ok->get_if<bool>()) {
      status = 409;
    }
  }
  return tray::json_response(status, tray::with_served_by(std::move(object)));
}

}  // namespace

SharePreferenceRoutes::SharePreferenceRoutes(std::shared_ptr<tray::prefs::SharePrefs> prefs,
                                             std::shared_ptr<const tray::zone::LocalZone> zone,
                                             SharePlaces places)
    : prefs_(std::move(prefs)), zone_(std::move(zone)), places_(std::move(places)) {}

asio::awaitable<http_server::Response> SharePreferenceRoutes::serve(FamilyRequest request) {
  co_return answer(request);
}

http_server::Response SharePreferenceRoutes::answer(const FamilyRequest& request) const {
  if (!places_.state_dir) {
    return tray::unsupported(tray::kNoShareStateDir);
  }
  const Context context{*places_.state_dir, places_.worker_config, places_.gateway_config, zone_,
                        request.now_ms,     request.epoch};
  const std::string& method = request.method;
  const std::string& path = request.path;
  if (path == kSharePurpose) {
    if (method != "POST") {
      return tray::method_not_allowed(local_surface::kPostRequired);
    }
    auto body = tray::json_body(request.body);
    if (!body) {
      return tray::fail_response(body.error(), 400);
    }
    auto done = prefs_->set_purpose(context, *body);
    if (!done) {
      return tray::fail_response(done.error(), 400);
    }
    return operation_object(std::move(*done), true);
  }
  if (path == kSharePolicy) {
    if (method == "GET") {
      auto policy = prefs_->get_policy(context);
      if (!policy) {
        return tray::fail_response(policy.error(), 500);
      }
      return fresh({{"policy", std::move(*policy)}}, request);
    }
    if (method != "PUT" && method != "POST") {
      return tray::method_not_allowed(kGetOrPutRequired);
    }
    auto value = written_value(request, "policy");
    if (!value) {
      return std::move(value.error());
    }
    auto stored = prefs_->put_policy(context, *value);
    if (!stored) {
      return tray::fail_response(stored.error(), 400);
    }
    return fresh({{"policy", std::move(*stored)}}, request);
  }
  if (path == kTrayPending) {
    if (method == "GET") {
      auto pending = prefs_->read_tray_pending(context);
      if (!pending) {
        return tray::fail_response(pending.error(), 500);
      }
      return tray::json_response(200, tray::ok_body({{"pending", std::move(*pending)}}));
    }
    if (method != "DELETE") {
      return tray::method_not_allowed(kGetOrDeleteRequired);
    }
    if (auto cleared = prefs_->clear_tray_pending(context); !cleared) {
      return tray::fail_response(cleared.error(), 500);
    }
    return tray::json_response(200, tray::ok_body());
  }
  if (path == kShareResourceMode) {
    if (method == "GET") {
      auto modes = prefs_->get_resource_modes(context);
      if (!modes) {
        return tray::fail_response(modes.error(), 500);
      }
      return tray::json_response(200, tray::ok_body({{"modes", std::move(*modes)}}));
    }
    if (method != "POST" && method != "PUT") {
      return tray::method_not_allowed(kGetOrPostRequired);
    }
    auto body = tray::json_body(request.body);
    if (!body) {
      return tray::fail_response(body.error(), 400);
    }
    auto done = prefs_->set_resource_mode(context, *body);
    if (!done) {
      return tray::fail_response(done.error(), 400);
    }
    return operation_object(std::move(*done), false);
  }
  if (path == kMeteringSummary) {
    if (method != "GET") {
      return tray::method_not_allowed(local_surface::kGetRequired);
    }
    auto today = prefs_->metering_summary(context, tray::prefs::MeteringWindow::Today);
    if (!today) {
      return tray::fail_response(today.error(), 500);
    }
    auto week = prefs_->metering_summary(context, tray::prefs::MeteringWindow::Week);
    if (!week) {
      return tray::fail_response(week.error(), 500);
    }
    return tray::json_response(
        200, tray::ok_body({{"today", std::move(*today)}, {"week", std::move(*week)}}));
  }
  if (path == kShareSchedule) {
    if (method == "GET") {
      auto schedule = prefs_->get_schedule(context);
      if (!schedule) {
        return tray::fail_response(schedule.error(), 500);
      }
      const auto local = zone_ ? zone_->local(static_cast<std::int64_t>(context.now_ms))
                               : std::optional<tray::zone::LocalTime>{};
      if (!local) {
        return tray::unsupported(kLocalTimeUnknown);
      }
      auto resolved = prefs_->resolve_schedule_mode(*schedule, *local);
      if (!resolved) {
        return tray::fail_response(resolved.error(), 500);
      }
      return fresh({{"document", std::move(*schedule)}, {"resolved", std::move(*resolved)}},
                   request);
    }
    if (method != "PUT" && method != "POST") {
      return tray::method_not_allowed(kGetOrPutRequired);
    }
    auto value = written_value(request, "document");
    if (!value) {
      return std::move(value.error());
    }
    auto stored = prefs_->put_schedule(context, *value);
    if (!stored) {
      return tray::fail_response(stored.error(), 400);
    }
    return fresh({{"document", std::move(*stored)}}, request);
  }
  return tray::unsupported(kNotATrayPreferenceRoute);
}

FleetRoutes::FleetRoutes(std::shared_ptr<fleet::FleetService> fleet,
                         std::function<std::uint64_t()> clock,
                         std::shared_ptr<const tray::zone::LocalZone> zone,
                         SharePlaces places)
    : fleet_(std::move(fleet)),
      clock_(std::move(clock)),
      zone_(std::move(zone)),
      places_(std::move(places)) {}

asio::awaitable<http_server::Response> FleetRoutes::serve(FamilyRequest request) {
  fleet::FleetCall call;
  call.path = std::move(request.path);
  call.method = std::move(request.method);
  call.body = std::move(request.body);
  call.clock = clock_;
  call.zone = zone_;
  call.epoch = std::move(request.epoch);
  call.state_dir = places_.state_dir;
  call.worker_config = places_.worker_config;
  call.gateway_config = places_.gateway_config;
  co_return co_await fleet_->serve(std::move(call));
}

}  // namespace local_gateway::routes
