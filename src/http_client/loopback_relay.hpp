#pragma once
// Passing requests on to one plain-http loopback origin and streaming its answers back, on the
// caller's Asio executor with kept-alive connections: the relay a loopback front door needs
// (many small answers at low latency, large answers piece by piece), which a blocking transfer
// per request on its own thread cannot give.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "http_client/client.hpp"

namespace http_client {

// One request as it is passed on.
struct RelayRequest {
  std::string method;
  std::string target;               // origin form ("/path?query")
  std::vector<Header> headers;      // sent as given (a Host is added when there is none)
  std::optional<std::string> body;  // sent with its Content-Length when present
  unsigned http_version = 11;       // 10 sends HTTP/1.0 on a connection that is not kept
};

// The next piece of an answer body: a piece, nothing at the end, or the failure that cut it.
using NextPiece =
    std::function<boost::asio::awaitable<std::expected<std::optional<std::string>, HttpError>>()>;

// An answer whose head has arrived: names lower-cased, in arrival order.
struct RelayAnswer {
  long status = 0;
  std::vector<Header> headers;
  // Called until it gives nothing or a failure; must be awaited on the strand that started the
  // exchange, one call at a time. Dropping it early closes the connection.
  NextPiece next;
};

// Kept-alive connections to one origin. Internally locked (the idle list); shared by every
// request task. Each exchange uses its connection alone and gives it back only when its answer
// was read to the end and may be followed by another.
class LoopbackRelay {
public:
  // `host` is a loopback name or address as a URL writes it ("127.0.0.1", "localhost",
  // "[::1]").
  LoopbackRelay(std::string host, std::uint16_t port);
  ~LoopbackRelay();
  LoopbackRelay(const LoopbackRelay&) = delete;
  LoopbackRelay& operator=(const LoopbackRelay&) = delete;

  // Sends `request` and completes when the answer's head has arrived (interim 1xx answers are
  // skipped). A kept connection the origin has closed meanwhile is replaced once, before any
  // answer byte. Errors: Transport (no connection, or the connection failed before the head).
  [[nodiscard]] boost::asio::awaitable<std::expected<RelayAnswer, HttpError>> exchange(
      RelayRequest request);

  // Connections currently kept idle (for tests).
  [[nodiscard]] std::size_t idle_connections() const;

  // The origin and its idle connections, shared with answers still streaming.
  struct Impl;

private:
  std::shared_ptr<Impl> impl_;  // shared with answers still streaming
};

}  // namespace http_client
