#include "local_gateway/satellite/brain_hand/scope.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "base/js/utf8.hpp"
#include "base/sha256.hpp"

namespace local_gateway::satellite::brain_hand::scope {
namespace {

using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;
using js::JsError;

constexpr double kMaxSafeInteger = 9007199254740991.0;

std::unexpected<JsError> scope_error(std::string message, std::string_view code) {
  return std::unexpected(JsError::error(std::move(message), std::string(code)));
}

bool has_parent_segment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") {
      return true;
    }
    start = end + 1;
  }
  return false;
}

bool is_unsafe_pattern(std::string_view p) {
  const bool drive = p.size() >= 3 &&
                     ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) &&
                     p[1] == ':' && p[2] == '/';
  return p.empty() || p == "." || drive || p.front() == '/' || p.front() == '~' ||
         p.find('\0') != std::string_view::npos || has_parent_segment(p);
}

bool is_unsupported_pattern(std::string_view p) {
  return p.find("***") != std::string_view::npos ||
         p.find_first_of("![]{}") != std::string_view::npos;
}

// One element's pattern text before the safety checks.
std::string pattern_text(const JsValue& element) {
  const std::string form = element.is<std::nullptr_t>() ? std::string() : element.to_js_string();
  std::string text(base::js::js_trim(form));
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.size() >= 2 && text.starts_with("./")) {
    text.erase(0, 2);
  }
  std::string collapsed;
  collapsed.reserve(text.size());
  for (const char c : text) {
    if (c == '/' && !collapsed.empty() && collapsed.back() == '/') {
      continue;
    }
    collapsed += c;
  }
  if (!collapsed.empty() && collapsed.back() == '/') {
    collapsed.pop_back();
  }
  return collapsed;
}

JsValue string_array(const std::vector<std::string>& texts) {
  JsArray out;
  out.reserve(texts.size());
  for (const auto& t : texts) {
    out.emplace_back(t);
  }
  return JsValue(std::move(out));
}

std::optional<JsValue> member_of(const JsObject& object, std::string_view key) {
  if (const JsValue* v = object.get(key)) {
    return *v;
  }
  return std::nullopt;
}

// A missing or null list counts as empty.
std::optional<JsValue> list_or_empty(const JsObject& object, std::string_view key) {
  auto value = member_of(object, key);
  if (!value || value->is<std::nullptr_t>()) {
    return JsValue(JsArray{});
  }
  return value;
}

std::expected<JsValue, JsError> scope_limits(const JsObject& scope) {
  const JsValue* limits = scope.get("limits");
  const JsObject* given = limits != nullptr ? limits->get_if<JsObject>() : nullptr;
  const auto limit = [given](std::string_view key) -> std::optional<JsValue> {
    return given != nullptr ? member_of(*given, key) : std::nullopt;
  };
  struct Limit {
    std::string_view key;
    std::string_view label;
    double maximum;
  };
  constexpr Limit kLimits[] = {
      {"maxReadBytes", "workspaceScope.limits.maxReadBytes", kMaxTransferBytes},
      {"maxWriteBytes", "workspaceScope.limits.maxWriteBytes", kMaxTransferBytes},
      {"maxListEntries", "workspaceScope.limits.maxListEntries", kMaxListEntries},
  };
  JsObject out;
  for (const Limit& l : kLimits) {
    auto n = bounded(limit(l.key), l.label, l.maximum, l.maximum);
    if (!n) {
      return std::unexpected(std::move(n.error()));
    }
    out.set(l.key, *n);
  }
  return JsValue(std::move(out));
}

}  // namespace

std::expected<std::vector<std::string>, JsError> normalize_patterns(
    const std::optional<JsValue>& list, std::string_view label) {
  const JsArray* items = list ? list->get_if<JsArray>() : nullptr;
  if (items == nullptr) {
    return scope_error(fmt::format("{}{}", label, kMustBeArray), kScopeInvalid);
  }
  if (items->size() > kMaxPatterns) {
    return scope_error(fmt::format("{}{}{}{}", label, kExceeds, kMaxPatterns, kPatterns),
                       kScopeInvalid);
  }
  std::vector<std::string> out;
  for (const JsValue& element : *items) {
    std::string p = pattern_text(element);
    if (is_unsafe_pattern(p)) {
      return scope_error(fmt::format("{}{}", kUnsafePath, element.to_js_string()),
                         kScopePathInvalid);
    }
    if (is_unsupported_pattern(p)) {
      return scope_error(fmt::format("{}{}", kUnsupportedPattern, element.to_js_string()),
                         kScopePatternInvalid);
    }
    if (std::find(out.begin(), out.end(), p) == out.end()) {
      out.push_back(std::move(p));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return base::js::cmp_utf16(a, b) < 0;
  });
  if (out.size() < items->size()) {
    return scope_error(fmt::format("{}{}", label, kMustBeUnique), kScopeInvalid);
  }
  return out;
}

std::expected<double, JsError> bounded(const std::optional<JsValue>& value,
                                       std::string_view label,
                                       double fallback,
                                       double maximum) {
  if (!value || value->is<std::nullptr_t>()) {
    return fallback;
  }
  const double n = base::js::js_to_number(value);
  if (!std::isfinite(n) || std::trunc(n) != n || n < 1 || n > maximum ||
      std::fabs(n) > kMaxSafeInteger) {
    return scope_error(fmt::format("{}{}{}", label, kIntegerIn, static_cast<std::int64_t>(maximum)),
                       kScopeLimitInvalid);
  }
  return n;
}

JsValue canonical(const JsValue& value) {
  if (const auto* array = value.get_if<JsArray>()) {
    JsArray out;
    out.reserve(array->size());
    for (const JsValue& v : *array) {
      out.push_back(canonical(v));
    }
    return JsValue(std::move(out));
  }
  if (const auto* object = value.get_if<JsObject>()) {
    std::vector<const base::js::JsEntry*> entries;
    for (const auto& e : object->entries) {
      entries.push_back(&e);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
      return base::js::cmp_utf16(a->key, b->key) < 0;
    });
    JsObject out;
    for (const auto* e : entries) {
      out.set(e->key, canonical(e->value));
    }
    return JsValue(std::move(out));
  }
  return value;
}

std::string workspace_scope_digest(const std::optional<JsValue>& scope) {
  JsValue copy;
  if (scope && scope->truthy()) {
    copy = *scope;
    if (auto* object = copy.get_if<JsObject>()) {
      object->remove("digest");
    }
  }
  std::string input(kScopeSchema);
  input += '\0';
  input += base::js::stringify(canonical(copy));
  return base::sha256_hex(input);
}

std::expected<std::optional<JsValue>, JsError> normalize_workspace_scope(
    const std::optional<JsValue>& scope, std::span<const std::string> capabilities) {
  if (!scope || scope->is<std::nullptr_t>()) {
    return std::optional<JsValue>();
  }
  const JsObject* input = scope->get_if<JsObject>();
  if (input == nullptr) {
    return scope_error(std::string(kScopeNotObject), kScopeInvalid);
  }
  const JsValue* schema = input->get("schema");
  if (schema == nullptr || !schema->is<std::string>() ||
      *schema->get_if<std::string>() != kScopeSchema) {
    return scope_error(fmt::format("{}{}", kScopeSchemaMustBe, kScopeSchema), kScopeSchemaInvalid);
  }
  auto read = normalize_patterns(member_of(*input, "read"), "workspaceScope.read");
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  auto write = normalize_patterns(list_or_empty(*input, "write"), "workspaceScope.write");
  if (!write) {
    return std::unexpected(std::move(write.error()));
  }
  auto deny = normalize_patterns(list_or_empty(*input, "deny"), "workspaceScope.deny");
  if (!deny) {
    return std::unexpected(std::move(deny.error()));
  }
  if (!write->empty() &&
      std::find(capabilities.begin(), capabilities.end(), "write") == capabilities.end()) {
    return scope_error(std::string(kWriteNeedsCapability), kScopeCapabilityMismatch);
  }
  if (const JsValue* expansion = input->get("expansion");
      expansion != nullptr && !expansion->is<std::nullptr_t>()) {
    const JsValue* mode = expansion->prop("mode");
    if (mode == nullptr || !mode->is<std::string>() ||
        *mode->get_if<std::string>() != kExpansionMode) {
      return scope_error(std::string(kExpansionMustBe), kScopeExpansionInvalid);
    }
  }
  auto limits = scope_limits(*input);
  if (!limits) {
    return std::unexpected(std::move(limits.error()));
  }
  JsObject out;
  out.set("schema", JsValue(kScopeSchema));
  out.set("read", string_array(*read));
  out.set("write", string_array(*write));
  out.set("deny", string_array(*deny));
  out.set("limits", std::move(*limits));
  JsObject expansion;
  expansion.set("mode", JsValue(kExpansionMode));
  out.set("expansion", JsValue(std::move(expansion)));
  JsValue result(std::move(out));
  const std::string digest = workspace_scope_digest(result);
  result.get_if<JsObject>()->set("digest", JsValue(digest));
  return std::optional<JsValue>(std::move(result));
}

std::expected<JsValue, JsError> normalize_code_provenance_policy(const JsValue& policy) {
  const JsObject* input = policy.get_if<JsObject>();
  if (input == nullptr) {
    return std::unexpected(JsError::error(std::string(kPolicyNotObject)));
  }
  if (const JsValue* schema = input->get("schema"); schema != nullptr && schema->truthy()) {
    if (!schema->is<std::string>() || *schema->get_if<std::string>() != kProvenanceSchema) {
      return std::unexpected(
          JsError::error(fmt::format("{}{}", kPolicySchemaMustBe, kProvenanceSchema)));
    }
  }
  const auto flag = [input](std::string_view key) {
    const JsValue* v = input->get(key);
    return !(v != nullptr && v->is<bool>() && !*v->get_if<bool>());
  };
  std::string telemetry = "warn";
  if (const JsValue* t = input->get("unexpectedTelemetry"); t != nullptr && t->is<std::string>()) {
    const std::string& text = *t->get_if<std::string>();
    if (text == "warn" || text == "block" || text == "ignore") {
      telemetry = text;
    }
  }
  JsObject out;
  out.set("schema", JsValue(kProvenanceSchema));
  out.set("blockHiddenControls", flag("blockHiddenControls"));
  out.set("blockUnsolicitedAttribution", flag("blockUnsolicitedAttribution"));
  out.set("blockPolicyDirectives", flag("blockPolicyDirectives"));
  out.set("unexpectedTelemetry", JsValue(std::move(telemetry)));
  out.set("preserveLegalNotices", flag("preserveLegalNotices"));
  return JsValue(std::move(out));
}

}  // namespace local_gateway::satellite::brain_hand::scope
