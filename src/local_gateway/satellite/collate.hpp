#pragma once
// Locale-aware string order as the upstream service's localeCompare gives it: exact for ASCII
// text, an approximation (canonical decomposition, lower-case maps, combining marks as accents)
// for other text. Stateless; safe from any thread.

#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

namespace local_gateway::satellite::collate {

// The weights of one kept code point, compared level by level.
struct Element {
  std::uint32_t primary = 0;
  std::uint32_t secondary = 0;
  std::uint32_t tertiary = 0;
  friend bool operator==(const Element&, const Element&) = default;
};

// One element per kept code point of the canonical decomposition of `text`, in order; control
// characters other than tab to carriage return produce none. Invalid UTF-8 reads as U+FFFD.
[[nodiscard]] std::vector<Element> elements(std::string_view text);

// The order of `a` and `b`: byte-equal texts are equal; otherwise primaries (accents left
// out), then secondaries (accents), then tertiaries (case, lower first) decide, each compared
// lexicographically with the shorter sequence first on a common prefix. Builds the element
// lists afresh on every call.
[[nodiscard]] std::weak_ordering locale_compare(std::string_view a, std::string_view b);

}  // namespace local_gateway::satellite::collate
