#include "local_gateway/guards.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/js/string.hpp"
#include "base/js/utf8.hpp"
#include "base/text.hpp"
#include "region_gate/policy/js_reading.hpp"

namespace local_gateway::guards {
namespace {

// How much of a refused protocol header the problem text quotes, in UTF-16 code units.
constexpr std::size_t kQuotedProtocolUnits = 32;

constexpr std::array<std::string_view, 20> kCredentialNames = {
    "token",  "session", "sessionid", "session_id", "id_token", "access_token", "accesstoken",
    "refresh_token", "authorization", "auth", "sid", "jwt", "bearer", "key", "api_key",
    "apikey", "secret", "password", "passwd", "pwd"};

constexpr std::array<std::string_view, 6> kTaskToolActions = {
    "files", "files/content", "terminal/start", "terminal/write", "terminal/stop",
    "terminal/sessions"};

constexpr std::string_view kTasksPrefix = "/api/local/tasks/";

// A query name lower-cased and with "-" and every white-space character turned into "_".
std::string normalise_query_name(std::string_view name) {
  const std::string lower = region_gate::policy::js_lower(name);
  std::string out;
  out.reserve(lower.size());
  for (std::size_t pos = 0; pos < lower.size();) {
    const auto ch = base::js::decode_utf8(lower, pos);
    const std::size_t length = ch.length == 0 ? 1 : ch.length;
    if (lower[pos] == '-' || (ch.length != 0 && base::js::is_unicode_white_space(ch.code_point))) {
      out.push_back('_');
    } else {
      out.append(lower, pos, length);
    }
    pos += length;
  }
  return out;
}

}  // namespace

bool ok_host(std::optional<std::string_view> host) {
  if (!host || host->empty()) {
    return true;
  }
  for (const std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (!host->starts_with(name)) {
      continue;
    }
    const std::string_view rest = host->substr(name.size());
    if (rest.empty()) {
      return true;
    }
    const std::string_view digits = rest.substr(1);
    return rest.front() == ':' && !digits.empty() &&
           std::all_of(digits.begin(), digits.end(), base::is_ascii_digit);
  }
  return false;
}

std::optional<std::string> client_protocol_problem(std::optional<std::string_view> value) {
  if (!value || value->empty()) {
    return std::nullopt;
  }
  const double number = base::js::js_string_to_number(*value);
  if (!std::isfinite(number) || number < 1 || std::trunc(number) != number) {
    return fmt::format("client protocol \"{}\" is not a positive integer",
                       base::js::js_slice_utf16(*value, kQuotedProtocolUnits));
  }
  if (number < kMinClientProtocol) {
    return fmt::format(
        "client protocol {} is older than the minimum {} this gateway supports; upgrade the "
        "Orrery client",
        base::js::js_number_string(number), kMinClientProtocol);
  }
  if (number > kClientProtocol) {
    return fmt::format("client protocol {} is newer than this gateway's {}; upgrade the gateway",
                       base::js::js_number_string(number), kClientProtocol);
  }
  return std::nullopt;
}

std::vector<std::string> query_credential_violations(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> found;
  for (const auto& [name, value] : pairs) {
    std::string normalised = normalise_query_name(name);
    const bool credential = std::find(kCredentialNames.begin(), kCredentialNames.end(),
                                      normalised) != kCredentialNames.end();
    if (credential && std::find(found.begin(), found.end(), normalised) == found.end()) {
      found.push_back(std::move(normalised));
    }
  }
  return found;
}

bool is_loopback_browse_public_path(std::string_view path) {
  return path == "/healthz" || path == "/api/health" || path == "/api/local/browse-identity";
}

bool is_local_task_tool_path(std::string_view path) {
  if (!path.starts_with(kTasksPrefix) || path.size() == kTasksPrefix.size()) {
    return false;
  }
  const std::string_view rest = path.substr(kTasksPrefix.size());
  const auto slash = rest.find('/');
  if (slash == 0 || slash == std::string_view::npos) {
    return false;
  }
  const std::string_view action = rest.substr(slash + 1);
  return std::find(kTaskToolActions.begin(), kTaskToolActions.end(), action) !=
         kTaskToolActions.end();
}

std::optional<HeaderList> loopback_cors_headers(std::optional<std::string_view> origin) {
  std::string_view text = base::js::trim_unicode(origin.value_or(std::string_view{}));
  if (text.ends_with('/')) {
    text.remove_suffix(1);
  }
  if (text != kCloudWebOrigin && text != kWebAppOrigin) {
    return std::nullopt;
  }
  return HeaderList{
      {"access-control-allow-origin", std::string(text)},
      {"access-control-allow-credentials", "false"},
      {"access-control-allow-headers", "Authorization, Content-Type"},
      {"access-control-allow-methods", "GET, POST, OPTIONS"},
      {"access-control-max-age", "600"},
      {"vary", "Origin"},
  };
}

}  // namespace local_gateway::guards
