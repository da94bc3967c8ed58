#pragma once
// Syntax tree of a search pattern (JavaScript regular-expression syntax over UTF-16 code units).

#include <cstdint>
#include <utility>
#include <vector>

namespace workspace_fs::search_regex {

// An inclusive range of UTF-16 code units.
using Range = std::pair<char16_t, char16_t>;

// Zero-width test kinds of an `Assert` node and instruction.
enum class AssertKind : std::uint8_t { Start = 0, End = 1, WordBoundary = 2, NotWordBoundary = 3 };

// One node of the tree; each node owns its children. Groups have no node of their own: a group
// yields the node of its contents.
struct Ast {
  enum class Kind : std::uint8_t {
    Empty,        // matches the empty string
    Char,         // `unit`
    Dot,          // any unit but a line terminator
    Class,        // `ranges` (overlapping, unordered), `negated`
    Assert,       // `assert_kind`
    Look,         // lookahead over children[0], `negated` for (?!...)
    Concat,       // children in order (at least two)
    Alternation,  // children in pattern order (at least two)
    Repeat,       // children[0] repeated min..max (no max unless has_max)
  };

  Kind kind = Kind::Empty;
  char16_t unit = 0;
  AssertKind assert_kind = AssertKind::Start;
  bool negated = false;
  bool has_max = false;
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  std::vector<Range> ranges;
  std::vector<Ast> children;

  // Node builders.
  [[nodiscard]] static Ast empty() { return Ast{}; }
  [[nodiscard]] static Ast character(char16_t u) {
    Ast a;
    a.kind = Kind::Char;
    a.unit = u;
    return a;
  }
  [[nodiscard]] static Ast dot() {
    Ast a;
    a.kind = Kind::Dot;
    return a;
  }
  [[nodiscard]] static Ast klass(std::vector<Range> r, bool negated) {
    Ast a;
    a.kind = Kind::Class;
    a.ranges = std::move(r);
    a.negated = negated;
    return a;
  }
  [[nodiscard]] static Ast assertion(AssertKind k) {
    Ast a;
    a.kind = Kind::Assert;
    a.assert_kind = k;
    return a;
  }
  // A sequence: Empty for none, the item itself for one.
  [[nodiscard]] static Ast concat(std::vector<Ast> items);
  // Alternatives: the one alternative itself when there is only one.
  [[nodiscard]] static Ast alternation(std::vector<Ast> alternatives);
  [[nodiscard]] static Ast repeat(Ast body, std::uint32_t min, bool has_max, std::uint32_t max);
};

}  // namespace workspace_fs::search_regex
