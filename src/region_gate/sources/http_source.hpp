#pragma once
// The HTTP region sources: a CDN trace, an IP-geolocation service and the Cloud's echo route,
// each asked over the check's egress route and read by its own parser; and the production list
// of sources. Implements the gate's EgressSource port.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "region_gate/egress_source.hpp"
#include "region_gate/sources/route_get.hpp"

namespace region_gate::sources {

// The largest answer body a source reads.
inline constexpr std::size_t kSourceMaxBody = 16u * 1024 * 1024;

// Endpoint settings. The program offers no way to change them, so nobody can point the check
// elsewhere; tests build sources with their own.
inline constexpr std::string_view kCloudflareTraceUrl = "https://www.cloudflare.com/cdn-cgi/trace";
inline constexpr std::string_view kIpinfoUrl = "https://ipinfo.io/json";

// The endpoints of the kinds that have a fixed one (the echo's comes with each check).
struct Endpoints {
  std::string cloudflare_trace = std::string(kCloudflareTraceUrl);
  std::string ipinfo = std::string(kIpinfoUrl);
};

enum class SourceKind { CloudflareTrace, Ipinfo, OrreryEcho };

// One HTTP source. Immutable and shared; holds no state between calls, and each call builds
// its own connection (nothing is pooled), so calls for several checks and routes may overlap.
class HttpEgressSource final : public egress_source::EgressSource {
public:
  // A source of `kind`; `url`, when set, replaces the kind's endpoint (the kind's parser still
  // reads the answer). `network` is shared with the other sources of a list.
  HttpEgressSource(SourceKind kind,
                   std::optional<std::string> url,
                   bool check_destination,
                   std::shared_ptr<const Network> network,
                   Endpoints endpoints = {});

  // EgressSource
  [[nodiscard]] std::string_view id() const override;
  [[nodiscard]] boost::asio::awaitable<verdict::SourceOutcome> observe(
      egress_source::ObservationContext context) const override;

private:
  SourceKind kind_;
  std::optional<std::string> url_;
  bool check_destination_;
  std::shared_ptr<const Network> network_;
  Endpoints endpoints_;
};

// The production list: one CDN-trace source at its setting's endpoint, with the destination
// check on, over the system network.
[[nodiscard]] std::vector<std::shared_ptr<const egress_source::EgressSource>> production_sources();

}  // namespace region_gate::sources
