#include "local_gateway/satellite/cloud.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <zlib.h>

#include "base/js/json.hpp"
#include "base/text.hpp"
#include "base/utf8_lossy.hpp"

// g++ 12 reports Asio's coroutine frame allocator as mismatched in large coroutines (a false
// positive: the frame's own operator new and delete are paired).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::satellite::cloud {
namespace {

namespace asio = boost::asio;
using base::js::JsObject;
using base::js::JsValue;
using http_client::HttpErrorCode;

// Most redirects a fetch() call follows.
constexpr long kMaxRedirects = 20;
// Inflate output is produced in pieces of this size.
constexpr std::size_t kInflateChunk = 64 * 1024;

// The process-wide table of origins whose calls keep failing: origin key → consecutive counted
// failures (an entry exists only while the count is at least 1). Shared by every Cloud client.
struct StaleTable {
  std::mutex mutex;  // guards counts; held for one lookup or update, never across I/O
  std::map<std::string, std::uint32_t, std::less<>> counts;
};

StaleTable& stale_table() {
  static StaleTable table;
  return table;
}

std::uint32_t stale_lookup(std::string_view key) {
  auto& table = stale_table();
  std::lock_guard lock(table.mutex);
  const auto it = table.counts.find(key);
  return it == table.counts.end() ? 0 : it->second;
}

void stale_record(const std::string& key, bool failed) {
  auto& table = stale_table();
  std::lock_guard lock(table.mutex);
  if (failed) {
    auto& count = table.counts[key];
    if (count < std::numeric_limits<std::uint32_t>::max()) {
      ++count;
    }
  } else {
    table.counts.erase(key);
  }
}

bool counts_as_failure(long status) {
  return status == 502 || status == 503 || status == 504;
}

bool is_token_char(char c) {
  return base::is_ascii_alnum(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

// A header value fetch() accepts: after trimming spaces and tabs, no NUL, CR or LF.
bool is_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

std::string_view trim_http_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// The answer's content coding as the call reads it: the first header value, only when every
// byte is visible ASCII or tab, trimmed and lower-cased.
std::optional<std::string> content_encoding_of(const http_client::Response& response) {
  const auto value = response.header(headers::kContentEncoding);
  if (!value) {
    return std::nullopt;
  }
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) {
      return std::nullopt;
    }
  }
  return base::ascii_lower(trim_http_space(*value));
}

enum class InflateEnd { Complete, Failed };

// Inflates `input` with zlib's `window_bits`; with `members`, a further stream may follow the end
// of each one (gzip members). Any error, a truncated stream or trailing bytes fail.
std::optional<std::string> inflate_all(std::string_view input, int window_bits, bool members) {
  z_stream stream{};
  if (inflateInit2(&stream, window_bits) != Z_OK) {
    return std::nullopt;
  }
  std::string out;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  InflateEnd end = InflateEnd::Failed;
  for (;;) {
    const std::size_t before = out.size();
    out.resize(before + kInflateChunk);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
    stream.avail_out = static_cast<uInt>(kInflateChunk);
    const int rc = inflate(&stream, Z_NO_FLUSH);
    out.resize(before + (kInflateChunk - stream.avail_out));
    if (rc == Z_STREAM_END) {
      if (stream.avail_in == 0) {
        end = InflateEnd::Complete;
        break;
      }
      if (!members || inflateReset(&stream) != Z_OK) {
        break;
      }
      continue;
    }
    if (rc != Z_OK || (stream.avail_in == 0 && stream.avail_out != 0)) {
      break;  // an error, or the input ended inside a stream
    }
  }
  inflateEnd(&stream);
  if (end != InflateEnd::Complete) {
    return std::nullopt;
  }
  return out;
}

JsValue parse_answer_body(const std::optional<std::string>& text) {
  if (!text) {
    return JsObject{};
  }
  std::string_view rest = *text;
  if (rest.starts_with("\xEF\xBB\xBF")) {
    rest.remove_prefix(3);
  }
  auto value = base::js::parse(rest);
  if (!value) {
    return JsObject{};
  }
  return std::move(*value);
}

// What JavaScript code that throws the body's `error` member, or else "HTTP <status>", throws.
CloudJsonError refusal_of(long status, const JsValue& value) {
  if (value.is<std::nullptr_t>()) {
    return {std::string(kTypeError), std::string(kNullErrorRead)};
  }
  if (const JsValue* error = value.prop("error"); error != nullptr && error->truthy()) {
    return {std::string(kError), error->to_js_string()};
  }
  return {std::string(kError), fmt::format("{}{}", kHttpStatusPrefix, status)};
}

CloudJsonError fetch_failed() {
  return {std::string(kTypeError), std::string(kFetchFailed)};
}

}  // namespace

std::shared_ptr<orrery_wire::http::CloudHttpClient> cloud_http_client() {
  auto client = orrery_wire::http::make_curl_cloud_http_client();
  if (!client) {
    std::fputs("http client\n", stderr);
    std::abort();
  }
  return client;
}

CloudRequest::CloudRequest(std::shared_ptr<orrery_wire::http::CloudHttpClient> client,
                           std::string_view method,
                           std::string url)
    : client_(std::move(client)) {
  request_.method = std::string(method);
  request_.timeout = std::chrono::milliseconds(0);
  request_.max_response_bytes = std::numeric_limits<std::size_t>::max();
  request_.follow_redirects = true;
  request_.max_redirects = kMaxRedirects;
  request_.use_environment_proxy = false;
  if (!is_token(method)) {
    fault_ = http_client::make_http_error(HttpErrorCode::InvalidRequest, "invalid request method");
  }
  auto parsed = base::url::parse(url);
  if (!parsed) {
    fault_ = http_client::make_http_error(HttpErrorCode::InvalidRequest, parsed.error());
  } else {
    origin_ = origin_key(*parsed);
    if (parsed->has_credentials()) {
      fault_ = http_client::make_http_error(HttpErrorCode::InvalidRequest,
                                            "a request URL must not carry credentials");
    }
  }
  request_.url = std::move(url);
}

CloudRequest& CloudRequest::header(std::string_view name, std::string_view value) {
  value = trim_http_space(value);
  if (!is_token(name) || !is_header_value(value)) {
    if (!fault_) {
      fault_ = http_client::make_http_error(HttpErrorCode::InvalidRequest,
                                            "a header name or value is not allowed");
    }
    return *this;
  }
  const std::string lower = base::ascii_lower(name);
  std::erase_if(request_.headers, [&lower](const http_client::Header& h) {
    return base::ascii_lower(h.first) == lower;
  });
  request_.headers.emplace_back(lower, std::string(value));
  return *this;
}

CloudRequest& CloudRequest::body(std::string body) {
  request_.body = std::move(body);
  return *this;
}

CloudRequest& CloudRequest::timeout(std::chrono::milliseconds limit) {
  request_.timeout = limit;
  return *this;
}

CloudRequest& CloudRequest::follow_redirects(bool follow) {
  request_.follow_redirects = follow;
  return *this;
}

CloudRequest& CloudRequest::fetch_headers() {
  header(headers::kAccept, headers::kAnyType);
  header(headers::kAcceptLanguage, headers::kAnyLanguage);
  header(headers::kSecFetchMode, headers::kCors);
  header(headers::kUserAgent, headers::kNode);
  header(headers::kAcceptEncoding, headers::kGzipDeflate);
  return *this;
}

asio::awaitable<HttpResult> send_to_cloud(CloudRequest request) {
  if (request.fault_) {
    co_return std::unexpected(std::move(*request.fault_));
  }
  if (stale_lookup(request.origin_) > kStaleAfter) {
    request.header(headers::kConnection, headers::kClose);
  }
  // The status of the final answer's head, recorded by the client's thread as soon as it arrives,
  // so that a body that fails afterwards is still counted by its status.
  auto head_status = std::make_shared<std::atomic<long>>(0);
  request.request_.on_head = [head_status](long status, const std::vector<http_client::Header>&) {
    head_status->store(status);
    return true;
  };
  HttpResult result = co_await request.client_->perform(std::move(request.request_));
  const long status = result ? result->status : head_status->load();
  if (status != 0) {
    stale_record(request.origin_, counts_as_failure(status));
  } else if (result.error().code != HttpErrorCode::Cancelled) {
    stale_record(request.origin_, true);
  }
  co_return result;
}

std::uint32_t stale_failures(std::string_view origin_key) {
  return stale_lookup(origin_key);
}

std::string origin_key(const base::url::ParsedUrl& url) {
  const std::uint16_t port = url.port.value_or(base::url::default_port(url.scheme).value_or(0));
  return fmt::format("{}:{}", url.host, port);
}

std::optional<std::string> decode_body(std::string_view body,
                                       std::optional<std::string_view> content_encoding) {
  std::optional<std::string> bytes;
  if (content_encoding == "gzip" || content_encoding == "x-gzip") {
    bytes = inflate_all(body, 16 + MAX_WBITS, true);
  } else if (content_encoding == "deflate") {
    bytes = inflate_all(body, MAX_WBITS, false);
    if (!bytes) {
      bytes = inflate_all(body, -MAX_WBITS, false);
    }
  } else {
    return base::utf8_lossy::decode(body);
  }
  if (!bytes) {
    return std::nullopt;
  }
  return base::utf8_lossy::decode(*bytes);
}

std::optional<std::string> response_text(const http_client::Response& response) {
  const auto coding = content_encoding_of(response);
  return decode_body(response.body,
                     coding ? std::optional<std::string_view>(*coding) : std::nullopt);
}

asio::awaitable<std::expected<CloudAnswer, CloudJsonError>> cloud_json_within(
    std::shared_ptr<orrery_wire::http::CloudHttpClient> client,
    std::string base,
    std::string credential,
    std::string method,
    std::string path,
    std::optional<std::string> body,
    bool close,
    std::chrono::milliseconds timeout) {
  if (base.ends_with('/')) {
    base.pop_back();
  }
  if (credential.empty() || base.empty()) {
    co_return CloudAnswer{};
  }
  CloudRequest request(std::move(client), method, base + path);
  request.timeout(timeout);
  request.header(headers::kAuthorization, fmt::format("{}{}", headers::kBearerPrefix, credential));
  request.header(headers::kConnection, close ? headers::kClose : headers::kKeepAlive);
  if (body) {
    request.header(headers::kContentType, headers::kApplicationJson);
  }
  request.fetch_headers();
  if (body) {
    request.body(std::move(*body));
  }
  auto response = co_await send_to_cloud(std::move(request));
  if (!response) {
    co_return std::unexpected(fetch_failed());
  }
  JsValue value = parse_answer_body(response_text(*response));
  if (response->status >= 200 && response->status <= 299) {
    co_return CloudAnswer(std::move(value));
  }
  co_return std::unexpected(refusal_of(response->status, value));
}

asio::awaitable<std::expected<CloudAnswer, CloudJsonError>> cloud_json_named(
    std::shared_ptr<orrery_wire::http::CloudHttpClient> client,
    std::string base,
    std::string credential,
    std::string method,
    std::string path,
    std::optional<std::string> body,
    bool close) {
  co_return co_await cloud_json_within(std::move(client), std::move(base), std::move(credential),
                                       std::move(method), std::move(path), std::move(body), close,
                                       kNamedTimeout);
}

asio::awaitable<std::expected<CloudAnswer, std::string>> cloud_json(
    std::shared_ptr<orrery_wire::http::CloudHttpClient> client,
    std::string base,
    std::string credential,
    std::string method,
    std::string path,
    std::optional<std::string> body,
    bool close) {
  auto answer =
      co_await cloud_json_named(std::move(client), std::move(base), std::move(credential),
                                std::move(method), std::move(path), std::move(body), close);
  if (!answer) {
    co_return std::unexpected(std::move(answer.error().message));
  }
  co_return std::move(*answer);
}

asio::awaitable<std::expected<CloudAnswer, std::string>> cloud_json_deadline(
    std::shared_ptr<orrery_wire::http::CloudHttpClient> client,
    std::string base,
    std::string credential,
    std::string method,
    std::string path,
    std::optional<std::string> body,
    bool close,
    std::chrono::milliseconds timeout) {
  auto answer = co_await cloud_json_within(std::move(client), std::move(base),
                                           std::move(credential), std::move(method),
                                           std::move(path), std::move(body), close, timeout);
  if (!answer) {
    co_return std::unexpected(std::move(answer.error().message));
  }
  co_return std::move(*answer);
}

}  // namespace local_gateway::satellite::cloud
