#pragma once
// Parser of search patterns: JavaScript regular-expression syntax without flags, with the legacy
// web extensions, read as UTF-16 code units. Records the first construct the engine refuses to
// run (back-references, lookbehind, non-ASCII group names) without failing.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace_fs/search_regex/ast.hpp"

namespace workspace_fs::search_regex {

// Parser error texts (JavaScript's own).
namespace parse_messages {
inline constexpr std::string_view kNothingToRepeat = "Nothing to repeat";
inline constexpr std::string_view kInvalidQuantifier = "Invalid quantifier";
inline constexpr std::string_view kNumbersOutOfOrder = "numbers out of order in {} quantifier";
inline constexpr std::string_view kBackslashAtEnd = "\\ at end of pattern";
inline constexpr std::string_view kUnterminatedClass = "Unterminated character class";
inline constexpr std::string_view kRangeOutOfOrder = "Range out of order in character class";
inline constexpr std::string_view kInvalidGroup = "Invalid group";
inline constexpr std::string_view kUnterminatedGroup = "Unterminated group";
inline constexpr std::string_view kInvalidGroupName = "Invalid capture group name";
inline constexpr std::string_view kDuplicateGroupName = "Duplicate capture group name";
inline constexpr std::string_view kInvalidNamedReference = "Invalid named reference";
inline constexpr std::string_view kInvalidNamedCapture = "Invalid named capture referenced";
inline constexpr std::string_view kUnmatchedParen = "Unmatched ')'";
// Not a JavaScript text: the nesting guard that keeps recursion off the stack's end.
inline constexpr std::string_view kTooDeep = "a pattern nested too deeply to run here";
}  // namespace parse_messages

// Refused constructs ("a search pattern with " is put in front by the compiler).
namespace refused {
inline constexpr std::string_view kBackReference = "a back-reference";
inline constexpr std::string_view kLookbehind = "lookbehind";
inline constexpr std::string_view kNonAsciiName = "a capture group name outside ASCII";
}  // namespace refused

// Deepest nesting of groups and lookaheads the parser accepts.
inline constexpr std::size_t kMaxNesting = 1000;

// One class member: a single unit or a set of ranges (class escapes).
struct ClassAtom {
  bool is_set = false;
  char16_t unit = 0;
  std::vector<Range> set;
};

// Parser state for one pattern. Not thread-safe; used once.
class Parser {
public:
  // Borrows `pattern` (must outlive the parser) and runs the prescan for group names and the
  // number of capturing groups.
  explicit Parser(std::u16string_view pattern);

  // Alternatives up to a `)` (not consumed) or the end; an error text on failure.
  [[nodiscard]] std::expected<Ast, std::string_view> disjunction();
  // Terms up to `|`, `)` or the end (none consumed).
  [[nodiscard]] std::expected<Ast, std::string_view> alternative();
  // One class member at pos (pos < length).
  [[nodiscard]] std::expected<ClassAtom, std::string_view> class_atom();
  // Value of a character escape whose letter is at pos; never fails.
  [[nodiscard]] char16_t character_escape(bool in_class);
  // A legacy octal escape whose first digit is at pos; never fails.
  [[nodiscard]] char16_t octal();
  // Skips a refused group name up to past `>` and parses the group's body.
  [[nodiscard]] std::expected<Ast, std::string_view> skip_name();
  // Records `text` as the refused construct unless one is recorded already.
  void unsupported(std::string_view text);

  // Current position, in units.
  [[nodiscard]] std::size_t pos() const { return pos_; }
  // The first refused construct, if any.
  [[nodiscard]] const std::optional<std::string>& refused() const { return unsupported_; }
  // Number of capturing groups found by the prescan.
  [[nodiscard]] std::size_t groups() const { return groups_; }

private:
  [[nodiscard]] std::expected<Ast, std::string_view> term();
  [[nodiscard]] std::expected<Ast, std::string_view> group();
  [[nodiscard]] std::expected<Ast, std::string_view> group_body(bool look, bool negated);
  [[nodiscard]] std::expected<Ast, std::string_view> character_class();
  [[nodiscard]] std::expected<Ast, std::string_view> escape();
  [[nodiscard]] std::expected<Ast, std::string_view> quantified(Ast atom);
  [[nodiscard]] bool brace_form_at(std::size_t at) const;
  [[nodiscard]] bool at(char16_t c) const { return pos_ < pattern_.size() && pattern_[pos_] == c; }
  [[nodiscard]] bool at_quantifier() const;
  void prescan();

  std::vector<std::u16string> names_;
  std::optional<std::string> unsupported_;
  std::u16string_view pattern_;
  std::size_t pos_ = 0;
  std::size_t groups_ = 0;
  std::size_t depth_ = 0;
};

// The complement of a non-empty range set within 0x0000-0xFFFF, sorted and disjoint.
[[nodiscard]] std::vector<Range> complement(std::vector<Range> ranges);

// The fixed sets of `\d`, `\w` and `\s`.
[[nodiscard]] const std::vector<Range>& digit_ranges();
[[nodiscard]] const std::vector<Range>& word_ranges();
[[nodiscard]] const std::vector<Range>& space_ranges();

}  // namespace workspace_fs::search_regex
