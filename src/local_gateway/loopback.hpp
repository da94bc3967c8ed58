#pragma once
// Loopback tests on host names and Cloud URLs, shared beyond the front door: whether a host
// names this machine's loopback, and whether a Cloud URL may be reached over plain transport.

#include <string_view>

namespace base::url {
struct ParsedUrl;
}  // namespace base::url

namespace local_gateway::loopback {

// True for "::1", "localhost" and dotted "127.x.y.z" with one to three ASCII digits per piece
// (values above 255 are not refused), after Unicode lower-casing and dropping one pair of
// brackets (a leading "[" and one trailing "]"). Pure.
[[nodiscard]] bool is_loopback_hostname(std::string_view host);

// True for an https URL, and for an http URL whose host is a loopback name. Pure.
[[nodiscard]] bool is_allowed_cloud_transport(const base::url::ParsedUrl& url);

}  // namespace local_gateway::loopback
