#pragma once
// The host observer of AI launch admission: a CDN trace fetched over the launch's egress route,
// read strictly, tells whether this machine is a plainly located host and in which country.
// Implements the HostObserver port.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "region_gate/host_observer.hpp"
#include "region_gate/sources/route_get.hpp"

namespace region_gate::sources {

inline constexpr std::chrono::milliseconds kHostObserveTimeout{5000};
inline constexpr std::size_t kHostTraceMaxBody = 8192;
// The one failure text of an observation.
inline constexpr std::string_view kObservationFailed = "observation failed";

// Immutable and shared; each call makes its own connection.
class CloudflareHostObserver final : public host_observer::HostObserver {
public:
  // The observer with the CDN trace endpoint and the destination check on, over the system
  // network.
  CloudflareHostObserver();
  CloudflareHostObserver(std::string url,
                         bool check_destination,
                         std::shared_ptr<const Network> network);

  // HostObserver
  [[nodiscard]] boost::asio::awaitable<std::expected<policy::HostObservation, std::string>> observe(
      policy::EgressRoute route) const override;

private:
  std::string url_;
  bool check_destination_;
  std::shared_ptr<const Network> network_;
};

}  // namespace region_gate::sources
