#include "region_gate/sources/http_source.hpp"

#include <utility>

#include "base/utf8_lossy.hpp"
#include "region_gate/sources/answers.hpp"

namespace region_gate::sources {
namespace {

using verdict::SourceOutcome;

std::expected<verdict::ParsedAnswer, std::string> parse(SourceKind kind, std::string_view text) {
  switch (kind) {
    case SourceKind::CloudflareTrace:
      return parse_cloudflare_trace(text);
    case SourceKind::Ipinfo:
      return parse_ipinfo(text);
    case SourceKind::OrreryEcho:
      return parse_orrery_echo(text);
  }
  return std::unexpected(std::string("unknown source kind"));
}

}  // namespace

HttpEgressSource::HttpEgressSource(SourceKind kind,
                                   std::optional<std::string> url,
                                   bool check_destination,
                                   std::shared_ptr<const Network> network,
                                   Endpoints endpoints)
    : kind_(kind),
      url_(std::move(url)),
      check_destination_(check_destination),
      network_(std::move(network)),
      endpoints_(std::move(endpoints)) {}

std::string_view HttpEgressSource::id() const {
  switch (kind_) {
    case SourceKind::CloudflareTrace:
      return verdict::kCloudflareTrace;
    case SourceKind::Ipinfo:
      return verdict::kIpinfo;
    case SourceKind::OrreryEcho:
      return verdict::kOrreryControlPlane;
  }
  return verdict::kCloudflareTrace;
}

boost::asio::awaitable<SourceOutcome> HttpEgressSource::observe(
    egress_source::ObservationContext context) const {
  std::optional<std::string> url = url_;
  if (!url) {
    switch (kind_) {
      case SourceKind::CloudflareTrace:
        url = endpoints_.cloudflare_trace;
        break;
      case SourceKind::Ipinfo:
        url = endpoints_.ipinfo;
        break;
      case SourceKind::OrreryEcho:
        if (context.cloud_endpoint) {
          url = orrery_echo_url(*context.cloud_endpoint);
        }
        break;
    }
  }
  if (!url) {
    co_return SourceOutcome{SourceOutcome::Unavailable{}};
  }
  auto fetched =
      co_await route_get(network_, context.timeout, std::move(*url), std::move(context.route.proxy),
                         kSourceMaxBody, check_destination_);
  if (!fetched) {
    if (fetched.error().timeout) {
      co_return SourceOutcome{SourceOutcome::Timeout{}};
    }
    co_return SourceOutcome{SourceOutcome::Failed{}};
  }
  if (fetched->status < 200 || fetched->status > 299) {
    co_return SourceOutcome{SourceOutcome::HttpStatus{fetched->status}};
  }
  auto answer = parse(kind_, base::utf8_lossy::decode(fetched->body));
  if (!answer) {
    co_return SourceOutcome{SourceOutcome::Failed{}};
  }
  co_return SourceOutcome{SourceOutcome::Answer{std::move(*answer)}};
}

std::vector<std::shared_ptr<const egress_source::EgressSource>> production_sources() {
  return {std::make_shared<const HttpEgressSource>(SourceKind::CloudflareTrace, std::nullopt, true,
                                                   system_network())};
}

}  // namespace region_gate::sources
