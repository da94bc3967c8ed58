#include "orrery_protocol/receipt/js.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/js/string.hpp"
#include "base/js/json.hpp"
#include "base/js/number.hpp"
#include "base/js/utf8.hpp"
#include "base/js/value.hpp"

namespace orrery_protocol::receipt::js {
namespace {

namespace mirror = base::js;
using nlohmann::json;

constexpr std::string_view kHex = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  out += kHex[(unit >> 12) & 0xF];
  out += kHex[(unit >> 8) & 0xF];
  out += kHex[(unit >> 4) & 0xF];
  out += kHex[unit & 0xF];
}

bool falsy_number(const json& v) {
  if (v.is_number_float()) {
    const double d = v.get<double>();
    return d == 0.0 || std::isnan(d);
  }
  return v.is_number_unsigned() ? v.get<std::uint64_t>() == 0 : v.get<std::int64_t>() == 0;
}

// UTF-16 units of one character (reserved characters give their lone surrogate).
template <typename F>
void units_of(char32_t cp, F&& emit) {
  if (cp >= kReservedFirst) {
    emit(static_cast<char16_t>(0xD800 + (cp - kReservedFirst)));
  } else if (cp >= 0x10000) {
    const char32_t v = cp - 0x10000;
    emit(static_cast<char16_t>(0xD800 + (v >> 10)));
    emit(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
  } else {
    emit(static_cast<char16_t>(cp));
  }
}

}  // namespace

std::string js_number_to_string(double x) {
  return mirror::number_to_string(x);
}

void escape_reserved_characters(std::string& out, std::size_t from) {
  // A reserved character is F4 8F followed by A0..BF and one continuation byte.
  std::size_t at = out.find('\xF4', from);
  if (at == std::string::npos) {
    return;
  }
  std::string tail;
  tail.reserve(out.size() - at + 8);
  std::size_t copied = at;
  while (at != std::string::npos) {
    const auto ch = mirror::decode_utf8(out, at);
    if (ch.valid && ch.code_point >= kReservedFirst) {
      tail.append(out, copied, at - copied);
      append_u_escape(tail, 0xD800 + (ch.code_point - kReservedFirst));
      copied = at + ch.length;
    }
    at = out.find('\xF4', at + ch.length);
  }
  tail.append(out, copied, std::string::npos);
  const std::size_t first = out.find('\xF4', from);
  out.replace(first, std::string::npos, tail);
}

void append_json_quote(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  mirror::write_string(out, text);
  escape_reserved_characters(out, start);
}

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_quote(out, text);
  return out;
}

std::string js_string(const nlohmann::json* value) {
  if (value == nullptr) {
    return "undefined";
  }
  if (value->is_string()) {
    return value->get<std::string>();
  }
  return mirror::from_document(*value).to_js_string();
}

std::string_view js_trim(std::string_view text) {
  return base::js::js_trim(text);
}

bool truthy(const nlohmann::json* value) {
  if (value == nullptr || value->is_null()) {
    return false;
  }
  if (value->is_boolean()) {
    return value->get<bool>();
  }
  if (value->is_number()) {
    return !falsy_number(*value);
  }
  if (value->is_string()) {
    return !value->get_ref<const std::string&>().empty();
  }
  return true;
}

std::optional<std::string> trimmed_str(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  const auto trimmed = js_trim(value->get_ref<const std::string&>());
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

std::string trimmed_string_or_empty(const nlohmann::json* value) {
  if (!truthy(value)) {
    return std::string();
  }
  return std::string(js_trim(js_string(value)));
}

const nlohmann::json* js_or(const nlohmann::json* a, const nlohmann::json* b) {
  return truthy(a) ? a : b;
}

const nlohmann::json* get(const nlohmann::json* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) {
    return nullptr;
  }
  const auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

const nlohmann::json* packet_scope(const nlohmann::json* packet) {
  if (packet == nullptr) {
    return nullptr;
  }
  if (!packet->is_object()) {
    return truthy(packet) ? packet : nullptr;
  }
  if (const auto* options = get(packet, "executionOptions"); truthy(options)) {
    return options;
  }
  if (const auto* scope = get(packet, "scope"); truthy(scope)) {
    return scope;
  }
  return packet;
}

std::u16string js_units(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto ch = mirror::decode_utf8(text, i);
    units_of(ch.code_point, [&](char16_t u) { out += u; });
    i += ch.length;
  }
  return out;
}

std::optional<std::string> js_text(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                          (static_cast<char32_t>(units[i + 1]) - 0xDC00);
      if (cp >= kReservedFirst) {
        return std::nullopt;
      }
      mirror::append_utf8(out, cp);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      mirror::append_utf8(out, kReservedFirst + (u - 0xD800));
    } else {
      mirror::append_utf8(out, u);
    }
  }
  return out;
}

std::strong_ordering cmp_utf16(std::string_view a, std::string_view b) {
  // Equal leading bytes are equal leading characters; compare from the character where they
  // first differ, unit by unit, without building the unit sequences. Decoding never takes a
  // byte that is not a continuation byte into an earlier character, so a position where
  // neither text holds one starts a character in both (looking at both keeps the order
  // antisymmetric on ill-formed text, where a continuation byte may sit in only one of them).
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) {
    ++i;
  }
  const auto continues_at = [](std::string_view s, std::size_t at) {
    return at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
  };
  while (i > 0 && (continues_at(a, i) || continues_at(b, i))) {
    --i;
  }
  std::size_t ia = i;
  std::size_t ib = i;
  std::u16string ua;
  std::u16string ub;
  while (true) {
    if (ua.empty() && ia < a.size()) {
      const auto ch = mirror::decode_utf8(a, ia);
      units_of(ch.code_point, [&](char16_t u) { ua += u; });
      ia += ch.length;
    }
    if (ub.empty() && ib < b.size()) {
      const auto ch = mirror::decode_utf8(b, ib);
      units_of(ch.code_point, [&](char16_t u) { ub += u; });
      ib += ch.length;
    }
    if (ua.empty() || ub.empty()) {
      return ua.empty() == ub.empty() ? std::strong_ordering::equal
             : ua.empty()             ? std::strong_ordering::less
                                      : std::strong_ordering::greater;
    }
    if (ua.front() != ub.front()) {
      return ua.front() <=> ub.front();
    }
    ua.erase(0, 1);
    ub.erase(0, 1);
  }
}

std::string js_prefix(std::string_view text, std::size_t n) {
  std::u16string units = js_units(text);
  if (units.size() > n) {
    units.resize(n);
  }
  if (auto out = js_text(units)) {
    return std::move(*out);
  }
  // Only texts holding reserved characters of their own reach this: cut by whole characters.
  return std::string(utf16_prefix(text, n));
}

std::string_view utf16_prefix(std::string_view text, std::size_t limit) {
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto ch = mirror::decode_utf8(text, i);
    const std::size_t units = ch.code_point >= 0x10000 ? 2 : 1;
    if (used + units > limit) {
      break;
    }
    used += units;
    i += ch.length;
  }
  return text.substr(0, i);
}

bool reserved_for_lone_surrogate(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto ch = mirror::decode_utf8(text, i);
    if (ch.valid && ch.code_point >= kReservedFirst) {
      return true;
    }
    i += ch.length;
  }
  return false;
}

}  // namespace orrery_protocol::receipt::js
