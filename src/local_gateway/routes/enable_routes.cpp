#include "local_gateway/routes/enable_routes.hpp"

#include <utility>

#include "base/text.hpp"
#include "base/utf8_lossy.hpp"
#include "local_gateway/first_run/routes.hpp"
#include "local_gateway/local_surface.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::routes {
namespace {

namespace asio = boost::asio;
namespace answers = first_run::routes;
using base::js::JsObject;
using base::js::JsValue;

// The first Authorization value as received, nothing when absent.
std::optional<std::string_view> authorization(const FamilyRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (name.size() == 13 && base::ascii_lower(name) == "authorization") {
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace

EnableRoutes::EnableRoutes(std::shared_ptr<NativeFirstRun> first_run)
    : first_run_(std::move(first_run)) {}

asio::awaitable<http_server::Response> EnableRoutes::serve(FamilyRequest request) {
  if (request.method != "POST") {
    co_return answers::message(405, local_surface::kPostRequired);
  }
  // The server has read the whole body before the route runs; text decoding replaces bad bytes.
  const std::string text = base::utf8_lossy::decode(request.body);
  auto parsed = answers::parse_body(text);
  if (auto* fail = std::get_if<answers::Fail>(&parsed)) {
    co_return answers::enable_failure(*fail);
  }
  JsValue body = std::move(std::get<JsValue>(parsed));
  if (answers::enable_runtime_bearer(authorization(request))) {
    co_return answers::cannot_reproduce(kRuntimeBearerEnable);
  }
  if (!body.is<JsObject>()) {
    co_return answers::cannot_reproduce(kEnableBodyNotObject);
  }
  if (const JsValue* assignment = body.prop("assignment");
      assignment != nullptr && assignment->is<std::string>() &&
      *assignment->get_if<std::string>() == "enterprise") {
    co_return answers::cannot_reproduce(kEnterpriseAssignment);
  }
  auto result = co_await first_run_->enable(std::move(body));
  if (auto* fail = std::get_if<answers::Fail>(&result)) {
    co_return answers::enable_failure(*fail);
  }
  auto spread = std::get<JsValue>(result).spread();
  if (!spread) {
    co_return answers::cannot_reproduce(spread.error());
  }
  JsObject document = answers::served(std::move(*spread));
  const JsValue* ok = document.get("ok");
  const bool refused = ok != nullptr && ok->is<bool>() && !*ok->get_if<bool>();
  co_return answers::json(refused ? 409 : 200, JsValue(std::move(document)));
}

}  // namespace local_gateway::routes
