#pragma once
// The XML part walk: one package part pulled apart into open, close and text events named by
// local name (prefixes and namespaces are never resolved), with attribute lookup.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace_fs/document/error.hpp"

namespace workspace_fs::document {

inline constexpr std::string_view kPartNotUtf8 = "part is not UTF-8 XML";
// "part is not well-formed XML: <reader message>"
inline constexpr std::string_view kPartNotWellFormed = "part is not well-formed XML: {}";

// One attribute: qualified name as written and normalized value.
struct Attribute {
  std::string name;
  std::string value;
};

enum class EventKind { Open, Close, Text };

// One part event. `name` is the element's local name (Open, Close); `attributes` are those of
// an Open event in document order; `text` is a piece of character data (Text). Views are valid
// only during the handler call.
struct Event {
  EventKind kind;
  std::string_view name;
  const std::vector<Attribute>* attributes = nullptr;
  std::string_view text;
};

// Receives the events of a walk; an error ends the walk with that error.
using EventHandler = std::function<std::expected<void, DocumentError>(const Event&)>;

// Walks `part` (UTF-8 XML; leading byte-order marks skipped) and calls `handler` for each
// event in document order. Entities are never expanded and nothing is loaded from outside:
// an entity reference other than the five predefined ones arrives as its literal text.
// Errors: invalid_document (not UTF-8, not well-formed) or the handler's own error.
[[nodiscard]] std::expected<void, DocumentError> walk(std::string_view part,
                                                      const EventHandler& handler);

// The part of a qualified name after its last colon.
[[nodiscard]] std::string_view local_name(std::string_view qualified);

// Value of the first attribute with local name `local`; with `prefixed` only a qualified name
// carrying a prefix matches (r:id), without it only an unprefixed one (Id).
[[nodiscard]] std::optional<std::string_view> attr(const std::vector<Attribute>& attributes,
                                                   std::string_view local,
                                                   bool prefixed);

}  // namespace workspace_fs::document
