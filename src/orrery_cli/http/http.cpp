#include "orrery_cli/http/http.hpp"

#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "http_client/client.hpp"

namespace orrery_cli::http {

namespace {

using base::js::JsValue;

// The path of an absolute URL, without its query; "/" when it names none.
std::string url_path(std::string_view url) {
  const auto scheme = url.find("://");
  const auto start = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  if (start == std::string_view::npos) {
    return "/";
  }
  std::string_view path = url.substr(start);
  path = path.substr(0, path.find_first_of("?#"));
  return std::string(path);
}

// `text` with every run of white space made one space, trimmed.
std::string collapse_space(std::string_view text) {
  std::string out;
  bool space = false;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      space = !out.empty();
      continue;
    }
    if (space) {
      out += ' ';
      space = false;
    }
    out += c;
  }
  return out;
}

std::string cut_marked(std::string_view text, std::size_t units) {
  const std::string cut = base::js::js_slice_utf16(text, units);
  return cut.size() < text.size() ? cut + "…" : cut;
}

// The status message: "<METHOD> <path> → <status>", then " <code>" and ": <text>" from a JSON
// answer that carries them.
std::string status_message(std::string_view method,
                           std::string_view url,
                           long status,
                           const std::string& body) {
  std::string out = fmt::format("{} {} → {}", method, url_path(url), status);
  const auto parsed = base::js::parse(body);
  if (!parsed || !parsed->is<base::js::JsObject>()) {
    return out;
  }
  if (const JsValue* code = parsed->prop("code"); code != nullptr && code->truthy()) {
    out += " " + cut_marked(collapse_space(code->to_js_string()), kCodeUnits);
  }
  const JsValue* text = parsed->prop("error");
  if (text == nullptr || !text->truthy()) {
    text = parsed->prop("message");
  }
  if (text != nullptr && text->truthy()) {
    out += ": " + cut_marked(collapse_space(text->to_js_string()), kMessageUnits);
  }
  return out;
}

std::optional<double> retry_after(const http_client::Response& response) {
  const auto value = response.header("retry-after");
  if (!value || value->empty()) {
    return std::nullopt;
  }
  char* end = nullptr;
  const std::string text(*value);
  const double seconds = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || seconds < 0) {
    return std::nullopt;
  }
  return seconds * 1000;
}

std::expected<JsValue, HttpError> exchange(
    std::string_view method,
    std::string_view url,
    std::optional<std::string> body,
    const std::optional<std::string>& bearer,
    const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  http_client::Request request;
  request.method = std::string(method);
  request.url = std::string(url);
  request.timeout = kJsonTimeout;
  request.headers.emplace_back("Accept", "application/json");
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(body);
  }
  if (bearer) {
    request.headers.emplace_back("Authorization", "Bearer " + *bearer);
  }
  request.headers.insert(request.headers.end(), headers.begin(), headers.end());
  auto response = http_client::perform(request);
  if (!response) {
    HttpError error;
    error.kind = HttpErrorKind::Transport;
    error.message = fmt::format("{}: {}", kFetchFailed, response.error().message);
    return std::unexpected(std::move(error));
  }
  if (response->status < 200 || response->status > 299) {
    HttpError error;
    error.kind = HttpErrorKind::Status;
    error.status = response->status;
    error.message = status_message(method, url, response->status, response->body);
    error.retry_after_ms = retry_after(*response);
    error.body = std::move(response->body);
    return std::unexpected(std::move(error));
  }
  auto parsed = base::js::parse(response->body);
  if (!parsed) {
    HttpError error;
    error.kind = HttpErrorKind::Parse;
    error.message = parsed.error().message;
    return std::unexpected(std::move(error));
  }
  return std::move(*parsed);
}

}  // namespace

std::expected<JsValue, HttpError> get_json(std::string_view url,
                                           const std::optional<std::string>& bearer) {
  return exchange("GET", url, std::nullopt, bearer);
}

std::expected<JsValue, HttpError> post_json(std::string_view url,
                                            const JsValue& body,
                                            const std::optional<std::string>& bearer) {
  return exchange("POST", url, base::js::stringify(body), bearer);
}

std::expected<JsValue, HttpError> post_json_with_headers(
    std::string_view url,
    const JsValue& body,
    const std::optional<std::string>& bearer,
    const std::vector<std::pair<std::string, std::string>>& headers) {
  return exchange("POST", url, base::js::stringify(body), bearer, headers);
}

}  // namespace orrery_cli::http
