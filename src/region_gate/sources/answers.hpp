#pragma once
// The readers of the region services' answers: the CDN trace's "key=value" lines, the
// IP-geolocation JSON, the Cloud echo JSON, and the stricter reading of a trace that decides
// whether the host itself is plainly located. Also the echo route's URL. Pure functions.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "region_gate/policy/ai_access.hpp"
#include "region_gate/verdict.hpp"

namespace region_gate::sources {

// The Cloud's echo route, joined to the Cloud endpoint of a check.
inline constexpr std::string_view kEchoPath = "/api/brain-region/echo";
// The refusal text of a JSON answer that is not JSON.
inline constexpr std::string_view kNotJson = "the answer is not JSON";

// Reads a CDN trace. Never refuses: a body without "loc" gives an answer without a country.
[[nodiscard]] verdict::ParsedAnswer parse_cloudflare_trace(std::string_view body);

// Reads an IP-geolocation answer; refuses a body that is not JSON.
[[nodiscard]] std::expected<verdict::ParsedAnswer, std::string> parse_ipinfo(std::string_view body);

// Reads a Cloud echo answer; refuses a body that is not JSON. Without a country, or with
// "resolver" the text "none", the answer is unavailable.
[[nodiscard]] std::expected<verdict::ParsedAnswer, std::string> parse_orrery_echo(
    std::string_view body);

// The echo URL of a Cloud endpoint: its scheme, user information, host and port with the path
// kEchoPath (no query, no fragment); none when the endpoint is not an absolute http(s)-like URL.
[[nodiscard]] std::optional<std::string> orrery_echo_url(std::string_view cloud_endpoint);

// The JavaScript text of a JSON member (null pointer: missing): nothing for null, false, zero,
// "", arrays and objects; "true" for true; the decimal text of other numbers; other texts as
// they are.
[[nodiscard]] std::optional<std::string> js_text(const nlohmann::json* value);

// Whether a trace answer shows a plainly located host: status 200, "ip" a valid address, "loc"
// two letters A-Z other than "XX" and "T1", and "warp" exactly "off". Then the country is "loc".
[[nodiscard]] policy::HostObservation verify_host_trace(std::uint16_t status,
                                                        std::string_view body);

}  // namespace region_gate::sources
