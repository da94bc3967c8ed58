#include "base/js/value.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/js/number.hpp"
#include "base/js/string.hpp"
#include "base/js/utf8.hpp"

namespace base::js {

namespace {

// Up to this many entries, building an object entry by entry with `set` is cheapest.
constexpr std::size_t kSmallObject = 16;

constexpr std::string_view kObjectText = "[object Object]";

void append_js_string(std::string& out, const JsValue& value) {
  switch (value.kind()) {
    case JsKind::Null:
      out += "null";
      return;
    case JsKind::Bool:
      out += *value.get_if<bool>() ? "true" : "false";
      return;
    case JsKind::Number:
      append_number(out, *value.get_if<double>());
      return;
    case JsKind::String:
      out += *value.get_if<std::string>();
      return;
    case JsKind::Array: {
      bool first = true;
      for (const JsValue& element : *value.get_if<JsArray>()) {
        if (!first) {
          out += ',';
        }
        first = false;
        if (!element.is<std::nullptr_t>() && !element.is<JsUndefined>()) {
          append_js_string(out, element);
        }
      }
      return;
    }
    case JsKind::Object:
      out += kObjectText;
      return;
    case JsKind::Undefined:
      out += "undefined";
      return;
  }
}

std::string index_key(std::size_t i) {
  return std::to_string(i);
}

}  // namespace

std::optional<std::uint32_t> array_index(std::string_view key) {
  if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value >= 4294967295u) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

void JsObject::set(std::string_view key, JsValue value) {
  for (JsEntry& entry : entries) {
    if (entry.key == key) {
      entry.value = std::move(value);
      return;
    }
  }
  auto index = array_index(key);
  if (!index) {
    entries.push_back(JsEntry{std::string(key), std::move(value)});
    return;
  }
  auto at = std::find_if(entries.begin(), entries.end(), [&](const JsEntry& entry) {
    auto other = array_index(entry.key);
    return !other || *other > *index;
  });
  entries.insert(at, JsEntry{std::string(key), std::move(value)});
}

const JsValue* JsObject::get(std::string_view key) const {
  for (const JsEntry& entry : entries) {
    if (entry.key == key) {
      return &entry.value;
    }
  }
  return nullptr;
}

JsValue* JsObject::get(std::string_view key) {
  return const_cast<JsValue*>(std::as_const(*this).get(key));
}

std::optional<JsValue> JsObject::remove(std::string_view key) {
  auto at = std::find_if(entries.begin(), entries.end(),
                         [&](const JsEntry& entry) { return entry.key == key; });
  if (at == entries.end()) {
    return std::nullopt;
  }
  JsValue value = std::move(at->value);
  entries.erase(at);
  return value;
}

bool JsObject::operator==(const JsObject& other) const {
  return entries == other.entries;
}

JsObject object_from_entries(std::vector<JsEntry> entries) {
  JsObject object;
  if (entries.size() <= kSmallObject) {
    // Most objects have distinct keys and no index key: then the entries are already in order.
    bool plain = true;
    for (std::size_t i = 0; i < entries.size() && plain; ++i) {
      const std::string& key = entries[i].key;
      plain = key.empty() || key[0] < '0' || key[0] > '9' || !array_index(key);
      for (std::size_t j = 0; j < i && plain; ++j) {
        plain = entries[j].key != key;
      }
    }
    if (plain) {
      object.entries = std::move(entries);
      return object;
    }
    object.entries.reserve(entries.size());
    for (JsEntry& entry : entries) {
      object.set(entry.key, std::move(entry.value));
    }
    return object;
  }
  // Repeated keys: the first place with the last value. The map views keys in `entries`, which
  // stay in place until every slot is known.
  struct Slot {
    std::size_t first;
    std::size_t last;
    std::optional<std::uint32_t> index;
  };
  std::vector<Slot> slots;
  slots.reserve(entries.size());
  std::unordered_map<std::string_view, std::size_t> slot_of;
  slot_of.reserve(entries.size());
  bool any_index = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto [it, inserted] = slot_of.try_emplace(entries[i].key, slots.size());
    if (inserted) {
      auto index = array_index(entries[i].key);
      any_index = any_index || index.has_value();
      slots.push_back(Slot{i, i, index});
    } else {
      slots[it->second].last = i;
    }
  }
  if (any_index) {
    // Array-index keys first in ascending numeric order; the others keep their order.
    std::stable_sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) {
      if (a.index && b.index) {
        return *a.index < *b.index;
      }
      return a.index.has_value() && !b.index.has_value();
    });
  }
  object.entries.reserve(slots.size());
  for (const Slot& slot : slots) {
    object.entries.push_back(
        JsEntry{std::move(entries[slot.first].key), std::move(entries[slot.last].value)});
  }
  return object;
}

const JsValue* JsValue::prop(std::string_view key) const {
  const auto* object = get_if<JsObject>();
  const JsValue* found = object ? object->get(key) : nullptr;
  return found != nullptr && found->is<JsUndefined>() ? nullptr : found;
}

std::expected<JsObject, std::string> JsValue::spread() const {
  JsObject out;
  switch (kind()) {
    case JsKind::Object:
      // Entries already satisfy the order invariants; setting them again in order keeps it.
      out = *get_if<JsObject>();
      return out;
    case JsKind::Array: {
      const JsArray& array = *get_if<JsArray>();
      out.entries.reserve(array.size());
      for (std::size_t i = 0; i < array.size(); ++i) {
        out.entries.push_back(JsEntry{index_key(i), array[i]});
      }
      return out;
    }
    case JsKind::String: {
      const std::string& text = *get_if<std::string>();
      std::size_t i = 0;
      std::size_t index = 0;
      while (i < text.size()) {
        Utf8Char c = decode_utf8(text, i);
        if (c.code_point > 0xFFFF) {
          return std::unexpected(std::string(kNonBmpSpread));
        }
        out.entries.push_back(JsEntry{index_key(index++), JsValue(text.substr(i, c.length))});
        i += c.length;
      }
      return out;
    }
    default:
      return out;
  }
}

bool JsValue::truthy() const {
  switch (kind()) {
    case JsKind::Null:
    case JsKind::Undefined:
      return false;
    case JsKind::Bool:
      return *get_if<bool>();
    case JsKind::Number: {
      double d = *get_if<double>();
      return d == d && d != 0;
    }
    case JsKind::String:
      return !get_if<std::string>()->empty();
    default:
      return true;
  }
}

std::string JsValue::to_js_string() const {
  std::string out;
  append_js_string(out, *this);
  return out;
}

bool JsValue::eq(const JsValue& other) const {
  return v_ == other.v_;
}

bool strict_eq(const JsValue* a, const JsValue* b) {
  const JsKind ka = a == nullptr ? JsKind::Undefined : a->kind();
  const JsKind kb = b == nullptr ? JsKind::Undefined : b->kind();
  if (ka != kb) {
    return false;
  }
  switch (ka) {
    case JsKind::Undefined:
    case JsKind::Null:
      return true;
    case JsKind::Bool:
      return *a->get_if<bool>() == *b->get_if<bool>();
    case JsKind::Number:
      return *a->get_if<double>() == *b->get_if<double>();
    case JsKind::String:
      return *a->get_if<std::string>() == *b->get_if<std::string>();
    case JsKind::Array:
    case JsKind::Object:
      return false;
  }
  return false;
}

bool strict_eq(const std::optional<JsValue>& a, const std::optional<JsValue>& b) {
  return strict_eq(a ? &*a : nullptr, b ? &*b : nullptr);
}

double js_to_number(const std::optional<JsValue>& value) {
  return js_to_number(value ? &*value : nullptr);
}

double js_to_number(const JsValue* value) {
  if (value == nullptr) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  switch (value->kind()) {
    case JsKind::Undefined:
      return std::numeric_limits<double>::quiet_NaN();
    case JsKind::Null:
      return 0.0;
    case JsKind::Bool:
      return *value->get_if<bool>() ? 1.0 : 0.0;
    case JsKind::Number:
      return *value->get_if<double>();
    case JsKind::String:
      return js_string_to_number(*value->get_if<std::string>());
    case JsKind::Array:
      // String() of an array of two or more elements holds a "," and never reads as a number;
      // String() of one element is that element's text, and of none the empty text (0).
      if (value->get_if<JsArray>()->size() >= 2) {
        return std::numeric_limits<double>::quiet_NaN();
      }
      return js_string_to_number(value->to_js_string());
    case JsKind::Object:
      return std::numeric_limits<double>::quiet_NaN();
  }
  return std::numeric_limits<double>::quiet_NaN();
}

JsValue from_document(const nlohmann::json& document) {
  using Type = nlohmann::json::value_t;
  switch (document.type()) {
    case Type::null:
    case Type::discarded:
      return JsValue();
    case Type::boolean:
      return JsValue(document.get<bool>());
    case Type::number_integer:
      return JsValue(static_cast<double>(document.get<std::int64_t>()));
    case Type::number_unsigned:
      return JsValue(static_cast<double>(document.get<std::uint64_t>()));
    case Type::number_float:
      return JsValue(document.get<double>());
    case Type::string:
      return JsValue(document.get_ref<const std::string&>());
    case Type::array: {
      JsArray array;
      array.reserve(document.size());
      for (const auto& element : document) {
        array.push_back(from_document(element));
      }
      return JsValue(std::move(array));
    }
    case Type::object: {
      std::vector<JsEntry> entries;
      entries.reserve(document.size());
      for (const auto& [key, member] : document.items()) {
        entries.push_back(JsEntry{key, from_document(member)});
      }
      return JsValue(object_from_entries(std::move(entries)));
    }
    case Type::binary:
      break;
  }
  // Binary values do not come from JSON text; they have no JavaScript counterpart here.
  return JsValue();
}

}  // namespace base::js
