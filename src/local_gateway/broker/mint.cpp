#include "local_gateway/broker/mint.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/js/json.hpp"
#include "base/utf8_lossy.hpp"
#include "base/v8json.hpp"
#include "local_gateway/tray/answers.hpp"

namespace local_gateway::broker::mint {
namespace {

// The fetch standard's bad ports, ascending.
constexpr std::array<std::uint16_t, 81> kBlockedPorts = {
    1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,
    42,   43,   53,   69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,
    111,  113,  115,  117,  119,  123,  135,  137,  139,  143,  161,  179,  389,  427,
    465,  512,  513,  514,  515,  526,  530,  531,  532,  540,  548,  554,  556,  563,
    587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659, 4045, 4190,
    5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6697, 10080};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

bool is_blocked_port(std::uint16_t port) {
  return std::binary_search(kBlockedPorts.begin(), kBlockedPorts.end(), port);
}

Preflight fetch_preflight(std::string_view url) {
  auto parsed = base::url::parse(url);
  if (!parsed) {
    return PreflightRefused{fmt::format("{}{}", kFailedToParseUrl, url)};
  }
  if (parsed->has_credentials()) {
    return PreflightRefused{fmt::format("{}{}", kUrlWithCredentials, url)};
  }
  if (parsed->scheme == "data") {
    return PreflightUnsupported{std::string(kDataCloudUrl)};
  }
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return PreflightRefused{std::string(kFetchFailed)};
  }
  const std::uint16_t port =
      parsed->port.value_or(base::url::default_port(parsed->scheme).value_or(0));
  if (is_blocked_port(port)) {
    return PreflightRefused{std::string(kFetchFailed)};
  }
  return PreflightAccepted{std::move(*parsed)};
}

std::string_view fetch_error_message(const http_client::HttpError& error) {
  return error.code == http_client::HttpErrorCode::TimedOut ? kTimeoutAbort : kFetchFailed;
}

std::string error_body(std::string_view message) {
  return base::js::stringify(base::js::JsValue(tray::error_body(message)));
}

std::expected<base::js::JsValue, std::string> response_json_or_empty(
    const std::optional<std::string>& bytes) {
  if (!bytes) {
    return base::js::JsValue(base::js::JsObject{});
  }
  std::string_view rest = *bytes;
  if (rest.size() >= kByteOrderMark.size() && rest.starts_with(kByteOrderMark)) {
    rest.remove_prefix(kByteOrderMark.size());
  }
  auto parsed = base::v8json::json_parse_value(base::utf8_lossy::decode(rest));
  if (!parsed) {
    return std::unexpected(std::move(parsed.error().reason));
  }
  if (!*parsed) {
    return base::js::JsValue(base::js::JsObject{});
  }
  return std::move(**parsed);
}

}  // namespace local_gateway::broker::mint
