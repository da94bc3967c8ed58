#include "local_gateway/broker/routes.hpp"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "local_gateway/answers.hpp"
#include "local_gateway/broker/mint.hpp"
#include "local_gateway/broker/native_broker.hpp"
#include "local_gateway/satellite/cloud.hpp"
#include "local_gateway/tray/answers.hpp"
#include "region_gate/time.hpp"

// g++ 12 misreads the coroutine frame's own operator delete as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::broker {
namespace {

namespace cloud = satellite::cloud;
using base::js::JsObject;
using base::js::JsValue;

// A mint answer: `content-type: application/json` and `body`, nothing else.
http_server::Response mint_answer(unsigned status, std::string body) {
  http_server::Response response;
  response.status = status;
  response.headers.emplace_back(kContentType, kApplicationJson);
  response.body = std::move(body);
  return response;
}

http_server::Response mint_failure(const mint::MintFailure& failure) {
  return mint_answer(failure.status, mint::error_body(failure.message));
}

// The text a refused mint reports: the answer's truthy `error` as a string, else the status.
std::string refusal_text(long status, const JsValue& answer) {
  if (const JsValue* error = answer.prop("error"); error != nullptr && error->truthy()) {
    return error->to_js_string();
  }
  return fmt::format(kCloudRefusedMint, status);
}

// The request object sent to the Cloud from the caller's body, or the failure to answer.
std::expected<JsObject, mint::MintFailure> mint_request(std::string_view body,
                                                        const config::BrokerIdentity& identity) {
  auto parsed = tray::json_body_unlimited(body);
  if (!parsed) {
    if (const auto* refusal = std::get_if<base::Fail::Unsupported>(&parsed.error().kind)) {
      return std::unexpected(mint::MintFailure(400, fmt::format(kBodyNotExact, refusal->reason)));
    }
    return std::unexpected(
        mint::MintFailure(400, std::get<base::Fail::Error>(parsed.error().kind).message));
  }
  if (parsed->is<std::nullptr_t>()) {
    return std::unexpected(mint::MintFailure(400, kNullAudienceRead));
  }
  const JsValue* audience = parsed->prop("audience");
  const JsValue* ttl = parsed->prop("ttlSeconds");
  if (!is_bound(identity)) {
    return std::unexpected(mint::MintFailure(409, kMintNotBound));
  }
  std::string audience_text;
  if (audience != nullptr && !audience->is<std::nullptr_t>()) {
    audience_text = std::string(base::js::js_trim(audience->to_js_string()));
  }
  if (audience_text.empty()) {
    return std::unexpected(mint::MintFailure(400, kAudienceRequired));
  }
  JsObject request;
  request.set("audience", JsValue(std::move(audience_text)));
  if (ttl != nullptr && !ttl->is<std::nullptr_t>()) {
    request.set("ttlSeconds", *ttl);
  }
  return request;
}

}  // namespace

SessionBrokerRoutes::SessionBrokerRoutes(
    config::BrokerIdentity identity,
    BrokerClock clock,
    std::shared_ptr<orrery_wire::http::CloudHttpClient> status_client,
    std::shared_ptr<const NativeSessionBroker> broker)
    : identity_(std::move(identity)),
      clock_(std::move(clock)),
      status_client_(std::move(status_client)),
      broker_(std::move(broker)) {}

boost::asio::awaitable<http_server::Response> SessionBrokerRoutes::serve(FamilyRequest request) {
  if (request.path == kStatusPath) {
    co_return co_await status();
  }
  co_return co_await mint(std::move(request.body));
}

boost::asio::awaitable<http_server::Response> SessionBrokerRoutes::status() const {
  const std::string now = region_gate::time::iso_from_ms(static_cast<std::int64_t>(clock_()));
  nlohmann::json document = co_await session_broker_status(now, identity_, status_client_);
  if (document.is_object()) {
    document[kServedBy] = kLocalGateway;
  }
  co_return send(200, document);
}

boost::asio::awaitable<http_server::Response> SessionBrokerRoutes::mint(std::string body) const {
  auto request = mint_request(body, identity_);
  if (!request) {
    co_return mint_failure(request.error());
  }
  const std::string target = *identity_.cloud + std::string(kProductSessionPath);
  const auto preflight = mint::fetch_preflight(target);
  if (const auto* unsupported = std::get_if<mint::PreflightUnsupported>(&preflight)) {
    co_return mint_failure(
        mint::MintFailure(502, fmt::format(kDoesNotMintThrough, unsupported->description)));
  }
  if (const auto* refused = std::get_if<mint::PreflightRefused>(&preflight)) {
    co_return mint_failure(mint::MintFailure(502, fmt::format(kMintUnreachable, refused->message)));
  }
  cloud::CloudRequest call(broker_->http_client(), "POST", target);
  call.header(cloud::headers::kAuthorization,
              fmt::format("{}{}", cloud::headers::kBearerPrefix, identity_.session));
  call.header(cloud::headers::kContentType, cloud::headers::kApplicationJson);
  call.fetch_headers();
  call.body(base::js::stringify(JsValue(std::move(*request))));
  call.timeout(broker_->mint_timeout());
  auto response = co_await cloud::send_to_cloud(std::move(call));
  if (!response) {
    co_return mint_failure(mint::MintFailure(
        502, fmt::format(kMintUnreachable, mint::fetch_error_message(response.error()))));
  }
  auto answer = mint::response_json_or_empty(cloud::response_text(*response));
  if (!answer) {
    co_return mint_failure(mint::MintFailure(502, fmt::format(kAnswerNotExact, answer.error())));
  }
  const long status = response->status;
  if (status < 200 || status > 299) {
    co_return mint_failure(
        mint::MintFailure(static_cast<std::uint16_t>(status), refusal_text(status, *answer)));
  }
  auto document = answer->spread();
  if (!document) {
    co_return mint_failure(mint::MintFailure(502, fmt::format(kAnswerNotExact, document.error())));
  }
  document->set(kMintedVia, JsValue(kLocalSessionBroker));
  document->set(kServedBy, JsValue(kLocalGateway));
  co_return mint_answer(200, base::js::stringify(JsValue(std::move(*document))));
}

}  // namespace local_gateway::broker
