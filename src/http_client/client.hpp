#pragma once
// The one HTTP client of the program: every outbound HTTP request (Cloud calls, the local
// service client, model APIs, the HTTP hand) goes through this libcurl wrapper.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http_client {

class CancelSignal;
class ConnectionPool;

enum class HttpErrorCode {
  InvalidRequest,  // the request could not be formed (bad URL, scheme, method)
  ConnectFailed,   // no connection: refused, unreachable, name not resolved
  TimedOut,        // the time limit passed before the answer was complete
  Cancelled,       // the caller's cancel flag was raised
  BodyTooLarge,    // the answer body passed the caller's cap
  Transport,       // any other failure while sending or receiving
};

// Stable code text of an error code ("connect_failed", "timed_out", ...).
[[nodiscard]] std::string_view http_error_code_text(HttpErrorCode code);

// A failed request. `message` is the fixed sentence of the code; `detail` is libcurl's
// description. Neither ever contains request headers, body or URL, so credentials cannot leak.
// `changed` is true when the request may have reached the server (the outcome is unknown).
struct HttpError {
  HttpErrorCode code;
  std::string message;
  std::string detail;
  bool changed = false;
  // The status of the final answer when its head had arrived before the failure (a body that
  // broke off, a time-out while reading); 0 when no answer had begun.
  long status = 0;

  // The stable code text of `code`.
  [[nodiscard]] std::string_view code_text() const { return http_error_code_text(code); }
};

// Builds the error record for a code with the given detail.
[[nodiscard]] HttpError make_http_error(HttpErrorCode code,
                                        std::string detail,
                                        bool changed = false);

using Header = std::pair<std::string, std::string>;

// A host name that connects to one given address instead of what the system resolver says.
struct PinnedAddress {
  std::string host;  // the URL's host name as the URL spells it
  std::uint16_t port = 0;
  std::string address;  // IPv4 dotted or IPv6 text, without brackets
};

struct Request {
  std::string method = "GET";
  std::string url;  // http:// or https:// only
  std::vector<Header> headers;
  std::optional<std::string> body;
  // Whole-request limit; zero means none (then `cancel` or the server must end it).
  std::chrono::milliseconds timeout{30000};
  // Connection limit; zero means the whole-request limit applies.
  std::chrono::milliseconds connect_timeout{0};
  // Largest answer body kept; a longer answer fails with BodyTooLarge.
  std::size_t max_response_bytes = 64u << 20;
  bool follow_redirects = false;
  // Most redirects followed when `follow_redirects` is set; one more fails the request.
  long max_redirects = 10;
  // HTTP version of the request line: 10 asks for HTTP/1.0, 11 (the default) for HTTP/1.1.
  unsigned http_version = 11;
  // When false the target is sent as written: dot segments ("/a/../b") are not removed.
  bool squash_dot_segments = true;
  // When false libcurl adds no header of its own beyond Host (when the request has none) and
  // the body's framing: no "Accept: */*". For relays that pass a request on unchanged.
  bool default_headers = true;
  // Proxies from the environment are ignored unless asked for, so loopback calls stay direct.
  bool use_environment_proxy = false;
  // When set, every connection goes through this proxy URL (http://, https://, socks5://...);
  // the environment's proxy variables are then not read either.
  std::optional<std::string> proxy;
  // With `proxy`: the value of the Proxy-Authorization header sent to the proxy, on the CONNECT
  // that opens an https tunnel and on every plain http request it relays. Never sent to servers.
  std::optional<std::string> proxy_authorization;
  // Names that connect to fixed addresses (only on direct connections: through a proxy the
  // proxy resolves the name).
  std::vector<PinnedAddress> pinned;
  // When set, the server's certificate is checked against the CA certificates in this PEM file
  // instead of the system's store.
  std::optional<std::string> ca_file;
  // When set, answer body pieces are handed here as they arrive instead of being collected;
  // returning false ends the request with Cancelled. Called on the calling thread.
  std::function<bool(std::string_view)> on_body;
  // When set, called once the head of the final answer (not of a redirect or an interim 1xx)
  // has arrived, before any of its body: its status and its headers (as in Response::headers).
  // Returning false ends the request with Cancelled. Called on the calling thread.
  std::function<bool(long status, const std::vector<Header>& headers)> on_head;
  // When set and raised (from any thread), the request ends soon with Cancelled: at its next
  // progress tick (within about a second on a silent connection).
  const std::atomic<bool>* cancel = nullptr;
  // When set and raised, the request ends at once with Cancelled (within milliseconds, also
  // while the connection is silent): raising it wakes the waiting request.
  std::shared_ptr<CancelSignal> cancel_signal;
  // When set, connections are taken from and returned to this pool (see connection_pool.hpp).
  std::shared_ptr<const ConnectionPool> connections;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // names lower-cased, in arrival order, of the final answer
  std::string body;             // empty when `on_body` consumed it

  // The first value of a header (name compared case-insensitively), if present.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

// Performs one request, blocking the calling thread until the answer is complete, the time
// limit passes or the request is cancelled. Any HTTP status is a Response, not an error.
// Thread-safe: each call uses its own handle.
[[nodiscard]] std::expected<Response, HttpError> perform(const Request& request);

}  // namespace http_client
