#pragma once
// The port of a region source: something that, asked over the egress route of a check, reports
// from which country this machine's traffic leaves. The gate runs the sources; the HTTP sources
// implement this interface, and tests use the shared fake.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "region_gate/policy/proxy.hpp"
#include "region_gate/verdict.hpp"

namespace region_gate::egress_source {


// What every source of one check receives. Plain value, copied into each call.
struct ObservationContext {
  std::optional<std::string> cloud_endpoint;  // the Cloud endpoint, taken once per check
  policy::EgressRoute route;                          // the route whose egress is observed
  std::chrono::milliseconds timeout{4000};    // the deadline of one source in one attempt
};

// One region source. Implementations are immutable and shared (std::shared_ptr) between every
// gate built from the same source list, so `observe` may run for several checks and routes at
// once, from any thread.
class EgressSource {
public:
  virtual ~EgressSource() = default;

  // The source's identifier ("cloudflare-trace", "ipinfo", "orrery-control-plane" or a test
  // name); a view valid as long as the source lives.
  [[nodiscard]] virtual std::string_view id() const = 0;

  // Asks the source once over `context.route`. Never fails: every failure is an outcome
  // (Unavailable, HttpStatus, Timeout, Failed). Runs on the caller's executor; the caller may
  // cancel it (terminal cancellation) when its deadline passes and then drops its result, so an
  // implementation stops at its next wait and holds nothing beyond the call. The caller keeps
  // the source alive until the returned awaitable completes.
  [[nodiscard]] virtual boost::asio::awaitable<verdict::SourceOutcome> observe(
      ObservationContext context) const = 0;
};

}  // namespace region_gate::egress_source
