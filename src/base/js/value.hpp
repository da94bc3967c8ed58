#pragma once
// The JavaScript-compatible value model: JSON-like values whose object property order,
// truthiness and object spread behave as the upstream JavaScript service's values do.

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace base::js {

class JsValue;
struct JsEntry;

// An owned ordered sequence of values.
using JsArray = std::vector<JsValue>;

// Text of the refusal of `JsValue::spread` for a text holding a character above U+FFFF.
inline constexpr std::string_view kNonBmpSpread = "cannot spread a non-BMP string exactly";

// Integer types a `JsValue` number can be built from: not bool, and not the character types,
// which are more likely a mistake than a number.
template <class T>
concept JsInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                    !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                    !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

// JavaScript's undefined as a value: what an array element or a property may hold when code
// (never JSON parsing) puts it there. An absent optional or null pointer also reads as
// undefined where an operation says so.
struct JsUndefined {
  bool operator==(const JsUndefined&) const = default;
};
inline constexpr JsUndefined kUndefined{};

// Which alternative a `JsValue` holds; the order equals the variant's alternative index.
enum class JsKind : std::uint8_t { Null, Bool, Number, String, Array, Object, Undefined };

// An object in JavaScript property order: keys that are array indices come first in ascending
// numeric order, then every other key in the order in which it was first set. Keys are unique
// under byte comparison. Lookups are linear scans (objects are small request documents).
// Plain data: one owner writes, any number of threads may read.
class JsObject {
public:
  // Stores `value` under `key`: an existing key keeps its place and takes the new value; a new
  // array-index key goes before the first entry with a greater index or a non-index key; any
  // other new key goes to the end.
  void set(std::string_view key, JsValue value);

  // The value stored under `key` (exact bytes), or null when absent. Valid until the object
  // changes.
  [[nodiscard]] const JsValue* get(std::string_view key) const;
  [[nodiscard]] JsValue* get(std::string_view key);

  // Takes the entry under `key` out of the object and gives its value; the other entries keep
  // their order. Absent key: empty, object unchanged.
  std::optional<JsValue> remove(std::string_view key);

  // Number of entries.
  [[nodiscard]] std::size_t size() const { return entries.size(); }
  // True when the object has no entry.
  [[nodiscard]] bool empty() const { return entries.empty(); }

  // Structural equality: the same keys with equal values at every position.
  bool operator==(const JsObject& other) const;

  // The entries in property order. Code that edits this directly must keep the invariants
  // above; `set` and `remove` keep them.
  std::vector<JsEntry> entries;
};

// One JavaScript value: null, boolean, 64-bit float, UTF-8 text (lone surrogates carried as the
// reserved characters of utf8.hpp), array, object or undefined. An absent property is an empty
// optional or a null pointer at the interface, distinct from a property holding undefined.
// Values own their children; copying is deep. Plain data without interior mutability.
class JsValue {
public:
  // Alternatives in `JsKind` order.
  using Variant =
      std::variant<std::nullptr_t, bool, double, std::string, JsArray, JsObject, JsUndefined>;

  // Constructors are implicit on purpose: values are built like literals (`obj.set("a", 1)`).
  // Null.
  JsValue() noexcept = default;
  JsValue(std::nullptr_t) noexcept {}
  // Bool.
  JsValue(bool b) noexcept : v_(b) {}
  // Number.
  JsValue(double d) noexcept : v_(d) {}
  // Number from an integer, converted to the nearest float.
  template <JsInteger T>
  JsValue(T n) noexcept : v_(static_cast<double>(n)) {}
  // String; the text should be UTF-8.
  JsValue(std::string s) noexcept : v_(std::move(s)) {}
  JsValue(std::string_view s) : v_(std::string(s)) {}
  JsValue(const char* s) : v_(std::string(s)) {}
  // Array and Object.
  JsValue(JsArray a) noexcept : v_(std::move(a)) {}
  JsValue(JsObject o) noexcept : v_(std::move(o)) {}
  // Undefined.
  JsValue(JsUndefined u) noexcept : v_(u) {}

  // The alternative held.
  [[nodiscard]] JsKind kind() const { return static_cast<JsKind>(v_.index()); }
  // True when the value holds alternative `T` (std::nullptr_t, bool, double, std::string,
  // JsArray, JsObject or JsUndefined).
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(v_);
  }
  // The held `T`, or null when the value holds another alternative.
  template <class T>
  [[nodiscard]] const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  template <class T>
  [[nodiscard]] T* get_if() {
    return std::get_if<T>(&v_);
  }
  // The underlying variant, for std::visit and direct inspection.
  [[nodiscard]] const Variant& variant() const { return v_; }
  [[nodiscard]] Variant& variant() { return v_; }

  // For an Object, what `JsObject::get` gives, except that a property holding undefined reads
  // as absent (as `value.key` does in JavaScript); null for every other alternative (arrays and
  // texts have no properties here).
  [[nodiscard]] const JsValue* prop(std::string_view key) const;

  // The own enumerable properties the JavaScript object spread `{...value}` yields, as a new
  // object: a copy of an object, an array's elements under "0", "1", ..., a text's characters
  // under their indices, an empty object for undefined, null, booleans and numbers. A text with a
  // character above U+FFFF is refused with `kNonBmpSpread`.
  [[nodiscard]] std::expected<JsObject, std::string> spread() const;

  // JavaScript truthiness: false for undefined, null, false, both zeros, NaN and the empty text.
  [[nodiscard]] bool truthy() const;

  // JavaScript String(value): "undefined", "null", "true"/"false", numbers by
  // `number_to_string`, texts unchanged, arrays joined with "," (undefined and null elements
  // empty), objects "[object Object]".
  [[nodiscard]] std::string to_js_string() const;

  // A deep copy (the same as copying).
  [[nodiscard]] JsValue clone() const { return *this; }

  // Structural equality over the whole tree: same alternative; numbers as IEEE floats (NaN
  // unequal to itself, 0 equal to -0); texts by bytes; arrays element by element; objects entry
  // by entry in order (same entries in another order are unequal).
  [[nodiscard]] bool eq(const JsValue& other) const;
  bool operator==(const JsValue& other) const { return eq(other); }

private:
  Variant v_;
};

// One property of a `JsObject`.
struct JsEntry {
  std::string key;
  JsValue value;

  bool operator==(const JsEntry& other) const = default;
};

// JavaScript `a === b` where an empty optional stands for undefined: both absent is true, one
// absent false unless the other holds undefined; otherwise the kinds must match; undefined
// equals undefined and null null; booleans and texts equal when identical; numbers numerically
// (NaN equals nothing, 0 equals -0); arrays and objects are never strictly equal, since two
// values here are never the same reference.
[[nodiscard]] bool strict_eq(const std::optional<JsValue>& a, const std::optional<JsValue>& b);
// The same where a null pointer stands for undefined, for callers holding borrowed values.
[[nodiscard]] bool strict_eq(const JsValue* a, const JsValue* b);

// JavaScript Number(value) where an empty optional stands for undefined: absent and undefined
// are NaN, null 0,
// false 0 and true 1, a number itself, a text by `js_string_to_number`; an array converts its
// String() form (empty is 0, one element is that element's text with undefined and null as
// "", two or more are NaN); an object is NaN.
[[nodiscard]] double js_to_number(const std::optional<JsValue>& value);
// The same where a null pointer stands for undefined.
[[nodiscard]] double js_to_number(const JsValue* value);

// The index of `key` when it is an array index: the canonical decimal text (no sign, no leading
// zero except "0" itself) of an integer from 0 to 4294967294.
[[nodiscard]] std::optional<std::uint32_t> array_index(std::string_view key);

// Builds an object as if `JsObject::set` were called for each entry in order, in O(n log n)
// for large inputs (repeated keys keep their first place and take the last value).
[[nodiscard]] JsObject object_from_entries(std::vector<JsEntry> entries);

// Converts a generic JSON document into a value: integers become the nearest float; object
// members are visited in the document's (byte) order and set in that order. Recurses as deep
// as the document is nested.
[[nodiscard]] JsValue from_document(const nlohmann::json& document);

// The same conversion under the name other components use for it.
[[nodiscard]] inline JsValue from_json_value(const nlohmann::json& document) {
  return from_document(document);
}

}  // namespace base::js
