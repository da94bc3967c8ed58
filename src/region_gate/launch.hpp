#pragma once
// What an AI launch asks admission for and what it is granted: the request, the admission, the
// check of each URL the launch will write to, and the default API origin whose proxy a launch
// without an endpoint takes. Pure values and functions, any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"
#include "orrery_protocol/receipt/providers.hpp"
#include "region_gate/error.hpp"
#include "region_gate/policy/ai_access.hpp"
#include "region_gate/policy/proxy.hpp"
#include "region_gate/verdict.hpp"

namespace region_gate::launch {

// Refusal sentences and reason words of admission.
inline constexpr std::string_view kProviderMissingMessage =
    "A launch without a provider cannot be admitted";
inline constexpr std::string_view kEndpointMissingMessage =
    "An API launch must name the final endpoint it will write to";
inline constexpr std::string_view kRedirectMessage =
    "Provider redirects are refused; credentials were not forwarded";
inline constexpr std::string_view kUnparseableMessage = "Provider endpoint is not a valid URL";
inline constexpr std::string_view kCredentialsMessage =
    "Remote provider endpoints require an HTTPS URL without embedded credentials";
inline constexpr std::string_view kNotHttpsMessage =
    "Provider endpoints require HTTPS (plain HTTP only to this machine's loopback)";
inline constexpr std::string_view kNotPublicMessage =
    "Remote provider destination resolves to a non-public address";
// The sentence of an unclassified CLI; takes the trimmed provider name.
inline constexpr std::string_view kCliUnclassifiedMessage =
    "The native CLI \"{}\" has no known provider family, so its destination region cannot be "
    "admitted";

inline constexpr std::string_view kReasonProviderMissing = "provider_missing";
inline constexpr std::string_view kReasonEndpointMissing = "endpoint_missing";
inline constexpr std::string_view kReasonRedirect = "redirect";
inline constexpr std::string_view kReasonUnparseable = "endpoint_unparseable";
inline constexpr std::string_view kReasonCredentials = "endpoint_credentials";
inline constexpr std::string_view kReasonNotHttps = "endpoint_not_https";
inline constexpr std::string_view kReasonFragment = "endpoint_fragment";
inline constexpr std::string_view kReasonNotPublic = "endpoint_not_public";
inline constexpr std::string_view kReasonCliUnclassified = "cli_unclassified";
inline constexpr std::string_view kReasonDirectOrigin = "direct_origin";
inline constexpr std::string_view kReasonProxyUnobservable = "proxy_unobservable";
inline constexpr std::string_view kReasonProxyEgress = "proxy_egress";

// One start of a provider, built by the caller. Plain value.
struct LaunchRequest {
  std::string provider;                // a CLI kind, an API family or a provider id
  std::vector<std::string> redirects;  // redirect locations already met, in order
  std::optional<std::string> cli;      // a second identifier of the launched program
  std::optional<std::string> model;
  std::optional<std::string> endpoint;  // the final URL the launch writes to
  policy::ProxyEnv env;                 // the provider's environment; only proxy variables read
  bool api = false;                     // an HTTP API lane: an endpoint is required
  bool brain = false;                   // the provider serves as a Derod
};

// What an admitted launch keeps. Plain value, owned by the caller.
struct LaunchAdmission {
  std::vector<policy::AccessDecision> decisions;  // host decisions, in the order made (0-2)
  policy::EgressRoute route;
  std::optional<verdict::PublicVerdict> brain_region;  // the route's verdict, Derod launches
  std::optional<std::string> family;                   // the restricted family found
  bool kimi_official = false;  // a Derod API launch of Kimi to its official endpoint
};

// Whether the URL's host is this machine: "localhost" or a ".localhost" name (any case), an
// IPv4 address whose first number is 127, or ::1. A URL without a host is not.
[[nodiscard]] bool is_loopback(const base::url::ParsedUrl& url);

// The URL parsed when a launch may write to it, else PROVIDER_EGRESS_REFUSED with the first
// failed rule's sentence and reason. `brain` launches need https to a public destination (names
// are not resolved); others may also use plain http to loopback.
[[nodiscard]] std::expected<base::url::ParsedUrl, error::Refusal> validate_hop(std::string_view url,
                                                                               bool brain);

// "https://<host>/" of the family's public API (xai, openai, google, anthropic), else Moonshot's
// mainland API when the provider is Kimi's; none otherwise (the launch then goes direct).
[[nodiscard]] std::optional<std::string> default_api_origin(
    std::optional<std::string_view> family,
    bool kimi,
    const orrery_protocol::receipt::providers::VendorHosts& hosts);

}  // namespace region_gate::launch
