// Payload redaction and the diagnostic entry points: JSON found at the end of a diagnostic is
// redacted string by string, and the result is cut to a length in UTF-16 units.

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/js/utf8.hpp"
#include "diagnostic_redact/json.hpp"
#include "diagnostic_redact/redact.hpp"

namespace diagnostic_redact {
namespace {

namespace js = base::js;

// JSON inside strings is looked for only this deep.
constexpr std::size_t kMaxPayloadDepth = 12;
// At most this many JSON candidates of one text are read.
constexpr std::size_t kMaxCandidates = 32;

namespace json_candidate {
// An opening bracket or brace at the start of the text or after a line feed.
const RE2& re() {
  static const Pattern compiled = pattern("(?:^|\\n){S}*[\\[{]");
  return *compiled;
}
}  // namespace json_candidate

namespace may_escape_sentinel_re {
// The JSON escape of a high surrogate whose pair decodes into the sentinel range.
const RE2& re() {
  static const Pattern compiled = compile("\\\\u(?i-u:db8[01])");
  return *compiled;
}
}  // namespace may_escape_sentinel_re

bool is_json_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_sentinel(char32_t c) {
  return c >= json::kSentinelBase && c <= json::kSentinelLast;
}

// Whether the well-formed UTF-8 text holds a character of the sentinel range (F3 B0 80..9F xx).
bool holds_sentinel(std::string_view text) {
  for (std::size_t at = text.find('\xF3'); at != std::string_view::npos;
       at = text.find('\xF3', at + 1)) {
    if (at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0xB0 &&
        static_cast<unsigned char>(text[at + 2]) < 0xA0) {
      return true;
    }
  }
  return false;
}

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

// UTF-16 form of well-formed UTF-8; with `sentinels`, sentinel characters become their unit.
std::u16string to_utf16(std::string_view text, bool sentinels) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const js::Utf8Char c = js::decode_utf8(text, at);
    at += c.length;
    if (sentinels && is_sentinel(c.code_point)) {
      out += static_cast<char16_t>(0xD800 + (c.code_point - json::kSentinelBase));
    } else {
      append_utf16(out, c.code_point);
    }
  }
  return out;
}

std::string truncation_marker(std::size_t cut) {
  return fmt::format(fmt::runtime(kTruncationMarker), cut);
}

// The last `limit` UTF-16 units of well-formed UTF-8, a character split by the cut shown as
// U+FFFD.
std::string utf16_tail(std::string_view text, std::size_t limit) {
  std::size_t units = 0;
  std::size_t start = text.size();
  while (start > 0 && units < limit) {
    std::size_t lead = start - 1;
    while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) {
      --lead;
    }
    const std::size_t width = static_cast<unsigned char>(text[lead]) >= 0xF0 ? 2 : 1;
    if (units + width > limit) {
      // Only the low half of this pair is kept, and a lone surrogate has no UTF-8 form.
      return "\uFFFD" + std::string(text.substr(start));
    }
    units += width;
    start = lead;
  }
  return std::string(text.substr(start));
}

}  // namespace

bool may_escape_sentinel(std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()),
                           may_escape_sentinel_re::re());
}

json::Json visit(const json::Json& value, std::size_t depth, bool lone_surrogates, bool& changed) {
  if (const auto* s = std::get_if<std::string>(&value.value)) {
    std::string redacted = redact_payload(strip_terminal_controls(*s), depth + 1, lone_surrogates);
    if (redacted != *s) {
      changed = true;
    }
    return json::Json(std::move(redacted));
  }
  if (const auto* a = std::get_if<json::Array>(&value.value)) {
    json::Array items;
    items.reserve(a->size());
    for (const json::Json& item : *a) {
      items.push_back(visit(item, depth, lone_surrogates, changed));
    }
    return json::Json(std::move(items));
  }
  if (std::holds_alternative<json::Object>(value.value)) {
    json::Object members;
    for (const json::Member* m : value.entries()) {
      std::string key = redact_plain_text(strip_terminal_controls(m->key));
      if (key != m->key) {
        changed = true;
      }
      json::set_property(members, std::move(key), visit(m->value, depth, lone_surrogates, changed));
    }
    return json::Json(std::move(members));
  }
  return value;
}

std::string redact_payload(std::string_view text, std::size_t depth, bool lone_surrogates) {
  // Without a bracket or brace there is no JSON candidate to try.
  if (depth >= kMaxPayloadDepth || text.find_first_of("[{") == std::string_view::npos) {
    return redact_plain_text(text);
  }
  const RE2& candidates = json_candidate::re();
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  std::size_t at = 0;
  for (std::size_t tried = 0; tried < kMaxCandidates && at <= text.size(); ++tried) {
    if (!candidates.Match(input, at, text.size(), RE2::UNANCHORED, &match, 1)) {
      break;
    }
    const auto end = static_cast<std::size_t>(match.data() - text.data()) + match.size();
    at = end;
    const std::size_t start = end - 1;  // the bracket or brace
    json::Parser parser{text, start, lone_surrogates};
    auto value = parser.value(0);
    if (!value) {
      continue;
    }
    std::size_t rest = parser.position;
    while (rest < text.size() && is_json_whitespace(text[rest])) {
      ++rest;
    }
    if (rest != text.size()) {
      continue;
    }
    bool changed = false;
    const json::Json visited = visit(*value, depth, lone_surrogates, changed);
    std::string out = redact_plain_text(text.substr(0, start));
    if (changed) {
      visited.write(out, lone_surrogates);
    } else {
      out.append(text.substr(start));
    }
    return out;
  }
  return redact_plain_text(text);
}

std::string sanitize_diagnostic_text(std::string_view text, std::size_t limit) {
  const std::string stripped = strip_terminal_controls(text);
  if (stripped.empty()) {
    return stripped;
  }
  const bool lone_surrogates = !holds_sentinel(stripped) && !may_escape_sentinel(stripped);
  std::string redacted = redact_payload(stripped, 0, lone_surrogates);
  if (redacted.size() <= limit) {
    return redacted;
  }
  const std::size_t units = js::utf16_length(redacted);
  if (units <= limit) {
    return redacted;
  }
  return truncation_marker(units - limit) + utf16_tail(redacted, limit);
}

std::optional<std::u16string> sanitize_diagnostic_units(std::u16string_view units,
                                                        std::size_t limit) {
  // Decode, carrying each unpaired surrogate as its sentinel character.
  std::string text;
  text.reserve(units.size());
  bool unpaired = false;
  bool real_sentinel = false;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    char32_t cp = u;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((u - 0xD800u) << 10) + (units[i + 1] - 0xDC00u);
      ++i;
      real_sentinel = real_sentinel || is_sentinel(cp);
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      cp = json::kSentinelBase + (u - 0xD800u);
      unpaired = true;
    }
    js::append_utf8(text, cp);
  }
  if (!unpaired) {
    return to_utf16(sanitize_diagnostic_text(text, limit), false);
  }
  if (real_sentinel || may_escape_sentinel(text)) {
    return std::nullopt;
  }
  const std::string stripped = strip_terminal_controls(text);
  if (stripped.empty()) {
    return std::u16string();
  }
  std::u16string out = to_utf16(redact_payload(stripped, 0, true), true);
  if (out.size() <= limit) {
    return out;
  }
  const std::size_t cut = out.size() - limit;
  std::u16string result = to_utf16(truncation_marker(cut), false);
  result.append(out, cut, limit);
  return result;
}

}  // namespace diagnostic_redact
