#include "local_gateway/tray/answers.hpp"

#include <fmt/format.h>

#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "base/utf8_lossy.hpp"
#include "base/v8json.hpp"
#include "local_gateway/answers.hpp"

namespace local_gateway::tray {
namespace {

using base::js::JsObject;
using base::js::JsValue;

}  // namespace

JsObject error_body(std::string_view message) {
  JsObject body;
  body.set("error", JsValue(message));
  body.set(kServedBy, JsValue(kLocalGateway));
  return body;
}

http_server::Response json_response(unsigned status, const JsValue& body) {
  http_server::Response response;
  response.status = status;
  response.headers.emplace_back(kContentType, kApplicationJson);
  base::js::write_value(response.body, body);
  return response;
}

http_server::Response unsupported(std::string_view reason) {
  return json_response(502, error_body(fmt::format("{}{}", kUnsupportedPrefix, reason)));
}

http_server::Response method_not_allowed(std::string_view message) {
  return json_response(405, error_body(message));
}

http_server::Response fail_response(const base::Fail& fail, unsigned default_status) {
  if (const auto* refusal = std::get_if<base::Fail::Unsupported>(&fail.kind)) {
    return unsupported(refusal->reason);
  }
  const auto& error = std::get<base::Fail::Error>(fail.kind);
  return json_response(error.status.value_or(default_status), error_body(error.message));
}

JsObject ok_body(std::vector<std::pair<std::string, JsValue>> fields) {
  JsObject body;
  body.set("ok", JsValue(true));
  for (auto& [name, value] : fields) {
    body.set(name, std::move(value));
  }
  body.set(kServedBy, JsValue(kLocalGateway));
  return body;
}

JsObject with_served_by(JsObject object) {
  object.set(kServedBy, JsValue(kLocalGateway));
  return object;
}

JsObject with_freshness(JsObject object,
                        std::uint64_t read_epoch,
                        const std::atomic<std::uint64_t>& epoch) {
  const bool current = epoch.load(std::memory_order_acquire) == read_epoch;
  JsObject block;
  block.set("status", JsValue(current ? kCurrent : kSuperseded));
  block.set("reason", current ? JsValue(nullptr) : JsValue(kLocalWriteAfterRead));
  block.set("source", JsValue(kFreshnessSource));
  block.set("epoch", JsValue(static_cast<double>(read_epoch)));
  object.set(kLocalValues, JsValue(std::move(block)));
  return object;
}

std::expected<JsValue, base::Fail> member_or_self(const JsValue& value, std::string_view key) {
  if (value.is<std::nullptr_t>()) {
    return std::unexpected(
        base::Fail::error(fmt::format("Cannot read properties of null (reading '{}')", key)));
  }
  if (const JsValue* member = value.prop(key); member != nullptr && member->truthy()) {
    return *member;
  }
  return value;
}

std::expected<JsValue, base::Fail> json_body(std::string_view body) {
  if (body.size() > kJsonBodyLimit) {
    return std::unexpected(base::Fail::unsupported(std::string(kBodyTooLargeReason)));
  }
  return json_body_unlimited(body);
}

std::expected<JsValue, base::Fail> json_body_unlimited(std::string_view body) {
  const std::string text = base::utf8_lossy::decode(body);
  const std::string_view trimmed = base::js::js_trim(text);
  if (trimmed.empty()) {
    return JsValue(JsObject{});
  }
  auto parsed = base::v8json::json_parse(trimmed);
  if (auto* value = std::get_if<JsValue>(&parsed)) {
    return std::move(*value);
  }
  if (auto* syntax = std::get_if<base::v8json::SyntaxError>(&parsed)) {
    return std::unexpected(base::Fail::error(std::move(syntax->message)));
  }
  return std::unexpected(
      base::Fail::unsupported(std::move(std::get<base::v8json::Unsupported>(parsed).reason)));
}

}  // namespace local_gateway::tray
