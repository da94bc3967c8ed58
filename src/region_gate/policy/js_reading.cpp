#include "region_gate/policy/js_reading.hpp"

#include <array>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/js/string.hpp"

namespace region_gate::policy {

namespace {

using json = nlohmann::json;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The member paths whose texts make up the error's text, in this order.
constexpr std::array<std::array<std::string_view, 2>, 7> kTextPaths = {{
    {"code", ""},
    {"type", ""},
    {"error", "code"},
    {"error", "type"},
    {"message", ""},
    {"body", ""},
    {"error", "message"},
}};

constexpr std::string_view kUnsupportedCountry = "unsupported_country";
constexpr std::array<std::string_view, 3> kPlaceWords = {"country", "region", "location"};
constexpr std::array<std::string_view, 3> kAreaWords = {"country", "region", "territory"};
constexpr std::array<std::u16string_view, 2> kNotOffered = {u"not supported", u"not available"};
// Most UTF-16 units between an area word and "not supported"/"not available".
constexpr std::size_t kMaxGap = 40;

void append_value_string(std::string& out, const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      out += value.get_ref<const std::string&>();
      return;
    case json::value_t::array: {
      bool first = true;
      for (const json& element : value) {
        if (!first) {
          out += ',';
        }
        first = false;
        append_value_string(out, element);
      }
      return;
    }
    case json::value_t::object:
    case json::value_t::binary:
      out += "[object Object]";
      return;
    case json::value_t::discarded:
      out += "null";
      return;
    default:  // null, booleans and numbers write as their JSON text
      out += value.dump();
      return;
  }
}

// JavaScript truthiness of a JSON value (JSON holds no NaN).
bool truthy(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return false;
    case json::value_t::boolean:
      return value.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return value.get<double>() != 0;
    case json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    default:
      return true;
  }
}

// The member `key` of an object; nothing for a missing member or a value that is not one.
const json* member(const json* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) {
    return nullptr;
  }
  auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

// A status value read as a number the JavaScript way.
double status_number(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return 0;
    case json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return value.get<double>();
    case json::value_t::string:
      return js_number(value.get_ref<const std::string&>());
    case json::value_t::array:
      if (value.empty()) {
        return 0;
      }
      return value.size() == 1 ? status_number(value.front()) : kNaN;
    default:
      return kNaN;
  }
}

// The first present, non-null status of the error.
double error_status(const json& error) {
  for (const json* candidate : {member(&error, "status"), member(&error, "statusCode"),
                                member(member(&error, "response"), "status")}) {
    if (candidate != nullptr && !candidate->is_null()) {
      return status_number(*candidate);
    }
  }
  return kNaN;
}

// The error's texts joined with one space, lower-cased.
std::string error_text(const json& error) {
  std::string text;
  bool first = true;
  for (const auto& path : kTextPaths) {
    const json* value = member(&error, path[0]);
    if (!path[1].empty()) {
      value = member(value, path[1]);
    }
    if (value == nullptr || !truthy(*value)) {
      continue;
    }
    if (!first) {
      text += ' ';
    }
    first = false;
    append_value_string(text, *value);
  }
  return js_lower(text);
}

bool names_place_phrase(std::string_view text) {
  for (std::string_view place : kPlaceWords) {
    for (std::string_view offered : {"available", "supported"}) {
      std::string phrase = "not ";
      phrase.append(offered).append(" in your ").append(place);
      if (text.find(phrase) != std::string_view::npos) {
        return true;
      }
    }
    std::string request = "request not allowed from your ";
    request.append(place);
    if (text.find(request) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// An area word followed, within kMaxGap UTF-16 units free of ".", by "not supported" or
// "not available".
bool names_area_not_offered(std::string_view text) {
  const icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::u16string_view all(reinterpret_cast<const char16_t*>(wide.getBuffer()),
                          static_cast<std::size_t>(wide.length()));
  for (std::string_view area : kAreaWords) {
    const std::u16string word(area.begin(), area.end());
    for (std::size_t at = all.find(word); at != std::u16string_view::npos;
         at = all.find(word, at + 1)) {
      const std::size_t start = at + word.size();
      for (std::size_t gap = 0; gap <= kMaxGap && start + gap <= all.size(); ++gap) {
        if (gap > 0 && all[start + gap - 1] == u'.') {
          break;
        }
        for (std::u16string_view tail : kNotOffered) {
          if (all.substr(start + gap).starts_with(tail)) {
            return true;
          }
        }
      }
    }
  }
  return false;
}

}  // namespace

std::string js_value_string(const json& value) {
  std::string out;
  append_value_string(out, value);
  return out;
}

double js_number(std::string_view text) {
  return base::js::js_string_to_number(
      text, base::js::NumberReading{
                .plus_after_prefix = true, .prefixed_fits_64_bits = true, .trim_next_line = true});
}

std::string js_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string js_upper(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool is_provider_region_refusal(const json& error) {
  if (!truthy(error)) {
    return false;
  }
  const double status = error_status(error);
  const std::string text = error_text(error);
  if (text.find(kUnsupportedCountry) != std::string::npos) {
    return true;
  }
  if (!std::isnan(status) && status != 0 && status != 403) {
    return false;
  }
  return names_place_phrase(text) || names_area_not_offered(text);
}

std::uint64_t brain_region_ttl_ms(std::optional<std::string_view> setting) {
  const double value = setting ? js_number(*setting) : kNaN;
  if (!std::isfinite(value) || !(value > 0)) {
    return kDefaultRegionTtlMs;
  }
  const double whole = std::floor(value);
  if (whole < static_cast<double>(kMinRegionTtlMs)) {
    return kMinRegionTtlMs;
  }
  if (whole > static_cast<double>(kMaxRegionTtlMs)) {
    return kMaxRegionTtlMs;
  }
  return static_cast<std::uint64_t>(whole);
}

}  // namespace region_gate::policy
