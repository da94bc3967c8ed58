#pragma once
// Internals shared by the pattern compiler, the matcher and the line filter (not for use
// outside search_regex): unit tests, class membership and the data derived from the programs.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "workspace_fs/search_regex/canon_table.hpp"
#include "workspace_fs/search_regex/regex.hpp"

namespace workspace_fs::search_regex {

// A set of UTF-16 units as bits.
using Bitmap = std::array<std::uint64_t, 1024>;

// Classes with a bitmap of their own; the rest are searched range by range.
inline constexpr std::size_t kMaxClassBitmaps = 64;

inline bool is_line_terminator(char16_t c) {
  return c == 0x0A || c == 0x0D || c == 0x2028 || c == 0x2029;
}

inline bool is_word(std::u16string_view text, std::size_t j) {
  if (j >= text.size()) {
    return false;
  }
  const char16_t c = text[j];
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || c == u'_' ||
         (c >= u'a' && c <= u'z');
}

inline bool bit(const Bitmap& b, char16_t u) {
  return (b[u >> 6] >> (u & 63)) & 1U;
}
inline void set_bit(Bitmap& b, char16_t u) {
  b[u >> 6] |= std::uint64_t{1} << (u & 63);
}

// Sets the units lo..hi (inclusive) a word at a time.
inline void set_range(Bitmap& b, char16_t lo, char16_t hi) {
  const std::size_t first = lo >> 6;
  const std::size_t last = hi >> 6;
  const std::uint64_t head = ~std::uint64_t{0} << (lo & 63);
  const std::uint64_t tail = ~std::uint64_t{0} >> (63 - (hi & 63));
  if (first == last) {
    b[first] |= head & tail;
    return;
  }
  b[first] |= head;
  for (std::size_t w = first + 1; w < last; ++w) {
    b[w] = ~std::uint64_t{0};
  }
  b[last] |= tail;
}

inline bool in_ranges(const std::vector<Range>& r, char16_t t) {
  for (const auto& [f, l] : r) {
    if (t >= f && t <= l) {
      return true;
    }
  }
  return false;
}

// Class membership as the engine defines it, without the negation.
inline bool member_slow(const std::vector<Range>& r, bool ignore_case, char16_t t) {
  if (in_ranges(r, t)) {
    return true;
  }
  if (!ignore_case) {
    return false;
  }
  const auto& table = canon_table::table();
  const char16_t c = table.canon[t];
  if (in_ranges(r, c)) {
    return true;
  }
  const auto it = table.inverse.find(c);
  if (it == table.inverse.end()) {
    return false;
  }
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](char16_t u) { return in_ranges(r, u); });
}

// Membership bitmap of a class (negation not applied), equal to member_slow for every unit.
[[nodiscard]] Bitmap class_bitmap(const std::vector<Range>& r, bool ignore_case);

// Data derived from the programs to skip work; it never changes an answer.
struct Regex::Derived {
  // Units that can start a match of program 0; used when `use_first`.
  Bitmap first{};
  bool use_first = false;
  // Bitmaps (negation not applied) of the first classes.
  std::vector<Bitmap> class_bits;
  // Per program: the zero-width predecessors of each instruction (Split, Jump, Assert, Look).
  std::vector<std::vector<std::vector<std::size_t>>> preds;
  // Per program: the first program with the same instructions and classes (copies of a
  // counted repetition repeat their lookaheads); only these get a lookahead table.
  std::vector<std::size_t> look_rep;
};

inline bool Regex::class_member(std::size_t cls, char16_t t) const {
  if (cls < derived_->class_bits.size()) [[likely]] {
    return bit(derived_->class_bits[cls], t);
  }
  return member_slow(classes_[cls], ignore_case_, t);
}

}  // namespace workspace_fs::search_regex
