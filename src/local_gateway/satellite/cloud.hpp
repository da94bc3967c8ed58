#pragma once
// The Cloud JSON client of the device loops and native routes: requests that look like the
// upstream service's fetch() calls on the wire, the process-wide table of origins that keep
// failing (their requests ask for a fresh connection), the body decoding the client does itself
// and the JavaScript error names and texts of a failed call.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/js/value.hpp"
#include "base/url.hpp"
#include "http_client/client.hpp"
#include "orrery_wire/http.hpp"

namespace local_gateway::satellite::cloud {

using HttpResult = std::expected<http_client::Response, http_client::HttpError>;

// Texts of a failed JSON call.
inline constexpr std::string_view kTypeError = "TypeError";
inline constexpr std::string_view kError = "Error";
inline constexpr std::string_view kFetchFailed = "fetch failed";
inline constexpr std::string_view kNullErrorRead =
    "Cannot read properties of null (reading 'error')";
inline constexpr std::string_view kHttpStatusPrefix = "HTTP ";

// Header names and values of a JSON call, in the order they are sent.
namespace headers {
inline constexpr std::string_view kAuthorization = "authorization";
inline constexpr std::string_view kBearerPrefix = "Bearer ";
inline constexpr std::string_view kConnection = "connection";
inline constexpr std::string_view kClose = "close";
inline constexpr std::string_view kKeepAlive = "keep-alive";
inline constexpr std::string_view kContentType = "content-type";
inline constexpr std::string_view kApplicationJson = "application/json";
inline constexpr std::string_view kAccept = "accept";
inline constexpr std::string_view kAnyType = "*/*";
inline constexpr std::string_view kAcceptLanguage = "accept-language";
inline constexpr std::string_view kAnyLanguage = "*";
inline constexpr std::string_view kSecFetchMode = "sec-fetch-mode";
inline constexpr std::string_view kCors = "cors";
inline constexpr std::string_view kUserAgent = "user-agent";
inline constexpr std::string_view kNode = "node";
inline constexpr std::string_view kAcceptEncoding = "accept-encoding";
inline constexpr std::string_view kGzipDeflate = "gzip, deflate";
inline constexpr std::string_view kContentEncoding = "content-encoding";
}  // namespace headers

// Time limit of `cloud_json_named` and `cloud_json`.
inline constexpr std::chrono::seconds kNamedTimeout{300};
// Consecutive counted failures after which an origin's requests carry `connection: close`
// (more than this many).
inline constexpr std::uint32_t kStaleAfter = 2;

// The failure of a JSON call as JavaScript would throw it: `name` is kTypeError or kError.
struct CloudJsonError {
  std::string name;
  std::string message;

  bool operator==(const CloudJsonError&) const = default;
};

// The answer of a JSON call: nothing when no call was made (empty credential or base), else the
// parsed value.
using CloudAnswer = std::optional<base::js::JsValue>;

// A new HTTP client for one Cloud-facing component, kept for its lifetime: no proxy, redirects
// followed, pooled connections, no client-wide time-out, no automatic decompression. Stops the
// process when the client cannot be built at all.
[[nodiscard]] std::shared_ptr<orrery_wire::http::CloudHttpClient> cloud_http_client();

// One request being built on a client. A construction fault (a URL that does not parse, a
// method or header that is not allowed) is kept and reported when the request is sent, as
// fetch() reports it. Plain value; the client is shared.
class CloudRequest {
public:
  // `method` on `url`, following redirects, with no time-out and no cap on the answer body.
  CloudRequest(std::shared_ptr<orrery_wire::http::CloudHttpClient> client, std::string_view method, std::string url);

  // Sets header `name` (lower case) to `value`, replacing an earlier value of that name.
  CloudRequest& header(std::string_view name, std::string_view value);
  // The request body, sent as it is.
  CloudRequest& body(std::string body);
  // Limit for the whole call, answer body included.
  CloudRequest& timeout(std::chrono::milliseconds limit);
  // Whether redirects are followed (they are unless turned off here); an unfollowed redirect
  // comes back as the answer it is.
  CloudRequest& follow_redirects(bool follow);
  // Sets the headers fetch() adds of its own accord: accept, accept-language, sec-fetch-mode,
  // user-agent and accept-encoding, in that order.
  CloudRequest& fetch_headers();

  // The first construction fault, if any.
  [[nodiscard]] const std::optional<http_client::HttpError>& fault() const { return fault_; }
  [[nodiscard]] const http_client::Request& request() const { return request_; }
  // The origin key of the URL (empty when it did not parse).
  [[nodiscard]] const std::string& origin() const { return origin_; }

private:
  friend boost::asio::awaitable<HttpResult> send_to_cloud(CloudRequest request);

  std::shared_ptr<orrery_wire::http::CloudHttpClient> client_;
  http_client::Request request_;
  std::string origin_;
  std::optional<http_client::HttpError> fault_;
};

// Sends a built request: a construction fault is returned at once; otherwise an origin with more
// than kStaleAfter counted failures gets `connection: close`, and after the answer's head the
// origin's count grows (transport failure, 502, 503, 504) or is cleared (any other status). A
// call abandoned through its cancellation slot before the head leaves the count alone. The
// response or error is returned unchanged. The table's lock is never held across I/O.
[[nodiscard]] boost::asio::awaitable<HttpResult> send_to_cloud(CloudRequest request);

// The consecutive counted failures recorded for an origin key (0 when it has no entry).
[[nodiscard]] std::uint32_t stale_failures(std::string_view origin_key);

// "host:port": the serialised host (empty without one) and the explicit port, else the scheme's
// default, else 0. Pure.
[[nodiscard]] std::string origin_key(const base::url::ParsedUrl& url);

// The body as text: gzip ("gzip", "x-gzip": one or more members), "deflate" (zlib-wrapped, else
// raw), any other coding passed through; then lossy UTF-8. Nothing when decompression fails.
// `content_encoding` is already trimmed and lower-cased. Pure.
[[nodiscard]] std::optional<std::string> decode_body(
    std::string_view body, std::optional<std::string_view> content_encoding);

// The answer body as fetch() hands it to text(): decoded by `decode_body` with the answer's
// content-encoding (trimmed, lower-cased; ignored when it holds bytes a header cannot). Nothing
// when decompression fails. Pure.
[[nodiscard]] std::optional<std::string> response_text(const http_client::Response& response);

// One Cloud JSON call: `method` on `base` (one trailing "/" cut) followed by `path`, with the
// bearer `credential`, the optional JSON `body` text and the fetch() headers, limited to
// `timeout` as a whole. Nothing without a credential or base; the parsed answer for 2xx (an
// empty object for a body that cannot be decoded or parsed); else the JavaScript failure.
[[nodiscard]] boost::asio::awaitable<std::expected<CloudAnswer, CloudJsonError>> cloud_json_within(
    std::shared_ptr<orrery_wire::http::CloudHttpClient> client,
    std::string base,
    std::string credential,
    std::string method,
    std::string path,
    std::optional<std::string> body,
    bool close,
    std::chrono::milliseconds timeout);

// `cloud_json_within` limited to kNamedTimeout.
[[nodiscard]] boost::asio::awaitable<std::expected<CloudAnswer, CloudJsonError>> cloud_json_named(
    std::shared_ptr<orrery_wire::http::CloudHttpClient> client,
    std::string base,
    std::string credential,
    std::string method,
    std::string path,
    std::optional<std::string> body,
    bool close);

// `cloud_json_named` with a failure reduced to its message.
[[nodiscard]] boost::asio::awaitable<std::expected<CloudAnswer, std::string>> cloud_json(
    std::shared_ptr<orrery_wire::http::CloudHttpClient> client,
    std::string base,
    std::string credential,
    std::string method,
    std::string path,
    std::optional<std::string> body,
    bool close);

// `cloud_json_within` with a failure reduced to its message.
[[nodiscard]] boost::asio::awaitable<std::expected<CloudAnswer, std::string>> cloud_json_deadline(
    std::shared_ptr<orrery_wire::http::CloudHttpClient> client,
    std::string base,
    std::string credential,
    std::string method,
    std::string path,
    std::optional<std::string> body,
    bool close,
    std::chrono::milliseconds timeout);

}  // namespace local_gateway::satellite::cloud
