// The owner verbs' Cloud client: requests shaped as the upstream command line's fetch() sent
// them, one deadline for head and body, no proxy and no redirect, and the answer read the way
// that command line read it (a body that cannot be read is an empty object, not an error).

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/js/json.hpp"
#include "base/js/utf8.hpp"
#include "base/url.hpp"
#include "http_client/client.hpp"
#include "local_gateway/satellite/brain_hand/cli/owner.hpp"
#include "local_gateway/satellite/brain_hand/homes.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "local_gateway/satellite/cloud.hpp"

namespace local_gateway::satellite::brain_hand::cli::owner {
namespace {

using base::js::JsObject;
using base::js::JsValue;

// Tab and 0x20..0x7E only.
bool header_safe(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

bool blank(char c) {
  return c == ' ' || c == '\t';
}

// scheme://host[:port] of a parsed URL, as the URL standard serialises an origin.
std::string origin_of(const base::url::ParsedUrl& url) {
  std::string out = fmt::format("{}://{}", url.scheme, url.host);
  if (url.port) {
    out += fmt::format(":{}", *url.port);
  }
  return out;
}

// The body value: decoded with the answer's coding, byte-order mark dropped, parsed; an empty
// object when any of that fails, and the parser's text when the JSON is valid but cannot be
// held exactly.
std::expected<JsValue, std::string> body_value(std::string_view body, const std::vector<http_client::Header>& headers) {
  std::optional<std::string> coding;
  for (const auto& header : headers) {
    if (header.first == "content-encoding") {
      if (header_safe(header.second)) {
        std::string_view value = header.second;
        while (!value.empty() && blank(value.front())) {
          value.remove_prefix(1);
        }
        while (!value.empty() && blank(value.back())) {
          value.remove_suffix(1);
        }
        std::string lowered(value);
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) {
          return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        });
        coding = std::move(lowered);
      }
      break;
    }
  }
  auto text = cloud::decode_body(body, coding);
  if (!text) {
    return JsValue(JsObject{});
  }
  std::string_view json = *text;
  if (json.starts_with("\xEF\xBB\xBF")) {
    json.remove_prefix(3);
  }
  auto parsed = base::js::parse(json);
  if (!parsed) {
    const auto code = parsed.error().code;
    if (code == base::js::JsonErrorCode::LoneSurrogate ||
        code == base::js::JsonErrorCode::NestingTooDeep ||
        code == base::js::JsonErrorCode::ReservedCharacter) {
      return std::unexpected(parsed.error().message);
    }
    return JsValue(JsObject{});
  }
  return std::move(*parsed);
}

}  // namespace

std::expected<Cloud, std::string> Cloud::make(const JsValue& config, const HandCliEnv& env) {
  Cloud cloud;
  const JsValue* session = config.prop("session");
  // An object holding `session` (even as undefined) sends its string form.
  std::string session_text = "undefined";
  if (const auto* object = config.get_if<JsObject>()) {
    if (const JsValue* member = object->get("session")) {
      session_text = member->to_js_string();
    }
  }
  (void)session;
  cloud.credential_ = fmt::format("Bearer {}", session_text);
  auto node = homes::resolve_orrery_client_node_id_for_brain_hand_reason(config);
  if (const auto* id = std::get_if<std::string>(&node)) {
    cloud.worker_node_ = *id;
  }
  if (!header_safe(cloud.credential_) || blank(cloud.credential_.back()) ||
      (cloud.worker_node_ && !header_safe(*cloud.worker_node_))) {
    return std::unexpected(std::string(kCredentialNotPrintable));
  }
  const JsValue* configured = config.prop("cloud");
  const std::string text =
      configured != nullptr && configured->truthy() ? configured->to_js_string() : std::string();
  auto origin = store::normalize_brain_hand_cloud_origin(text, "configured");
  if (origin) {
    cloud.origin_ = std::move(*origin);
  } else {
    cloud.refusal_ = origin.error().message;
  }
  cloud.timeout_ = env.request_timeout;
  return cloud;
}

CloudOutcome Cloud::send(std::string_view method,
                         std::string_view path,
                         const std::optional<std::string>& body) const {
  if (refusal_) {
    return CloudError{"Error", *refusal_};
  }
  auto base = base::url::parse(origin_);
  if (!base) {
    return CloudError{"TypeError", "Invalid URL"};
  }
  // A path that starts with "//" names another authority under the same scheme.
  const std::string target = path.starts_with("//") ? fmt::format("{}:{}", base->scheme, path)
                                                    : fmt::format("{}{}", origin_, path);
  auto resolved = base::url::parse(target);
  if (!resolved) {
    return CloudError{"TypeError", "Invalid URL"};
  }
  if (origin_of(*resolved) != origin_) {
    return CloudError{"Error", std::string(kRouteEscaped)};
  }

  http_client::Request request;
  request.method = std::string(method);
  request.url = base::url::href(*resolved);
  request.headers.push_back({"authorization", credential_});
  request.headers.push_back({"content-type", "application/json"});
  if (worker_node_) {
    request.headers.push_back({"x-orrery-worker-node-id", *worker_node_});
  }
  request.headers.push_back({"connection", "keep-alive"});
  request.headers.push_back({"accept", "*/*"});
  request.headers.push_back({"accept-language", "*"});
  request.headers.push_back({"sec-fetch-mode", "cors"});
  request.headers.push_back({"user-agent", "node"});
  request.headers.push_back({"accept-encoding", "gzip, deflate"});
  request.body = body;
  request.timeout = timeout_;
  request.follow_redirects = false;
  request.use_environment_proxy = false;

  // The head is kept apart from the body so that a body cut off by the deadline still leaves
  // the answer's status.
  std::optional<long> head_status;
  std::vector<http_client::Header> head_headers;
  std::string collected;
  request.on_head = [&](long status, const std::vector<http_client::Header>& headers) {
    head_status = status;
    head_headers = headers;
    return true;
  };
  request.on_body = [&](std::string_view piece) {
    collected.append(piece);
    return true;
  };

  auto answer = http_client::perform(request);
  long status = 0;
  std::expected<JsValue, std::string> value;
  if (!answer) {
    if (!head_status) {
      if (answer.error().code == http_client::HttpErrorCode::TimedOut) {
        return CloudError{std::string(kTimeoutName), std::string(kTimeoutMessage)};
      }
      return CloudError{"TypeError", "fetch failed"};
    }
    status = *head_status;
    value = JsValue(JsObject{});
  } else {
    status = answer->status;
    head_headers = answer->headers;
    value = body_value(collected, head_headers);
  }
  if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
    const bool has_location = std::any_of(head_headers.begin(), head_headers.end(),
                                          [](const auto& h) { return h.first == "location"; });
    if (has_location) {
      return CloudError{"TypeError", "fetch failed"};
    }
  }
  if (status >= 200 && status <= 299) {
    if (!value) {
      return InexactAnswer{value.error()};
    }
    return std::move(*value);
  }
  // A refusal's body is only read for its texts; lone surrogates in them are replaced.
  const JsValue refusal_body = value ? std::move(*value) : JsValue(JsObject{});
  const JsValue* error = refusal_body.prop("error");
  const std::string message =
      error != nullptr && error->truthy()
          ? base::js::without_lone_surrogates(error->to_js_string())
          : fmt::format("{} {} -> HTTP {}", method, path, status);
  const JsValue* code = refusal_body.prop("code");
  if (code != nullptr) {
    if (const auto* text = code->get_if<std::string>()) {
      const std::string code_text = base::js::without_lone_surrogates(*text);
      if (code_text.size() >= 13 && code_text.starts_with(kRegionCodePrefix)) {
        return RegionRefusal{fmt::format("\u2717 {}: {}", code_text, message)};
      }
    }
  }
  return CloudError{"Error", message};
}

}  // namespace local_gateway::satellite::brain_hand::cli::owner
