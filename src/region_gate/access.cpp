#include "region_gate/access.hpp"

#include <vector>

#include <fmt/format.h>

#include "base/js/string.hpp"
#include "region_gate/sources/host_observer.hpp"

namespace region_gate::access {

namespace {

namespace asio = boost::asio;
using error::Refusal;
using launch::LaunchAdmission;
using launch::LaunchRequest;
using policy::EgressRoute;

std::unexpected<Refusal> refuse(Refusal refusal) {
  return std::unexpected(std::move(refusal));
}

// The first restricted family over the names (the provider, then the CLI identifier) and the
// hops (a single absent hop when there are none), with the name and hop that produced it.
template <class Classified>
void find_family(const LaunchRequest& request, Classified& c) {
  std::vector<std::string_view> names = {c.provider};
  if (request.cli) {
    names.push_back(*request.cli);
  }
  std::vector<std::optional<std::string_view>> hops;
  for (const std::string& hop : c.hops) {
    hops.emplace_back(hop);
  }
  if (hops.empty()) {
    hops.emplace_back(std::nullopt);
  }
  const std::optional<std::string_view> model =
      request.model ? std::optional<std::string_view>(*request.model) : std::nullopt;
  for (std::string_view name : names) {
    for (const auto& hop : hops) {
      if (auto family = policy::restricted_ai_family(name, model, hop)) {
        c.family = std::string(*family);
        c.family_name = std::string(name);
        if (hop) {
          c.family_hop = std::string(*hop);
        }
        return;
      }
    }
  }
}

}  // namespace

AiAccessAuthority::AiAccessAuthority(std::shared_ptr<const host_observer::HostObserver> observer,
                                     std::shared_ptr<gate::BrainRegionGate> default_gate)
    : observer_(std::move(observer)), default_gate_(std::move(default_gate)) {}

std::shared_ptr<AiAccessAuthority> AiAccessAuthority::create(
    std::shared_ptr<const host_observer::HostObserver> observer,
    std::shared_ptr<gate::BrainRegionGate> default_gate) {
  return std::shared_ptr<AiAccessAuthority>(
      new AiAccessAuthority(std::move(observer), std::move(default_gate)));
}

std::shared_ptr<gate::BrainRegionGate> AiAccessAuthority::gate_for_route(const policy::EgressRoute& route) {
  if (route == default_gate_->route()) {
    return default_gate_;
  }
  std::lock_guard lock(mutex_);
  auto it = routes_.find(route.proxy);
  if (it == routes_.end()) {
    it = routes_.emplace(route.proxy, default_gate_->for_route(route)).first;
  }
  return it->second;
}

asio::awaitable<policy::HostObservation> AiAccessAuthority::observe_host(policy::EgressRoute route) {
  auto answer = co_await observer_->observe(std::move(route));
  policy::HostObservation seen;
  if (!answer || !answer->verified) {
    co_return seen;
  }
  seen.country = answer->country;
  if (answer->region && !answer->region->empty()) {
    seen.region = answer->region;
  }
  seen.verified = true;
  co_return seen;
}

bool AiAccessAuthority::observe_provider_error(const nlohmann::json& error) {
  if (!default_gate_->observe_provider_error(error)) {
    return false;
  }
  std::vector<std::shared_ptr<gate::BrainRegionGate>> gates;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [proxy, routed] : routes_) {
      gates.push_back(routed);
    }
  }
  for (const auto& routed : gates) {
    routed->observe_provider_error(error);
  }
  return true;
}

namespace {

// Steps that need no waiting: the provider and endpoint present, redirects and hops checked, the
// family, Kimi, and the proxy route.
struct Classified {
  std::string provider;
  std::optional<std::string> endpoint;
  std::vector<std::string> hops;
  std::optional<std::string> family;
  std::string family_name;                // the name that produced the family
  std::optional<std::string> family_hop;  // the hop that produced it
  bool kimi_official = false;
  policy::EgressRoute route;
};

std::expected<Classified, Refusal> classify(const LaunchRequest& request) {
  Classified c;
  c.provider = std::string(base::js::js_trim(request.provider));
  if (c.provider.empty()) {
    return refuse(error::route_unknown(std::string(launch::kProviderMissingMessage),
                                       std::string(launch::kReasonProviderMissing)));
  }
  if (request.endpoint) {
    if (auto trimmed = base::js::js_trim(*request.endpoint); !trimmed.empty()) {
      c.endpoint = std::string(trimmed);
    }
  }
  if (request.api && !c.endpoint) {
    return refuse(error::route_unknown(std::string(launch::kEndpointMissingMessage),
                                       std::string(launch::kReasonEndpointMissing)));
  }
  if (request.brain && !request.redirects.empty()) {
    return refuse(
        error::egress(std::string(launch::kRedirectMessage), std::string(launch::kReasonRedirect)));
  }
  c.hops = request.redirects;
  if (c.endpoint) {
    c.hops.push_back(*c.endpoint);
  }
  for (const std::string& hop : c.hops) {
    if (auto checked = launch::validate_hop(hop, request.brain); !checked) {
      return refuse(std::move(checked.error()));
    }
  }
  find_family(request, c);
  const bool kimi = policy::kimi_provider(c.provider);
  if (request.api) {
    c.kimi_official = request.brain && kimi && !c.family;
    for (const std::string& hop : c.hops) {
      c.kimi_official = c.kimi_official && policy::kimi_official_endpoint(hop);
    }
  } else if (!c.family && !kimi) {
    return refuse(
        error::route_unknown(fmt::format(fmt::runtime(launch::kCliUnclassifiedMessage), c.provider),
                             std::string(launch::kReasonCliUnclassified)));
  }
  std::optional<std::string> proxy;
  if (c.endpoint) {
    proxy = policy::proxy_for_url(*c.endpoint, request.env);
  } else if (auto origin = launch::default_api_origin(
                 c.family, kimi, orrery_protocol::receipt::providers::VendorHosts{})) {
    proxy = policy::proxy_for_url(*origin, request.env);
  }
  c.route = policy::EgressRoute::from_proxy(std::move(proxy));
  return c;
}

}  // namespace

asio::awaitable<std::expected<LaunchAdmission, Refusal>> AiAccessAuthority::assert_launch(
    LaunchRequest request) {
  auto classified = classify(request);
  if (!classified) {
    co_return refuse(std::move(classified.error()));
  }
  Classified& c = *classified;
  LaunchAdmission admission;
  admission.route = c.route;
  admission.family = c.family;
  admission.kimi_official = c.kimi_official;
  if (request.brain && !c.kimi_official) {
    auto region = co_await region_of_route(c.route);
    if (!region) {
      co_return refuse(std::move(region.error()));
    }
    admission.brain_region = std::move(*region);
  }
  if (c.family) {
    auto decided = co_await decide_host(request, c.family_name, c.family_hop, c.route);
    if (!decided) {
      co_return refuse(std::move(decided.error()));
    }
    admission.decisions = std::move(*decided);
  }
  co_return admission;
}

asio::awaitable<std::expected<verdict::PublicVerdict, Refusal>> AiAccessAuthority::region_of_route(
    policy::EgressRoute route) {
  const auto routed = gate_for_route(route);
  if (!route.is_observable()) {
    Refusal refusal = error::brain_region(routed->verdict());
    refusal.code = error::RefusalCode::BrainRegionUnverified;
    refusal.message = std::string(error::kUnverifiedMessage);
    refusal.reason = std::string(launch::kReasonProxyUnobservable);
    co_return refuse(std::move(refusal));
  }
  auto allowed = co_await routed->assert_allowed();
  if (!allowed) {
    co_return refuse(std::move(allowed.error()));
  }
  verdict::PublicVerdict region = allowed->public_form();
  if (route.proxy) {
    auto direct = co_await gate_for_route(policy::EgressRoute{})->assert_allowed();
    if (!direct) {
      direct.error().reason = std::string(launch::kReasonDirectOrigin);
      co_return refuse(std::move(direct.error()));
    }
  }
  co_return region;
}

asio::awaitable<std::expected<std::vector<policy::AccessDecision>, Refusal>>
AiAccessAuthority::decide_host(const LaunchRequest& request,
                               const std::string& name,
                               const std::optional<std::string>& family_hop,
                               const policy::EgressRoute& route) {
  const allowlist::Allowlist& list = *default_gate_->config().allowlist;
  const std::optional<std::string_view> model =
      request.model ? std::optional<std::string_view>(*request.model) : std::nullopt;
  const std::optional<std::string_view> hop =
      family_hop ? std::optional<std::string_view>(*family_hop) : std::nullopt;
  std::vector<policy::AccessDecision> decisions;
  const policy::HostObservation direct = co_await observe_host(policy::EgressRoute{});
  auto decision = policy::ai_access_decision(name, direct, request.brain, model, hop, list);
  if (!decision.allowed) {
    co_return refuse(error::access(decision));
  }
  decisions.push_back(std::move(decision));
  if (route.proxy) {
    const bool observable = route.is_observable();
    policy::HostObservation through;
    if (observable) {
      through = co_await observe_host(route);
    }
    auto routed = policy::ai_access_decision(name, through, request.brain, model, hop, list);
    if (!routed.allowed) {
      Refusal refusal = error::access(routed);
      refusal.reason =
          std::string(observable ? launch::kReasonProxyEgress : launch::kReasonProxyUnobservable);
      co_return refuse(std::move(refusal));
    }
    decisions.push_back(std::move(routed));
  }
  co_return decisions;
}

std::shared_ptr<AiAccessAuthority> production_authority(
    std::shared_ptr<gate::BrainRegionGate> default_gate) {
  return AiAccessAuthority::create(std::make_shared<const sources::CloudflareHostObserver>(),
                                   std::move(default_gate));
}

}  // namespace region_gate::access
