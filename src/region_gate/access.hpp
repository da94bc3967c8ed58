#pragma once
// `AiAccessAuthority`: admits or refuses every AI launch before anything is spawned or
// submitted (provider, URLs, redirects, proxy route, the route's region verdict and the host's
// own country), keeps one region gate per egress route, and hands provider errors to all of
// them. Internally locked; shared (std::shared_ptr) by the tasks of one Worker run or daemon.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "region_gate/error.hpp"
#include "region_gate/gate.hpp"
#include "region_gate/host_observer.hpp"
#include "region_gate/launch.hpp"
#include "region_gate/policy/ai_access.hpp"
#include "region_gate/policy/proxy.hpp"

namespace region_gate::access {

class AiAccessAuthority {
public:
  // An authority over `default_gate` (the gate of the route it was built for) that observes the
  // host through `observer`; no per-route gates yet.
  [[nodiscard]] static std::shared_ptr<AiAccessAuthority> create(
      std::shared_ptr<const host_observer::HostObserver> observer,
      std::shared_ptr<gate::BrainRegionGate> default_gate);

  AiAccessAuthority(const AiAccessAuthority&) = delete;
  AiAccessAuthority& operator=(const AiAccessAuthority&) = delete;

  // The admission of `request`, or the first refusal met; nothing is started either way. May
  // run a region check (through the route's gate) and host observations; any thread. The
  // caller keeps the authority alive until it completes.
  [[nodiscard]] boost::asio::awaitable<std::expected<launch::LaunchAdmission, error::Refusal>>
  assert_launch(launch::LaunchRequest request);

  // The gate of `route`: the default gate for its own route, else one made on first use with
  // the default gate's settings and listeners and kept for the authority's life.
  [[nodiscard]] std::shared_ptr<gate::BrainRegionGate> gate_for_route(
      const policy::EgressRoute& route);

  // The host's observation through `route`; a failure or an unverified answer is the empty
  // observation.
  [[nodiscard]] boost::asio::awaitable<policy::HostObservation> observe_host(
      policy::EgressRoute route);

  // Hands a provider's error to the default gate and, when it was a region refusal, to every
  // per-route gate; whether it was.
  bool observe_provider_error(const nlohmann::json& error);

  [[nodiscard]] const std::shared_ptr<gate::BrainRegionGate>& default_gate() const {
    return default_gate_;
  }

private:
  AiAccessAuthority(std::shared_ptr<const host_observer::HostObserver> observer,
                    std::shared_ptr<gate::BrainRegionGate> default_gate);

  // The region verdict of a Derod launch's route (and the direct route behind a proxy), or the
  // refusal.
  [[nodiscard]] boost::asio::awaitable<std::expected<verdict::PublicVerdict, error::Refusal>>
  region_of_route(policy::EgressRoute route);
  // The host decisions of a launch whose family `name` (through `family_hop`) found: direct,
  // then through the route's proxy; or the refusal. Awaited directly by `assert_launch`.
  [[nodiscard]] boost::asio::awaitable<
      std::expected<std::vector<policy::AccessDecision>, error::Refusal>>
  decide_host(const launch::LaunchRequest& request,
              const std::string& name,
              const std::optional<std::string>& family_hop,
              const policy::EgressRoute& route);

  std::shared_ptr<const host_observer::HostObserver> observer_;
  std::shared_ptr<gate::BrainRegionGate> default_gate_;
  std::mutex mutex_;  // guards routes_; never held across a wait or a call into a gate
  std::map<std::optional<std::string>, std::shared_ptr<gate::BrainRegionGate>> routes_;
};

// The authority of a running Worker or daemon: the CDN-trace host observer over the system
// network, and `default_gate`; no per-route gates yet.
[[nodiscard]] std::shared_ptr<AiAccessAuthority> production_authority(
    std::shared_ptr<gate::BrainRegionGate> default_gate);

}  // namespace region_gate::access
