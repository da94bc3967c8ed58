#pragma once
// A loopback HTTP/1.1 server for the client's serving modes: accepts on one listening socket,
// serves connections concurrently with keep-alive, bounds what one connection may hold (request
// sizes, time-outs, a connection cap that closes the longest-waiting connection first) and ends
// with a graceful drain. Every socket it opens is close-on-exec.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "http_server/error.hpp"
#include "http_server/request.hpp"
#include "http_server/response.hpp"

namespace http_server {

// Answers one request. Called on the connection's strand; takes the request by value. The
// object is shared by every connection and must be callable from several strands at once. A
// handler that throws is answered with an empty 500 and its connection closed.
using Handler = std::function<boost::asio::awaitable<Response>(Request)>;

// The bounds of one server. A connection is "waiting" from the moment it may send a request
// until that request has been read whole; only waiting connections are closed to make room.
struct Settings {
  std::size_t header_limit = 64 * 1024;        // bytes of one request head
  std::uint64_t body_limit = 2 * 1024 * 1024;  // bytes of one request body
  // Most connections open at once. At the cap the longest-waiting connection is closed for a
  // new one; when every connection is answering, new ones stay queued until one ends.
  std::size_t max_connections = 1024;
  // From accepting a connection, or from the first byte of a later request, until the request
  // head is complete.
  std::chrono::milliseconds header_timeout{10'000};
  // How long a kept-alive connection may sit between answers before its next request starts.
  std::chrono::milliseconds idle_timeout{60'000};
  // From a complete head until the body is complete.
  std::chrono::milliseconds body_timeout{30'000};
  // Each write of an answer (a whole body, or one piece of a stream).
  std::chrono::milliseconds send_timeout{30'000};
  // Longest pause of accepting when the process is out of descriptors and no connection can be
  // closed to make room; a connection ending resumes accepting sooner.
  std::chrono::milliseconds accept_retry_pause{100};
  // Written, and the connection closed, when a body exceeds body_limit.
  Response body_too_large{413, {}, {}, {}};
};

// Owns the listening socket and its connections. Internally synchronised: connections run on
// strands of the executor given to bind, which must outlive every run of the server; the
// server's shared state outlives the object until its last connection has ended.
class Server {
public:
  // Opens a close-on-exec socket bound to `ip`:`port` (port 0: the system picks) and listens.
  // Errors: InvalidAddress, Listen (with the system's text). Does not accept until run.
  [[nodiscard]] static std::expected<std::unique_ptr<Server>, ServerError> bind(
      boost::asio::any_io_executor executor,
      const std::string& ip,
      std::uint16_t port,
      Settings settings = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The address actually bound, "ip:port" with IPv6 in brackets. Errors: LocalAddress.
  [[nodiscard]] std::expected<std::string, ServerError> local_addr() const;
  // Serves every request with `handler` until `shutdown` completes; then stops accepting,
  // closes waiting connections and completes once every answer under way has been written.
  // Call at most once; the server must outlive the call. An exception from `shutdown` is
  // rethrown once the drain is complete.
  [[nodiscard]] boost::asio::awaitable<void> run(
      Handler handler, std::function<boost::asio::awaitable<void>()> shutdown);

private:
  struct Core;
  explicit Server(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;  // shared with the accept loop and every connection
};

}  // namespace http_server
