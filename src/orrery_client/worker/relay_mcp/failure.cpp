#include "orrery_client/worker/relay_mcp/failure.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/fsio.hpp"

namespace orrery_client::worker::relay_mcp {

Failure Failure::unsupported(std::string reason) {
  Failure f;
  f.message = reason;
  f.unsupported_reason = std::move(reason);
  f.code = base::js::JsValue(kJsOnlyCode);
  return f;
}

Failure Failure::coded(std::string_view name, std::string_view code, std::string message) {
  return with_code(name, base::js::JsValue(code), std::move(message));
}

Failure Failure::with_code(std::string_view name,
                           std::optional<base::js::JsValue> code,
                           std::string message) {
  Failure f;
  f.name = std::string(name);
  f.code = std::move(code);
  f.message = std::move(message);
  return f;
}

std::string Failure::text() const {
  return message.empty() ? name : message;
}

std::string Failure::code_or(std::string_view fallback) const {
  if (code && code->truthy()) {
    return code->to_js_string();
  }
  return std::string(fallback);
}

bool Failure::has_code(std::string_view expected) const {
  const std::string* s = code ? code->get_if<std::string>() : nullptr;
  return s != nullptr && *s == expected;
}

bool Failure::blocks_instruction() const {
  if (unsupported_reason || has_code(kBlockedLocalStateCode)) {
    return true;
  }
  const std::string text = code_or("");
  if (std::find(kBlockingCodes.begin(), kBlockingCodes.end(), text) != kBlockingCodes.end()) {
    return true;
  }
  return blocks.value_or(false);
}

Failure node_fs_failure(const std::error_code& error,
                        std::string_view syscall,
                        std::initializer_list<std::string_view> paths) {
  const auto row = base::fsio::uv_error(error);
  if (!row) {
    return Failure::unsupported(
        fmt::format(fmt::runtime(kNodeWordsDifferently), syscall, error.message()));
  }
  std::string message = fmt::format("{}: {}, {}", row->code, row->message, syscall);
  bool first = true;
  for (std::string_view path : paths) {
    message += first ? " '" : " -> '";
    message += path;
    message += '\'';
    first = false;
  }
  return Failure::coded(kErrorName, row->code, std::move(message));
}

}  // namespace orrery_client::worker::relay_mcp
