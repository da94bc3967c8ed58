#include "local_gateway/routes/ai_provider_routes.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/js/uri.hpp"
#include "local_gateway/answers.hpp"
#include "local_gateway/satellite/cloud.hpp"
#include "region_gate/allowlist.hpp"
#include "region_gate/host_observer.hpp"
#include "region_gate/policy/ai_access.hpp"
#include "region_gate/time.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::routes {
namespace {

namespace asio = boost::asio;
namespace providers = ai_providers::routes;
using nlohmann::json;

constexpr std::string_view kAiAccessPath = "/api/local/ai-access";
constexpr std::chrono::seconds kUseAuthorityTimeout{15};

http_server::Response refusal_answer(unsigned status,
                                     std::string_view code,
                                     std::string_view error) {
  return send(status, {{"code", code}, {"error", error}, {"ok", false}, {kServedBy, kLocalGateway}},
              no_store());
}

http_server::Response refusal_answer(const providers::Refusal& refusal) {
  return refusal_answer(refusal.status, refusal.code, refusal.error);
}

std::string without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

// The Cloud's use-authority verdict for the configured account and device.
asio::awaitable<std::optional<providers::Refusal>> cloud_verdict(const FirstRunConfig& cfg) {
  const std::string cloud = cfg.cloud.value_or("");
  const std::string session = cfg.session.value_or("");
  const std::string device = cfg.device_id.value_or("");
  if (cloud.empty() || session.empty() || device.empty()) {
    co_return providers::authority_unverified();
  }
  const std::string url = without_trailing_slashes(cloud) + "/api/devices/" +
                          base::js::encode_uri_component(device) + "/use-authority";
  satellite::cloud::CloudRequest call(satellite::cloud::cloud_http_client(), "GET", url);
  call.header(satellite::cloud::headers::kAuthorization,
              std::string(satellite::cloud::headers::kBearerPrefix) + session)
      .fetch_headers()
      .timeout(kUseAuthorityTimeout);
  auto response = co_await satellite::cloud::send_to_cloud(std::move(call));
  if (!response) {
    co_return providers::authority_unverified();
  }
  json answer = nullptr;
  if (auto text = satellite::cloud::response_text(*response)) {
    answer = json::parse(*text, nullptr, false);
    if (answer.is_discarded()) {
      answer = nullptr;
    }
  }
  co_return providers::use_authority_verdict(static_cast<unsigned>(response->status), answer,
                                             cfg.account_id.value_or(""), device);
}

}  // namespace

struct AiProviderRoutes::Impl {
  std::shared_ptr<providers::ProviderRoutes> providers;
  std::shared_ptr<NativeFirstRun> first_run;
  std::shared_ptr<const region_gate::host_observer::HostObserver> observer;
  EnvSources env;
  asio::thread_pool blocking{1};  // the scan's login-shell environment
};

AiProviderRoutes::AiProviderRoutes(
    std::shared_ptr<providers::ProviderRoutes> providers,
    std::shared_ptr<NativeFirstRun> first_run,
    std::shared_ptr<const region_gate::host_observer::HostObserver> observer,
    EnvSources env)
    : impl_(std::make_unique<Impl>()) {
  impl_->providers = std::move(providers);
  impl_->first_run = std::move(first_run);
  impl_->observer = std::move(observer);
  impl_->env = std::move(env);
}

AiProviderRoutes::~AiProviderRoutes() {
  impl_->blocking.join();
}

asio::awaitable<http_server::Response> AiProviderRoutes::serve(FamilyRequest request) {
  if (request.path == kAiAccessPath) {
    co_return co_await ai_access(request.now_ms);
  }
  if (!impl_->providers) {
    co_return unported();
  }
  json body = nullptr;
  if (request.method == "POST") {
    if (request.body.size() > kProviderBodyLimit) {
      co_return send(413,
                     {{"error", kProviderBodyTooLarge}, {"ok", false}, {kServedBy, kLocalGateway}},
                     no_store());
    }
    body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      co_return send(400,
                     {{"error", kObjectBodyRequired}, {"ok", false}, {kServedBy, kLocalGateway}},
                     no_store());
    }
  }
  if (providers::needs_admission(request.method, request.path)) {
    if (!impl_->first_run) {
      co_return unported();
    }
    if (request.credential != local_surface::Credential::DeviceToken) {
      co_return refusal_answer(403, kDeviceTokenRequired, kDeviceTokenRequiredMessage);
    }
    const FirstRunConfig cfg = impl_->first_run->cfg();
    if (cfg.cloud.value_or("").empty() || cfg.session.value_or("").empty()) {
      co_return refusal_answer(401, providers::kOrreryAuthRequired, kSignInFirst);
    }
    if (cfg.device_id.value_or("").empty() || cfg.account_id.value_or("").empty()) {
      co_return refusal_answer(409, kDeviceUnbound, kDeviceUnboundMessage);
    }
    const base::js::JsValue outcome =
        co_await impl_->first_run->verify_authority(std::string(kAuthorityPurpose));
    const base::js::JsValue* usable = outcome.prop("usable");
    if (usable == nullptr || !usable->is<bool>() || !*usable->get_if<bool>()) {
      const base::js::JsValue* state = outcome.prop("state");
      if (state != nullptr && state->is<std::string>() &&
          *state->get_if<std::string>() == "signed_out") {
        co_return refusal_answer(401, providers::kOrreryAuthRequired, providers::kSessionSignedOut);
      }
      co_return refusal_answer(providers::authority_unverified());
    }
    if (auto refused = co_await cloud_verdict(cfg)) {
      co_return refusal_answer(*refused);
    }
  }
  providers::Environment env;
  if (request.method == "POST" && request.path == "/api/local/ai-providers/scan") {
    auto scan = impl_->env.scan;
    env = co_await asio::co_spawn(
        impl_->blocking, [scan]() -> asio::awaitable<providers::Environment> { co_return scan(); },
        asio::use_awaitable);
  } else {
    env = impl_->env.process();
  }
  auto [status, document] = co_await impl_->providers->serve_with(
      std::move(request.method), std::move(request.path), std::move(body), std::move(env));
  if (document.is_object()) {
    document[std::string(kServedBy)] = kLocalGateway;
  }
  http_server::Response answer;
  answer.status = status;
  answer.headers = {{std::string(kContentType), std::string(kApplicationJson)}};
  for (auto& header : no_store()) {
    answer.headers.push_back(std::move(header));
  }
  answer.body = document.dump(-1, ' ', false, json::error_handler_t::replace);
  co_return answer;
}

asio::awaitable<http_server::Response> AiProviderRoutes::ai_access(std::uint64_t now_ms) const {
  std::optional<region_gate::policy::HostObservation> observation;
  if (impl_->observer) {
    auto observed = co_await impl_->observer->observe(region_gate::policy::EgressRoute{});
    if (observed) {
      observation = std::move(*observed);
    }
  }
  const region_gate::policy::HostObservation seen =
      observation.value_or(region_gate::policy::HostObservation{});
  json provider_decisions = json::object();
  for (const std::string_view family :
       {region_gate::policy::kFamilyAnthropic, region_gate::policy::kFamilyOpenai,
        region_gate::policy::kFamilyGoogle, region_gate::policy::kFamilyXai,
        region_gate::policy::kFamilyMultiProvider}) {
    const auto decision =
        region_gate::policy::ai_access_decision(family, seen, false, std::nullopt, std::nullopt,
                                                region_gate::allowlist::Allowlist::bundled());
    provider_decisions[std::string(family)] = json::parse(decision.to_json().dump());
  }
  const auto text_or_null = [](const std::optional<std::string>& text) -> json {
    return text ? json(*text) : json(nullptr);
  };
  co_return send(200,
                 {{"brainRegion", nullptr},
                  {"country", observation ? text_or_null(observation->country) : json(nullptr)},
                  {"observedAt", region_gate::time::iso_from_ms(static_cast<std::int64_t>(now_ms))},
                  {"providers", std::move(provider_decisions)},
                  {"region", observation ? text_or_null(observation->region) : json(nullptr)},
                  {"schema", kAiAccessSchema},
                  {"source", kAiAccessSource},
                  {"verified", observation.has_value() && observation->verified}},
                 no_store());
}

}  // namespace local_gateway::routes
