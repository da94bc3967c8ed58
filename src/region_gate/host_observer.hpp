#pragma once
// The port through which AI launch admission learns the country of this machine itself, seen
// through an egress route. The CDN-trace observer implements it; tests use the shared fake.

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "region_gate/policy/ai_access.hpp"
#include "region_gate/policy/proxy.hpp"

namespace region_gate::host_observer {

// Observes the host's country. Implementations are immutable and shared (std::shared_ptr) by the
// admission authority and its callers; `observe` may run for several launches at once, from any
// thread.
class HostObserver {
public:
  virtual ~HostObserver() = default;

  // The host's observation through `route` (no proxy: direct), or a failure text. Runs on the
  // caller's executor; the caller keeps the observer alive until it completes.
  [[nodiscard]] virtual boost::asio::awaitable<std::expected<policy::HostObservation, std::string>>
  observe(policy::EgressRoute route) const = 0;
};

}  // namespace region_gate::host_observer
