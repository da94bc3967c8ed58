#include "orrery_protocol/receipt/ordered_json.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/canonical.hpp"
#include "base/js/json.hpp"
#include "base/js/number.hpp"
#include "base/js/uri.hpp"
#include "base/js/utf8.hpp"
#include "orrery_protocol/receipt/js.hpp"

namespace orrery_protocol::receipt::ordered_json {
namespace {

namespace mirror = base::js;
using mirror::JsArray;
using mirror::JsValue;
using mirror::JsEntry;
using mirror::JsObject;

enum class Mode { Plain, JavaScript };

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The reader: one pass over the bytes with a current position.
class Parser {
public:
  Parser(std::string_view text, Mode mode) : text_(text), mode_(mode) {}

  std::expected<base::js::JsValue, JsonSyntaxError> document() {
    skip_space();
    auto v = value(0);
    if (!v) {
      return v;
    }
    skip_space();
    if (pos_ < text_.size()) {
      return error(kTrailingContent, pos_);
    }
    return v;
  }

  // Offset of the first reserved character the document itself holds.
  [[nodiscard]] std::optional<std::size_t> reserved_at() const { return reserved_at_; }

private:
  using Result = std::expected<base::js::JsValue, JsonSyntaxError>;

  static std::unexpected<JsonSyntaxError> error(std::string_view message, std::size_t offset) {
    return std::unexpected(JsonSyntaxError{std::string(message), offset});
  }

  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  void note_reserved(std::size_t offset) {
    if (!reserved_at_) {
      reserved_at_ = offset;
    }
  }

  Result value(std::size_t depth) {
    if (depth > kMaxDepth) {
      return error(kNestingTooDeep, pos_);
    }
    if (pos_ >= text_.size()) {
      return error(kUnexpectedEnd, pos_);
    }
    const char c = text_[pos_];
    if (c == '"') {
      auto s = string();
      if (!s) {
        return std::unexpected(std::move(s.error()));
      }
      return base::js::JsValue(std::move(*s));
    }
    if (c == '-' || is_digit(c)) {
      return number();
    }
    if (c == '[') {
      return array(depth);
    }
    if (c == '{') {
      return object(depth);
    }
    if (c == 't') {
      return literal("true", base::js::JsValue(true));
    }
    if (c == 'f') {
      return literal("false", base::js::JsValue(false));
    }
    if (c == 'n') {
      return literal("null", base::js::JsValue(nullptr));
    }
    return error(kUnexpectedToken, pos_);
  }

  Result literal(std::string_view word, base::js::JsValue v) {
    if (text_.substr(pos_, word.size()) != word) {
      return error(kUnexpectedToken, pos_);
    }
    pos_ += word.size();
    return v;
  }

  // Advances over digits; false when there was none.
  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      ++pos_;
    }
    return pos_ > start;
  }

  Result number() {
    const std::size_t start = pos_;
    if (text_[pos_] == '-') {
      ++pos_;
    }
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return error(kBadNumber, pos_);
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!digits()) {
        return error(kBadNumber, pos_);
      }
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
        ++pos_;
      }
      if (!digits()) {
        return error(kBadNumber, pos_);
      }
    }
    return base::js::JsValue(mirror::decimal_to_double(text_.substr(start, pos_ - start)));
  }

  // Four hexadecimal digits at `at`, or nothing.
  [[nodiscard]] std::optional<unsigned> hex4(std::size_t at) const {
    if (at + 4 > text_.size()) {
      return std::nullopt;
    }
    unsigned unit = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int h = mirror::hex_digit_value(text_[at + k]);
      if (h < 0) {
        return std::nullopt;
      }
      unit = unit * 16 + static_cast<unsigned>(h);
    }
    return unit;
  }

  // A \u escape whose backslash is at pos_; appends the character(s) it stands for.
  std::expected<void, JsonSyntaxError> unicode_escape(std::string& out) {
    const std::size_t start = pos_;
    const auto unit = hex4(start + 2);
    if (!unit) {
      return error(kBadUnicodeEscape, start + 2);
    }
    pos_ = start + 6;
    if (*unit >= 0xD800 && *unit <= 0xDBFF && pos_ + 1 < text_.size() && text_[pos_] == '\\' &&
        text_[pos_ + 1] == 'u') {
      const auto low = hex4(pos_ + 2);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        const char32_t cp = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
        if (cp >= mirror::kReservedFirst) {
          note_reserved(start);
        }
        mirror::append_utf8(out, cp);
        pos_ += 6;
        return {};
      }
    }
    if (*unit >= 0xD800 && *unit <= 0xDFFF) {
      if (mode_ == Mode::Plain) {
        return error(kLoneSurrogateEscape, start + 6);
      }
      mirror::append_utf8(out, mirror::kReservedFirst + (*unit - 0xD800));
      return {};
    }
    mirror::append_utf8(out, *unit);
    return {};
  }

  std::expected<std::string, JsonSyntaxError> string() {
    ++pos_;  // opening quotation mark
    std::string out;
    while (true) {
      const std::size_t run = pos_;
      while (pos_ < text_.size()) {
        const auto b = static_cast<unsigned char>(text_[pos_]);
        if (b < 0x20 || b == '"' || b == '\\') {
          break;
        }
        // A reserved character is the well-formed F4 8F A0..BF 80..BF; other bytes after F4 8F
        // are not one, and the writer copies them unchanged.
        if (b == 0xF4) {
          const auto ch = mirror::decode_utf8(text_, pos_);
          if (ch.valid && ch.code_point >= mirror::kReservedFirst) {
            note_reserved(pos_);
          }
        }
        ++pos_;
      }
      out.append(text_.substr(run, pos_ - run));
      if (pos_ >= text_.size()) {
        return error(kUnterminatedString, pos_);
      }
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c != '\\') {
        return error(kControlCharacter, pos_);
      }
      if (pos_ + 1 >= text_.size()) {
        return error(kUnterminatedString, text_.size());
      }
      const char e = text_[pos_ + 1];
      if (e == 'u') {
        auto r = unicode_escape(out);
        if (!r) {
          return std::unexpected(std::move(r.error()));
        }
        continue;
      }
      char plain = 0;
      switch (e) {
        case '"':
          plain = '"';
          break;
        case '\\':
          plain = '\\';
          break;
        case '/':
          plain = '/';
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        default:
          return error(kBadEscape, pos_ + 2);
      }
      out += plain;
      pos_ += 2;
    }
  }

  Result array(std::size_t depth) {
    ++pos_;
    JsArray items;
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return base::js::JsValue(std::move(items));
    }
    while (true) {
      auto item = value(depth + 1);
      if (!item) {
        return item;
      }
      items.push_back(std::move(*item));
      skip_space();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        skip_space();
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return base::js::JsValue(std::move(items));
      }
      return error(kExpectedCommaOrBracket, pos_);
    }
  }

  Result object(std::size_t depth) {
    ++pos_;
    std::vector<JsEntry> entries;
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return base::js::JsValue(JsObject());
    }
    while (true) {
      if (pos_ >= text_.size() || text_[pos_] != '"') {
        return error(kExpectedPropertyName, pos_);
      }
      auto key = string();
      if (!key) {
        return std::unexpected(std::move(key.error()));
      }
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != ':') {
        return error(kExpectedColon, pos_);
      }
      ++pos_;
      skip_space();
      auto member = value(depth + 1);
      if (!member) {
        return member;
      }
      entries.push_back(JsEntry{std::move(*key), std::move(*member)});
      skip_space();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        skip_space();
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return base::js::JsValue(mirror::object_from_entries(std::move(entries)));
      }
      return error(kExpectedCommaOrBrace, pos_);
    }
  }

  std::string_view text_;
  Mode mode_;
  std::size_t pos_ = 0;
  std::optional<std::size_t> reserved_at_;
};

// Reads a document and refuses one that itself holds a reserved character. In the value a
// reserved character stands for a lone surrogate, which the writer escapes as one: the plain
// reader, which refuses lone surrogate escapes, could not read its own output back.
std::expected<JsValue, JsonSyntaxError> read_refusing_reserved(std::string_view text, Mode mode) {
  Parser parser(text, mode);
  auto v = parser.document();
  if (!v) {
    return v;
  }
  if (const auto at = parser.reserved_at()) {
    return std::unexpected(JsonSyntaxError{std::string(kReservedCharacter), *at});
  }
  return v;
}

nlohmann::json number_to_value(double d) {
  if (!std::isfinite(d)) {
    return nullptr;
  }
  if (std::trunc(d) == d) {
    if (d == 0.0) {
      return std::uint64_t{0};
    }
    if (d > 0 && d < 18446744073709551616.0) {
      return static_cast<std::uint64_t>(d);
    }
    if (d < 0 && d >= -9223372036854775808.0) {
      return static_cast<std::int64_t>(d);
    }
  }
  return d;
}

}  // namespace

std::string JsonSyntaxError::display() const {
  return fmt::format("{} at byte {}", message, offset);
}

std::expected<base::js::JsValue, JsonSyntaxError> OrderedJson::parse(std::string_view text) {
  return read_refusing_reserved(text, Mode::Plain);
}

std::expected<base::js::JsValue, JsonSyntaxError> OrderedJson::parse_js(std::string_view text) {
  return read_refusing_reserved(text, Mode::JavaScript);
}

bool OrderedJson::holds_reserved_character(std::string_view text) {
  Parser parser(text, Mode::JavaScript);
  return parser.document().has_value() && parser.reserved_at().has_value();
}

const base::js::JsValue* OrderedJson::get(const base::js::JsValue& value, std::string_view key) {
  return value.prop(key);
}

std::vector<std::pair<std::string_view, const base::js::JsValue*>> OrderedJson::entries(
    const base::js::JsValue& value) {
  std::vector<std::pair<std::string_view, const base::js::JsValue*>> out;
  if (const auto* object = value.get_if<JsObject>()) {
    out.reserve(object->entries.size());
    for (const auto& entry : object->entries) {
      out.emplace_back(entry.key, &entry.value);
    }
  }
  return out;
}

nlohmann::json OrderedJson::to_value(const base::js::JsValue& value) {
  switch (value.kind()) {
    case mirror::JsKind::Null:
    case mirror::JsKind::Undefined:
      return nullptr;
    case mirror::JsKind::Bool:
      return *value.get_if<bool>();
    case mirror::JsKind::Number:
      return number_to_value(*value.get_if<double>());
    case mirror::JsKind::String:
      return *value.get_if<std::string>();
    case mirror::JsKind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : *value.get_if<JsArray>()) {
        out.push_back(to_value(item));
      }
      return out;
    }
    case mirror::JsKind::Object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& entry : value.get_if<JsObject>()->entries) {
        out[entry.key] = to_value(entry.value);
      }
      return out;
    }
  }
  return nullptr;
}

std::string OrderedJson::js_string(const base::js::JsValue& value) {
  return value.to_js_string();
}

void OrderedJson::write_json(const base::js::JsValue& value, std::string& out, bool sort_keys) {
  // Sorted keys are the channel form, which equals JSON.stringify with keys in UTF-16 order for
  // every value this reader produces (it never holds undefined).
  if (sort_keys) {
    mirror::write_channel(out, value);
  } else {
    mirror::write_value(out, value);
  }
}

}  // namespace orrery_protocol::receipt::ordered_json
