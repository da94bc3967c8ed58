// The JSON writers declared in json.hpp: compact and indented text of a JsValue.
#include <array>
#include <string>
#include <string_view>

#include "base/js/json.hpp"
#include "base/js/number.hpp"
#include "base/js/utf8.hpp"

namespace base::js {

namespace {

// Bytes that `write_string` must escape.
constexpr std::array<bool, 256> kNeedsEscape = [] {
  std::array<bool, 256> table{};
  for (int b = 0; b < 0x20; ++b) {
    table[static_cast<std::size_t>(b)] = true;
  }
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

void append_indent(std::string& out, std::string_view indent, std::size_t times) {
  for (std::size_t i = 0; i < times; ++i) {
    out += indent;
  }
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  out += '"';
  write_string_content(out, text);
  out += '"';
}

void write_string_content(std::string& out, std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!kNeedsEscape[s[i]]) {
      continue;
    }
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (s[i]) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        char escape[6] = {'\\', 'u', '0', '0', kHex[s[i] >> 4], kHex[s[i] & 0xF]};
        out.append(escape, sizeof escape);
        break;
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
}

void quote(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  write_string(out, text);
  escape_reserved_characters(out, start);
}

void write_value(std::string& out, const JsValue& value) {
  switch (value.kind()) {
    case JsKind::Null:
    case JsKind::Undefined:  // JSON.stringify gives no text; the nearest JSON is null
      out += "null";
      return;
    case JsKind::Bool:
      out += *value.get_if<bool>() ? "true" : "false";
      return;
    case JsKind::Number: {
      double d = *value.get_if<double>();
      if (d - d != 0) {  // NaN or an infinity
        out += "null";
      } else {
        append_number(out, d);
      }
      return;
    }
    case JsKind::String:
      quote(out, *value.get_if<std::string>());
      return;
    case JsKind::Array: {
      out += '[';
      bool first = true;
      for (const JsValue& element : *value.get_if<JsArray>()) {
        if (!first) {
          out += ',';
        }
        first = false;
        write_value(out, element);
      }
      out += ']';
      return;
    }
    case JsKind::Object: {
      out += '{';
      bool first = true;
      for (const JsEntry& entry : value.get_if<JsObject>()->entries) {
        if (entry.value.is<JsUndefined>()) {
          continue;
        }
        if (!first) {
          out += ',';
        }
        first = false;
        quote(out, entry.key);
        out += ':';
        write_value(out, entry.value);
      }
      out += '}';
      return;
    }
  }
}

void write_pretty(std::string& out,
                  const JsValue& value,
                  std::string_view indent,
                  std::size_t depth) {
  if (const auto* array = value.get_if<JsArray>(); array && !array->empty()) {
    out += '[';
    bool first = true;
    for (const JsValue& element : *array) {
      if (!first) {
        out += ',';
      }
      first = false;
      out += '\n';
      append_indent(out, indent, depth + 1);
      write_pretty(out, element, indent, depth + 1);
    }
    out += '\n';
    append_indent(out, indent, depth);
    out += ']';
    return;
  }
  if (const auto* object = value.get_if<JsObject>(); object && !object->empty()) {
    out += '{';
    bool first = true;
    for (const JsEntry& entry : object->entries) {
      if (entry.value.is<JsUndefined>()) {
        continue;
      }
      if (!first) {
        out += ',';
      }
      first = false;
      out += '\n';
      append_indent(out, indent, depth + 1);
      quote(out, entry.key);
      out += ": ";
      write_pretty(out, entry.value, indent, depth + 1);
    }
    if (first) {  // every entry held undefined
      out += '}';
      return;
    }
    out += '\n';
    append_indent(out, indent, depth);
    out += '}';
    return;
  }
  write_value(out, value);
}

std::string stringify(const JsValue& value) {
  std::string out;
  write_value(out, value);
  return out;
}

std::string stringify_pretty(const JsValue& value, std::size_t indent) {
  std::string out;
  write_pretty(out, value, std::string(indent, ' '), 0);
  return out;
}

}  // namespace base::js
