#include "local_gateway/first_run/routes.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/js/string.hpp"
#include "base/text.hpp"
#include "base/v8json.hpp"
#include "local_gateway/answers.hpp"
#include "local_gateway/tray/answers.hpp"

namespace local_gateway::first_run::routes {

using base::js::JsObject;
using base::js::JsValue;

http_server::Response json(unsigned status, const JsValue& value) {
  return tray::json_response(status, value);
}

http_server::Response message(unsigned status, std::string_view text) {
  return json(status, JsValue(tray::error_body(text)));
}

JsObject served(JsObject object) {
  return tray::with_served_by(std::move(object));
}

http_server::Response cannot_reproduce(std::string_view reason) {
  return message(502, fmt::format("{}{}", tray::kUnsupportedPrefix, reason));
}

http_server::Response enable_failure(const Fail& fail) {
  if (const auto* refused = std::get_if<CannotReproduce>(&fail)) {
    return cannot_reproduce(refused->reason);
  }
  const auto& thrown = std::get<Thrown>(fail);
  unsigned status = 400;
  const double* number = thrown.status.get_if<double>();
  if (thrown.status.is<std::nullptr_t>() ||
      (number != nullptr && (*number == 0 || std::isnan(*number)))) {
    status = 400;
  } else if (number != nullptr && std::trunc(*number) == *number && *number >= 100 &&
             *number <= 999) {
    status = static_cast<unsigned>(*number);
  } else {
    return cannot_reproduce(fmt::format("{}{}", kThrownStatus, thrown.status.to_js_string()));
  }
  JsObject body;
  body.set("error", JsValue(thrown.message));
  body.set("code", thrown.code.truthy() ? thrown.code : JsValue(kEnableFailed));
  return json(status, JsValue(served(std::move(body))));
}

std::variant<JsValue, Fail> parse_body(std::string_view body) {
  if (body.empty()) {
    return JsValue(JsObject{});
  }
  auto parsed = base::v8json::json_parse(body);
  if (auto* value = std::get_if<JsValue>(&parsed)) {
    return std::move(*value);
  }
  if (auto* syntax = std::get_if<base::v8json::SyntaxError>(&parsed)) {
    return Fail{Thrown{std::move(syntax->message), JsValue(nullptr), JsValue(nullptr)}};
  }
  return Fail{CannotReproduce{std::move(std::get<base::v8json::Unsupported>(parsed).reason)}};
}

bool enable_runtime_bearer(std::optional<std::string_view> authorization) {
  if (!authorization || authorization->size() < 7) {
    return false;
  }
  if (base::ascii_lower(authorization->substr(0, 7)) != "bearer ") {
    return false;
  }
  return !base::js::js_trim(authorization->substr(7)).empty();
}

}  // namespace local_gateway::first_run::routes
