// Fuzz harness of the region sources' answer readers: the CDN trace (lenient, and the strict
// reading that verifies the host), the IP-geolocation JSON and the Cloud echo JSON.
// Input: an answer body, given to every reader.
// Properties: read values are never empty and trace values carry no line break or surrounding
// blank; a trace that verifies the host names a plain country that the lenient reading finds
// too, with no anonymizer, and only under status 200; the two JSON readers refuse exactly the
// same bodies, with the one not-JSON text; an echo without a country is unavailable; a decision
// on any answer admits only a country on the built-in list.

#include "region_gate/sources/answers.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/support.hpp"
#include "region_gate/allowlist.hpp"

namespace {

namespace sources = region_gate::sources;
namespace verdict = region_gate::verdict;

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

void check_text(const std::optional<std::string>& value, bool trace) {
  if (!value) {
    return;
  }
  fuzz::require(!value->empty(), "a read value is empty instead of absent");
  if (trace) {
    fuzz::require(value->find('\n') == std::string::npos, "a trace value spans lines");
    fuzz::require(!blank(value->front()) && !blank(value->back()), "a trace value is not trimmed");
  }
}

void check_answer(const verdict::ParsedAnswer& answer, bool trace) {
  check_text(answer.ip, trace);
  check_text(answer.country, trace);
  check_text(answer.region, trace);
  // The gate decides from the trace source's observation; any answer may come from it.
  const verdict::SourceOutcome outcome{verdict::SourceOutcome::Answer{answer}};
  const auto observation = verdict::Observation::from_outcome("cloudflare-trace", outcome);
  const auto& list = region_gate::allowlist::Allowlist::bundled();
  const auto decision = verdict::decide_brain_region({observation}, list);
  if (decision.kind == verdict::VerdictKind::Allowed) {
    fuzz::require(decision.country && list.allowed.contains(*decision.country),
                  "a country off the list is allowed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  const verdict::ParsedAnswer trace = sources::parse_cloudflare_trace(body);
  check_answer(trace, true);
  fuzz::require(trace.country != "T1" || trace.anonymizer, "a Tor exit is not an anonymizer");
  const auto host = sources::verify_host_trace(200, body);
  if (host.verified) {
    fuzz::require(host.country && host.country->size() == 2 && *host.country != "XX" &&
                      *host.country != "T1",
                  "a verified host without a plain country");
    fuzz::require(trace.country == host.country && !trace.anonymizer,
                  "the strict and lenient trace readings disagree");
  }
  fuzz::require(!sources::verify_host_trace(203, body).verified, "verified under status 203");

  const auto ipinfo = sources::parse_ipinfo(body);
  const auto echo = sources::parse_orrery_echo(body);
  fuzz::require(ipinfo.has_value() == echo.has_value(), "the JSON readers disagree on JSON");
  if (!ipinfo) {
    fuzz::require(ipinfo.error() == sources::kNotJson && echo.error() == sources::kNotJson,
                  "a refusal other than not-JSON");
    return 0;
  }
  check_answer(*ipinfo, false);
  check_answer(*echo, false);
  fuzz::require(echo->country.has_value() != echo->unavailable,
                "an echo is unavailable exactly when it has no country");
  return 0;
}
