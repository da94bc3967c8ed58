#include "orrery_client/worker/relay_mcp/schema.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "base/js/string.hpp"
#include "base/js/json.hpp"
#include "base/js/number.hpp"

namespace orrery_client::worker::relay_mcp::schema {
namespace {

namespace js = base::js;
using js::JsArray;
using js::JsObject;
using js::JsValue;
using orrery_protocol::hand::ArgKind;
using orrery_protocol::hand::HandToolArg;
using orrery_protocol::hand::HandToolSpec;

constexpr double kMaxSafeInteger = 9007199254740991.0;

Failure refusal(std::string message, std::string_view code = kArgsInvalidCode) {
  return Failure::coded(kSchemaErrorName, code, std::move(message));
}

// "<tool> <key> <text>": every refusal of one argument.
Failure bad(std::string_view tool, std::string_view key, std::string_view text) {
  return refusal(fmt::format("{} {} {}", tool, key, text));
}

std::expected<JsValue, Failure> coerce_integer(std::string_view tool,
                                               std::string_view key,
                                               const HandToolArg& decl,
                                               const JsValue& value) {
  double n = 0;
  if (const double* d = value.get_if<double>()) {
    n = *d;
  } else if (const std::string* s = value.get_if<std::string>();
             s != nullptr && !base::js::js_trim(*s).empty()) {
    n = base::js::js_string_to_number(*s);
  } else {
    return std::unexpected(bad(tool, key, kMustBeInteger));
  }
  if (!std::isfinite(n) || std::trunc(n) != n || std::fabs(n) > kMaxSafeInteger) {
    return std::unexpected(bad(tool, key, kMustBeInteger));
  }
  if (decl.minimum && n < *decl.minimum) {
    return std::unexpected(
        bad(tool, key, fmt::format("{}{}", kMustBeAtLeast, js::number_to_string(*decl.minimum))));
  }
  if (decl.maximum && n > *decl.maximum) {
    return std::unexpected(
        bad(tool, key, fmt::format("{}{}", kMustBeAtMost, js::number_to_string(*decl.maximum))));
  }
  return JsValue(n);
}

std::expected<JsValue, Failure> coerce_string_array(std::string_view tool,
                                                    std::string_view key,
                                                    const HandToolArg& decl,
                                                    const JsValue& value) {
  const JsArray* a = value.get_if<JsArray>();
  if (a == nullptr) {
    return std::unexpected(bad(tool, key, kMustBeStringArray));
  }
  for (const JsValue& item : *a) {
    if (!item.is<std::string>()) {
      return std::unexpected(bad(tool, key, kMustBeStringArray));
    }
  }
  if (decl.max_items && *decl.max_items != 0 && a->size() > *decl.max_items) {
    return std::unexpected(
        bad(tool, key, fmt::format(fmt::runtime(kAcceptsAtMost), *decl.max_items)));
  }
  if (a->size() < decl.min_items.value_or(1)) {
    return std::unexpected(bad(tool, key, kTooFewItems));
  }
  return value;
}

std::expected<JsValue, Failure> coerce_bytes(std::string_view tool,
                                             std::string_view key,
                                             const JsValue& value) {
  const JsArray* a = value.get_if<JsArray>();
  if (a == nullptr) {
    return std::unexpected(bad(tool, key, kMustBeByteArray));
  }
  for (const JsValue& item : *a) {
    const double* d = item.get_if<double>();
    if (d == nullptr || std::trunc(*d) != *d || *d < 0 || *d > 255) {
      return std::unexpected(bad(tool, key, kByteEntries));
    }
  }
  return value;
}

std::expected<JsValue, Failure> coerce_files(std::string_view tool,
                                             std::string_view key,
                                             const HandToolArg& decl,
                                             const JsValue& value) {
  const JsArray* a = value.get_if<JsArray>();
  if (a == nullptr) {
    return std::unexpected(bad(tool, key, kMustBeFileArray));
  }
  const bool too_many = decl.max_items && a->size() > *decl.max_items;
  if (a->empty() || too_many) {
    // Without a maximum no length is too long (JavaScript compares against undefined).
    const std::string max =
        decl.max_items ? std::to_string(*decl.max_items) : std::string("undefined");
    return std::unexpected(bad(tool, key, fmt::format(fmt::runtime(kAcceptsFiles), max)));
  }
  JsArray out;
  out.reserve(a->size());
  for (const JsValue& entry : *a) {
    // A missing path is refused rather than sent as the text "undefined".
    const JsValue* path = entry.prop("path");
    std::string path_text =
        path == nullptr || path->is<std::nullptr_t>() ? std::string() : path->to_js_string();
    const std::string_view trimmed = base::js::js_trim(path_text);
    if (trimmed.empty()) {
      return std::unexpected(bad(tool, key, kEntriesNeedPath));
    }
    const JsValue* content = entry.prop("content");
    if (content == nullptr || !content->is<std::string>()) {
      return std::unexpected(bad(tool, key, kEntriesNeedContent));
    }
    JsObject file;
    file.set("path", std::string(trimmed));
    file.set("content", *content);
    const JsValue* sha = entry.prop("expectedSha256");
    if (sha != nullptr && !sha->is<std::nullptr_t>()) {
      if (!sha->is<std::string>()) {
        return std::unexpected(refusal(std::string(kExpectedShaMustBeString)));
      }
      file.set("expectedSha256", *sha);
    }
    out.emplace_back(std::move(file));
  }
  return JsValue(std::move(out));
}

std::expected<JsValue, Failure> coerce_object(std::string_view tool,
                                              std::string_view key,
                                              const JsValue& value) {
  if (value.is<JsObject>()) {
    return value;
  }
  const std::string* s = value.get_if<std::string>();
  if (s == nullptr) {
    return std::unexpected(bad(tool, key, kMustEncodeObject));
  }
  const std::string_view text = base::js::js_trim(*s);
  if (text.empty()) {
    return JsValue(JsObject{});
  }
  auto parsed = js::parse(text);
  if (!parsed) {
    switch (parsed.error().code) {
      case js::JsonErrorCode::NestingTooDeep:
        return std::unexpected(
            Failure::unsupported(fmt::format("{} {} {}", tool, key, kNestsTooDeep)));
      case js::JsonErrorCode::LoneSurrogate:
        return std::unexpected(
            Failure::unsupported(fmt::format("{} {} {}", tool, key, kLoneSurrogate)));
      default:
        return std::unexpected(bad(tool, key, kMustBeJsonObjectText));
    }
  }
  if (parsed->is<std::nullptr_t>()) {
    return JsValue(JsObject{});
  }
  if (!parsed->is<JsObject>()) {
    return std::unexpected(bad(tool, key, kMustEncodeObject));
  }
  return std::move(*parsed);
}

std::expected<JsValue, Failure> coerce(std::string_view tool,
                                       std::string_view key,
                                       const HandToolArg& decl,
                                       const JsValue& value) {
  switch (decl.kind) {
    case ArgKind::String:
      if (!value.is<std::string>()) {
        return std::unexpected(bad(tool, key, kMustBeString));
      }
      return value;
    case ArgKind::NullableString:
      if (!value.is<std::string>() && !value.is<std::nullptr_t>()) {
        return std::unexpected(bad(tool, key, kMustBeStringOrNull));
      }
      return value;
    case ArgKind::Enum: {
      const std::string* s = value.get_if<std::string>();
      for (std::string_view allowed : decl.values) {
        if (s != nullptr && *s == allowed) {
          return value;
        }
      }
      return std::unexpected(
          bad(tool, key, fmt::format("{}{}", kMustBeOneOf, fmt::join(decl.values, ", "))));
    }
    case ArgKind::Boolean:
      if (value.is<bool>()) {
        return value;
      }
      if (const std::string* s = value.get_if<std::string>(); s != nullptr) {
        if (*s == "true" || *s == "false") {
          return JsValue(*s == "true");
        }
      }
      return std::unexpected(bad(tool, key, kMustBeBoolean));
    case ArgKind::Integer:
      return coerce_integer(tool, key, decl, value);
    case ArgKind::StringArray:
      return coerce_string_array(tool, key, decl, value);
    case ArgKind::Bytes:
      return coerce_bytes(tool, key, value);
    case ArgKind::FileArray:
      return coerce_files(tool, key, decl, value);
    case ArgKind::Object:
      return coerce_object(tool, key, value);
    case ArgKind::Steps:
      if (!value.is<JsArray>()) {
        return std::unexpected(bad(tool, key, kMustBeSteps));
      }
      return value;
  }
  return std::unexpected(bad(tool, key, kMustBeString));
}

bool absent(const JsValue* value) {
  return value == nullptr || value->is<std::nullptr_t>();
}

}  // namespace

std::expected<Normalized, Failure> normalize(const HandToolSpec& row,
                                             const JsValue& arguments,
                                             bool lenient) {
  const std::string_view tool = row.name;
  static const JsObject kEmpty;
  const JsObject* args = &kEmpty;
  if (!arguments.is<std::nullptr_t>()) {
    args = arguments.get_if<JsObject>();
    if (args == nullptr) {
      return std::unexpected(refusal(fmt::format(fmt::runtime(kArgumentsNotObject), tool)));
    }
  }
  JsObject out;
  std::vector<std::string_view> seen;
  for (const HandToolArg& decl : row.arguments) {
    std::string_view key = decl.name;
    const JsValue* value = args->get(decl.name);
    if (value != nullptr) {
      seen.push_back(decl.name);
    }
    for (std::string_view alias : decl.aliases) {
      const JsValue* alias_value = args->get(alias);
      if (alias_value == nullptr) {
        continue;
      }
      seen.push_back(alias);
      if (value == nullptr) {
        value = alias_value;
        key = alias;
      }
    }
    if (absent(value)) {
      if (decl.required) {
        return std::unexpected(refusal(fmt::format(fmt::runtime(kRequires), tool, decl.name)));
      }
      continue;
    }
    auto coerced = coerce(tool, key, decl, *value);
    if (!coerced) {
      return std::unexpected(std::move(coerced.error()));
    }
    if (decl.hidden) {
      if (decl.refuse_true && coerced->is<bool>() && *coerced->get_if<bool>()) {
        return std::unexpected(refusal(std::string(kRecursiveRefused)));
      }
      continue;
    }
    out.set(decl.name, std::move(*coerced));
  }
  std::vector<std::string> ignored;
  for (const auto& entry : args->entries) {
    if (entry.value.is<std::nullptr_t>() ||
        std::find(seen.begin(), seen.end(), entry.key) != seen.end()) {
      continue;
    }
    if (!lenient) {
      return std::unexpected(
          refusal(fmt::format(fmt::runtime(kHasNoArgument), tool, entry.key, kOperationSchema),
                  kArgsUnknownCode));
    }
    ignored.push_back(entry.key);
  }
  if (row.multi_file) {
    const JsValue* files = out.get("files");
    if (files == nullptr || !files->is<JsArray>()) {
      const JsValue* path = out.get("path");
      const std::string* path_text = path ? path->get_if<std::string>() : nullptr;
      if (path_text == nullptr || path_text->empty()) {
        return std::unexpected(refusal(std::string(kWriteFileNeedsPath)));
      }
      const JsValue* content = out.get("content");
      if (content == nullptr || !content->is<std::string>()) {
        return std::unexpected(refusal(std::string(kWriteFileNeedsContent)));
      }
    }
  }
  Normalized result{JsValue(std::move(out)), std::nullopt};
  if (!ignored.empty()) {
    result.ignored = std::move(ignored);
  }
  return result;
}

}  // namespace orrery_client::worker::relay_mcp::schema
