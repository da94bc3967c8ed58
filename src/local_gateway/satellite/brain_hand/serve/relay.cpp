#include "local_gateway/satellite/brain_hand/serve/relay.hpp"

// g++ 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <chrono>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "base/js/json.hpp"
#include "base/js/uri.hpp"
#include "base/js/utf8.hpp"
#include "base/time.hpp"
#include "base/url.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "local_gateway/satellite/cloud.hpp"

namespace local_gateway::satellite::brain_hand::serve::relay {

namespace {

using base::js::JsObject;
using base::js::JsValue;
using http_client::HttpErrorCode;
namespace cloud = local_gateway::satellite::cloud;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

RelayError fail(std::string_view code,
                std::string message,
                std::optional<std::uint16_t> status = std::nullopt) {
  return RelayError{std::string(code), std::move(message), status};
}

bool is_slash(char c) {
  return c == '/' || c == '\\';
}

// The URL `path` names against the origin, by URL resolution against a base whose path is "/".
std::expected<base::url::ParsedUrl, std::string> resolve(const std::string& origin,
                                                         const base::url::ParsedUrl& base_url,
                                                         std::string_view path) {
  if (base::url::scheme_length(path) > 0) {
    return base::url::parse(path);
  }
  if (path.size() >= 2 && is_slash(path[0]) && is_slash(path[1])) {
    return base::url::parse(fmt::format("{}:{}", base_url.scheme, path));
  }
  if (!path.empty() && is_slash(path[0])) {
    return base::url::parse(fmt::format("{}{}", origin, path));
  }
  return base::url::parse(fmt::format("{}/{}", origin, path));
}

std::string origin_of(const base::url::ParsedUrl& url) {
  return url.port ? fmt::format("{}://{}:{}", url.scheme, url.host, *url.port)
                  : fmt::format("{}://{}", url.scheme, url.host);
}

std::string strip_space(std::string_view value) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && blank(value.front())) {
    value.remove_prefix(1);
  }
  while (!value.empty() && blank(value.back())) {
    value.remove_suffix(1);
  }
  return std::string(value);
}

bool header_safe(std::string_view value) {
  return value.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

}  // namespace

Relay::Relay(const base::Clock& clock) : clock_(clock), client_(cloud::cloud_http_client()) {}

boost::asio::awaitable<RelayResult> Relay::request(Poller poller,
                                                   std::string method,
                                                   std::string path,
                                                   std::optional<JsValue> body,
                                                   std::optional<double> deadline_ms) const {
  // 1. Origin: nothing is sent to a URL outside the poller's normalised Cloud origin.
  auto origin = brain_hand::store::normalize_brain_hand_cloud_origin(poller.cloud, kOriginLabel);
  if (!origin) {
    co_return std::unexpected(fail(kOriginInvalid, origin.error().message));
  }
  auto base_url = base::url::parse(*origin);
  if (!base_url) {
    co_return std::unexpected(fail(kOriginInvalid, base_url.error()));
  }
  auto target = resolve(*origin, *base_url, path);
  if (!target) {
    co_return std::unexpected(fail(kOriginInvalid, target.error()));
  }
  if (origin_of(*target) != *origin) {
    co_return std::unexpected(fail(kOriginInvalid, std::string(kEscaped)));
  }
  const std::string prefix = fmt::format("{} {}", method, target->path);
  const auto now = [this] { return static_cast<double>(base::now_ms_signed(clock_)); };
  const auto deadline_passed = [&] { return deadline_ms && now() >= *deadline_ms; };

  // 2. Deadline.
  std::optional<std::chrono::milliseconds> limit;
  if (deadline_ms) {
    const double remaining = *deadline_ms - now();
    if (remaining <= 0) {
      co_return std::unexpected(fail(kDeadlineExceeded, prefix + std::string(kDeadlineText)));
    }
    limit =
        std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(std::max(remaining, 1.0))));
  }

  // 3. Request, headers in the order the upstream client sends them.
  base::url::ParsedUrl url = *target;
  url.fragment.reset();
  cloud::CloudRequest request(client_, method, base::url::href(url));
  request.follow_redirects(false);
  request.header(cloud::headers::kConnection, cloud::headers::kKeepAlive);
  request.header(kSchemaHeader, kSchemaValue);
  if (body) {
    request.header(cloud::headers::kContentType, cloud::headers::kApplicationJson);
  }
  bool unsafe = false;
  const auto optional_header = [&](std::string_view name, std::string_view value, bool bearer) {
    const std::string v = strip_space(value);
    if (v.empty() && !bearer) {
      return;
    }
    if (!header_safe(v)) {
      unsafe = true;
      return;
    }
    request.header(name, bearer ? fmt::format("{}{}", cloud::headers::kBearerPrefix, v) : v);
  };
  if (!poller.credential.empty()) {
    optional_header(cloud::headers::kAuthorization, poller.credential, true);
  }
  if (poller.node) {
    optional_header(kNodeHeader, *poller.node, false);
  }
  if (poller.device) {
    optional_header(kDeviceHeader, *poller.device, false);
  }
  request.fetch_headers();
  if (unsafe || request.fault()) {
    co_return std::unexpected(fail(kUnreachable, prefix + std::string(kFetchFailedText)));
  }
  if (body) {
    request.body(base::js::stringify(*body));
  }
  if (limit) {
    request.timeout(*limit);
  }

  // 4. Send once.
  auto answer = co_await cloud::send_to_cloud(std::move(request));
  if (!answer) {
    const http_client::HttpError& error = answer.error();
    const bool body_broke = error.status != 0;
    if (error.code == HttpErrorCode::TimedOut || deadline_passed()) {
      co_return std::unexpected(fail(
          kDeadlineExceeded, prefix + std::string(body_broke ? kDeadlineBodyText : kDeadlineText)));
    }
    co_return std::unexpected(fail(
        kUnreachable, prefix + std::string(body_broke ? kBodyTerminatedText : kFetchFailedText)));
  }
  const http_client::Response& response = *answer;
  const long status = response.status;
  const bool redirect =
      status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  if (redirect && response.header("location")) {
    if (deadline_passed()) {
      co_return std::unexpected(fail(kDeadlineExceeded, prefix + std::string(kDeadlineText)));
    }
    co_return std::unexpected(fail(kUnreachable, prefix + std::string(kFetchFailedText)));
  }

  // 5. Body.
  auto text = cloud::response_text(response);
  if (!text) {
    co_return std::unexpected(fail(kUnreachable, prefix + std::string(kBodyTerminatedText)));
  }
  std::string_view content = *text;
  if (content.starts_with(kUtf8Bom)) {
    content.remove_prefix(kUtf8Bom.size());
  }

  // 6. Parse.
  std::optional<JsValue> parsed;
  if (content.empty()) {
    parsed = JsValue(JsObject{});
  } else if (auto value = base::js::parse(content)) {
    parsed = std::move(*value);
  }

  // 7. Status.
  const auto status16 = static_cast<std::uint16_t>(status);
  if (status >= 200 && status <= 299) {
    if (!parsed || parsed->is<std::nullptr_t>()) {
      co_return std::unexpected(fail(kBadJson, prefix + std::string(kNonJsonText), status16));
    }
    co_return std::move(*parsed);
  }
  const JsValue* code = parsed ? parsed->prop("code") : nullptr;
  const JsValue* error = parsed ? parsed->prop("error") : nullptr;
  const std::string code_text = code != nullptr && code->truthy()
                                    ? base::js::without_lone_surrogates(code->to_js_string())
                                    : fmt::format("{}{}", kHttpCodePrefix, status);
  const std::string detail =
      error != nullptr && error->truthy()
          ? base::js::without_lone_surrogates(error->to_js_string())
          : base::js::without_lone_surrogates(base::js::js_slice(content, 0, kDetailUnits));
  co_return std::unexpected(
      fail(code_text, fmt::format("{} -> {}: {}", prefix, status, detail), status16));
}

std::string lease_path(std::string_view lease_id) {
  return fmt::format("{}{}", kLeaseRoutePrefix, base::js::encode_uri_component(lease_id));
}

std::optional<std::string> uri_component(std::string_view text) {
  if (base::js::reserved_for_lone_surrogate(text)) {
    return std::nullopt;
  }
  return base::js::encode_uri_component(text);
}

}  // namespace local_gateway::satellite::brain_hand::serve::relay
