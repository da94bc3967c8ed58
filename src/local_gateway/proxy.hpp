#pragma once
// Forwarding to the upstream gateway service on a loopback port of this device: the start-up
// check of its origin, the relay of one request with its answer streamed back, and the removal
// of hop-by-hop headers in both directions.

#include <expected>
#include <memory>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http_server/request.hpp"
#include "http_server/response.hpp"

namespace http_client {
class LoopbackRelay;
}  // namespace http_client

namespace local_gateway::proxy {

// Header lines in order, repeats kept.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kTargetNotForwardable = "request target cannot be forwarded";
inline constexpr std::string_view kUpstreamUnavailable = "upstream JS gateway is unavailable";

// The upstream gateway service: its origin ("host:port") and a pooled keep-alive client.
// Created once at start and shared by every request task; internally locked (the list of
// running relays), and no lock is held while a request is in flight. Each forwarded request
// runs its blocking transfer on a thread of its own, which this object joins: destroying it
// cancels the transfers still running and waits for them. It must be destroyed before the
// executors that forwarded answers were streamed on.
class Upstream {
public:
  // Validates the upstream origin given at start: plain http, no credentials, no path, query or
  // fragment, a loopback host ("127.0.0.1", "localhost" or "[::1]") and an explicit port that is
  // not 80. The error is the message the gateway mode reports and exits with.
  [[nodiscard]] static std::expected<std::unique_ptr<Upstream>, std::string> parse(
      std::string_view text);
  ~Upstream();
  Upstream(const Upstream&) = delete;
  Upstream& operator=(const Upstream&) = delete;

  // "host:port" as the URL parser serialises the host.
  [[nodiscard]] const std::string& origin() const { return origin_; }

  // Passes `request` on to the upstream unchanged but for its hop-by-hop headers and returns its
  // answer, whose body streams as it arrives (a failure after the head cuts the body off).
  // Unforwardable target: 502 "request target cannot be forwarded", nothing sent. No answer
  // head: 502 "upstream JS gateway is unavailable". No time limit of its own. Must be awaited
  // on one strand (the connection's), which also runs the returned stream.
  [[nodiscard]] boost::asio::awaitable<http_server::Response> forward(
      http_server::Request request);

private:
  Upstream(std::string origin, std::string host, std::uint16_t port);

  std::string origin_;
  std::shared_ptr<http_client::LoopbackRelay> relay_;  // kept connections to the upstream
};

// Removes the headers named by `connection` (visible-ASCII values only, split at commas, valid
// header names, any case), then every value of connection, keep-alive, proxy-connection,
// proxy-authenticate, te, trailer, transfer-encoding and upgrade. Names compare without case.
void strip_hop_by_hop(HeaderList& headers);

// The JSON error answer: {"error": message, "servedBy": "local-gateway"} with only
// `content-type: application/json`.
[[nodiscard]] http_server::Response unavailable(unsigned status, std::string_view message);

}  // namespace local_gateway::proxy
