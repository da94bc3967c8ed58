#include "region_gate/sources/host_observer.hpp"

#include <utility>

#include "base/utf8_lossy.hpp"
#include "region_gate/sources/answers.hpp"
#include "region_gate/sources/http_source.hpp"

namespace region_gate::sources {

CloudflareHostObserver::CloudflareHostObserver()
    : CloudflareHostObserver(std::string(kCloudflareTraceUrl), true, system_network()) {}

CloudflareHostObserver::CloudflareHostObserver(std::string url,
                                               bool check_destination,
                                               std::shared_ptr<const Network> network)
    : url_(std::move(url)), check_destination_(check_destination), network_(std::move(network)) {}

boost::asio::awaitable<std::expected<policy::HostObservation, std::string>>
CloudflareHostObserver::observe(policy::EgressRoute route) const {
  auto fetched = co_await route_get(network_, kHostObserveTimeout, url_, std::move(route.proxy),
                                    kHostTraceMaxBody, check_destination_);
  if (!fetched) {
    co_return std::unexpected(std::string(kObservationFailed));
  }
  co_return verify_host_trace(fetched->status, base::utf8_lossy::decode(fetched->body));
}

}  // namespace region_gate::sources
