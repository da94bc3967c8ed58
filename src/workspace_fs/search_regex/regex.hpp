#pragma once
// Compiled search pattern and its matcher: a thread-list machine over UTF-16 code units that
// never backtracks and answers only where the leftmost match starts.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "workspace_fs/search_regex/ast.hpp"
#include "workspace_fs/search_regex/utf16.hpp"

namespace workspace_fs::search_regex {

// Texts of the compile step.
namespace regex_messages {
inline constexpr std::string_view kSyntaxPrefix = "Invalid regular expression: /";
inline constexpr std::string_view kUnsupportedPrefix = "a search pattern with ";
inline constexpr std::string_view kCountTooLarge = "a counted repetition too large to run here";
inline constexpr std::string_view kTooLarge = "a pattern too large to run here";
}  // namespace regex_messages

// Largest count of a counted repetition and largest program, in instructions; the programs of
// one pattern (its lookaheads included) together hold at most kMaxPattern instructions.
inline constexpr std::uint32_t kMaxCount = 1000;
inline constexpr std::size_t kMaxProgram = 200000;
inline constexpr std::size_t kMaxPattern = 1000000;

// Failure classes of `Regex::make`, with their stable numbers.
enum class RegexErrorCode : std::uint8_t { Syntax = 0, Unsupported = 1 };

// Failure of `Regex::make`. `message` holds UTF-16 units (a syntax message quotes the pattern,
// which may hold unpaired surrogates).
struct RegexError {
  RegexErrorCode code = RegexErrorCode::Syntax;
  std::u16string message;

  // The message as UTF-8, each unpaired surrogate replaced by U+FFFD.
  [[nodiscard]] std::string text() const;
};

// Instruction kinds, with their stable codes.
enum class InstKind : std::uint8_t {
  Char = 0,
  Any = 1,
  Class = 2,
  Assert = 3,
  Look = 4,
  Split = 5,
  Jump = 6,
  Match = 7
};

// One instruction: `unit` for Char, `x` class/program index or target, `y` second target,
// `flag` negation or assertion kind.
struct Inst {
  InstKind kind = InstKind::Match;
  std::uint8_t flag = 0;
  char16_t unit = 0;
  std::size_t x = 0;
  std::size_t y = 0;
};

// Where the leftmost match starts; `start` means nothing when `found` is false.
struct Found {
  bool found = false;
  std::size_t start = 0;
};

// A compiled pattern. Immutable once its creator has set the multiline flag; any number of
// threads may match with it at once.
class Regex {
public:
  // Parses and compiles `pattern`; the failure is the first of: a syntax error, an unmatched
  // ')', a refused construct, a count above 1,000, a program above 200,000
  // instructions or all programs above 1,000,000.
  [[nodiscard]] static std::expected<Regex, RegexError> make(std::u16string_view pattern,
                                                             bool ignore_case);
  // Compiles an already built tree (glob translations); only the size limits can fail, as
  // `Unsupported`.
  [[nodiscard]] static std::expected<Regex, RegexError> from_ast(const Ast& tree, bool ignore_case);

  // Lets `^` and `$` also match after and before line terminators. Set before matching.
  void set_multiline(bool on) { multiline_ = on; }
  // The multiline and ignore-case flags as set.
  [[nodiscard]] bool multiline() const { return multiline_; }
  [[nodiscard]] bool ignore_case() const { return ignore_case_; }

  // Leftmost match start in `text`.
  [[nodiscard]] Found find(std::u16string_view text) const { return find_from(text, 0); }
  // Leftmost match start at or after `from` (<= text.size(); larger gives not found). Units
  // before `from` are still seen by the word and multiline tests.
  [[nodiscard]] Found find_from(std::u16string_view text, std::size_t from) const;

  // A UTF-8 text that every match contains (empty when none is known): lets callers skip text
  // that cannot match, raw text whose invalid bytes decode to U+FFFD included. Never set for
  // case-insensitive patterns or texts with line terminators, surrogates or U+FFFD.
  [[nodiscard]] const std::string& required_literal() const { return literal_; }

  // The compiled programs (program 0 is the pattern, others lookahead bodies).
  [[nodiscard]] const std::vector<std::vector<Inst>>& programs() const { return programs_; }

private:
  struct Derived;
  struct Scratch;
  struct Thread {
    std::size_t inst;
    std::size_t start;
  };
  // Per lookahead program: whether its body matches at each position of the text.
  using LookTables = std::vector<std::vector<bool>>;
  friend class TextMatcher;
  friend class LineFilter;

  Found run(std::u16string_view text, std::size_t from, const LookTables& looks) const;
  void add(Scratch& sc,
           std::vector<Thread>& list,
           std::size_t i,
           std::size_t s,
           std::u16string_view text,
           std::size_t pos,
           const LookTables& looks) const;
  void fill_look_tables(std::u16string_view text, LookTables& looks) const;
  [[nodiscard]] bool assertion_holds(AssertKind kind,
                                     std::u16string_view text,
                                     std::size_t pos) const;
  [[nodiscard]] bool class_member(std::size_t cls, char16_t t) const;
  void prepare();

  std::vector<std::vector<Inst>> programs_;
  std::vector<std::vector<Range>> classes_;
  bool ignore_case_ = false;
  bool multiline_ = false;
  // Derived data for speed (no effect on answers).
  std::shared_ptr<const Derived> derived_;
  std::string literal_;
};

// Matches one text several times (the multiline scan of a file): what the pattern's lookaheads
// need of the text is computed once, on the first call. Borrows both; not thread-safe.
class TextMatcher {
public:
  TextMatcher(const Regex& re, std::u16string_view text) : re_(re), text_(text) {}
  // As Regex::find_from on the bound text.
  [[nodiscard]] Found find_from(std::size_t from);

private:
  const Regex& re_;
  std::u16string_view text_;
  Regex::LookTables looks_;
  bool ready_ = false;
};

// A quick test that rules out lines without a match: a cached automaton over ASCII bytes that
// treats every zero-width test (anchors, word tests, lookaheads) as passing, so it can only
// over-approximate. Lines it passes still go through Regex::find. Borrows the pattern; not
// thread-safe (one per search).
class LineFilter {
public:
  explicit LineFilter(const Regex& re);
  ~LineFilter();
  LineFilter(const LineFilter&) = delete;
  LineFilter& operator=(const LineFilter&) = delete;

  // False only when `line` (UTF-8, one line) certainly holds no match.
  [[nodiscard]] bool may_match(std::string_view line);

private:
  struct State;
  std::uint32_t state_for(std::vector<std::uint32_t> set);
  std::int32_t step(std::uint32_t s, unsigned char byte);
  void closure(std::uint32_t from, std::vector<std::uint32_t>& out, std::vector<bool>& seen) const;

  const Regex& re_;
  bool enabled_ = true;
  std::size_t work_ = 0;
  std::uint32_t start_ = 0;
  std::vector<State> states_;
  // 256 per state, by byte: the next state's first entry (state * 256), kUnknown until
  // computed, kPass where the line may match (a byte from 0x80, or a match state reached).
  std::vector<std::int32_t> trans_;
  std::vector<std::uint8_t> match_;  // per state
  std::vector<std::pair<std::vector<std::uint32_t>, std::uint32_t>> index_;  // sorted by set
};

}  // namespace workspace_fs::search_regex
