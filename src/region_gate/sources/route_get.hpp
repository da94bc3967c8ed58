#pragma once
// The one HTTP fetch of the region checks: a GET over the egress route (direct, or through the
// route's proxy) with a time-out, a body cap and no redirect followed, and, when asked, a check
// of the destination first: https only, no credentials or fragment, every resolved address
// public, and a direct connection pinned to the address that was checked.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace http_client {
class AsyncClient;
}  // namespace http_client

namespace region_gate::sources {

// Why a name lookup gave no addresses.
struct ResolveFailure {
  bool timed_out = false;
  std::string detail;
};

// Resolves a host (no brackets) and port to address texts, in the resolver's order, within
// `timeout`. Blocking; called on a thread of the fetch's client, from several at once.
using Resolver = std::function<std::expected<std::vector<std::string>, ResolveFailure>(
    const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout)>;

// Whether a resolved address text may be connected to.
using AddressTest = std::function<bool(std::string_view address)>;

// What the fetch uses of the outside world. Immutable once built and shared by every source and
// observer made with it; the client's threads are its only moving part.
struct Network {
  Resolver resolve;             // the system resolver in production
  AddressTest address_allowed;  // public_provider_address in production
  // Trusted CA certificates (PEM) instead of the system's store; tests only.
  std::optional<std::string> ca_file;
  // Runs the blocking lookups and requests; pools no connections.
  std::shared_ptr<http_client::AsyncClient> client;
};

// The system resolver (getaddrinfo, abandoned when the time-out passes).
[[nodiscard]] std::expected<std::vector<std::string>, ResolveFailure> system_resolve(
    const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

// The production network: the system resolver, the public-address test, the system's CA store
// and a client of its own without a connection pool.
[[nodiscard]] std::shared_ptr<const Network> system_network();

// A fetched answer: any status outside 300-399, and the body.
struct RouteAnswer {
  std::uint16_t status = 0;
  std::string body;
};

// A failed fetch; `detail` says why (for logs, never shown as a verdict).
struct RouteFailure {
  bool timeout = false;
  std::string detail;
};

// GET `url` with the one header "accept: */*", through `proxy` when given (else directly, the
// environment's proxy variables ignored), bounded by `timeout` from connecting to the last body
// byte (the lookup has the same bound), failing once the body passes `max_body` bytes and on a
// 3xx status (never followed). With `check_destination`, nothing is sent unless the URL is https
// without user, password or fragment and every address its host resolves to passes
// `address_allowed`; a direct connection then goes to the first of them only. Runs its blocking
// work on the network's client; cancelling the awaiting coroutine ends the request soon. The
// network must outlive the call (the shared_ptr keeps it).
[[nodiscard]] boost::asio::awaitable<std::expected<RouteAnswer, RouteFailure>> route_get(
    std::shared_ptr<const Network> network,
    std::chrono::milliseconds timeout,
    std::string url,
    std::optional<std::string> proxy,
    std::size_t max_body,
    bool check_destination);

}  // namespace region_gate::sources
