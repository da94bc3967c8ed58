#pragma once
// One HTTP answer before the server writes it: status, header lines and either a whole body or
// a body produced piece by piece (streamed with chunked transfer coding).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace http_server {

// Produces the next piece of a streamed body, or nothing once the body is complete. Called on
// the connection's strand, one call at a time, until it returns nothing, throws (the answer is
// cut off and the connection closed) or the client goes away. Empty pieces are skipped. A
// producer that waits for events should also end on its owner's stop signal: a graceful drain
// waits for open streams to finish.
using BodyStream = std::function<boost::asio::awaitable<std::optional<std::string>>()>;

// An answer. Plain data. The server adds Content-Length (whole bodies) or Transfer-Encoding
// (streams) and Connection; `headers` must not carry the first two. A `connection` header whose
// value is "close" (any case) makes the server close the connection after this answer.
struct Response {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // written in order, repeats kept
  std::string body;   // the whole body; ignored when `stream` is set
  BodyStream stream;  // when set, the body comes from here
  // Released once the answer has been written whole, or abandoned (write failure, client gone):
  // lets a handler layer keep something alive exactly as long as its answer.
  std::shared_ptr<void> hold;
};

}  // namespace http_server
