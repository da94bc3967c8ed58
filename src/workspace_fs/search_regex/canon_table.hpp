#pragma once
// Case table of the search pattern engine: the canonical unit of every UTF-16 code unit for
// case-insensitive matching (simple uppercase, kept only when it stays one BMP unit and does
// not map a non-ASCII unit into ASCII), and the units that share each canonical unit.

#include <array>
#include <unordered_map>
#include <vector>

namespace workspace_fs::search_regex::canon_table {

// The process-wide table; immutable after construction.
struct CanonTable {
  // canon[u] for every unit u.
  std::array<char16_t, 65536> canon{};
  // Canonical unit -> ascending units with that canonical unit (only lists of two or more).
  std::unordered_map<char16_t, std::vector<char16_t>> inverse;
  // Ascending units whose case-insensitive match differs from an exact one: those with a
  // canonical unit other than themselves, and those canonical units. Every other unit is its
  // own canonical unit and no other unit's, so passes over the case mapping skip it.
  std::vector<char16_t> cased;
};

// The table, built on first use under a one-time guard; safe from any thread.
[[nodiscard]] const CanonTable& table();

}  // namespace workspace_fs::search_regex::canon_table
