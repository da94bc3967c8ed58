#include "workspace_fs/search_regex/parser.hpp"

#include <algorithm>
#include <limits>

namespace workspace_fs::search_regex {
namespace {

namespace pm = parse_messages;
using Result = std::expected<Ast, std::string_view>;

constexpr std::uint32_t kCountCap = 2147483647U;

bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool is_octal_digit(char16_t c) { return c >= u'0' && c <= u'7'; }
bool is_ascii_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool is_hex(char16_t c) {
  return is_digit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
unsigned hex_value(char16_t c) {
  if (is_digit(c)) {
    return c - u'0';
  }
  return (c | 0x20) - u'a' + 10;
}
bool is_name_start(char16_t c) { return is_ascii_letter(c) || c == u'$' || c == u'_'; }
bool is_name_part(char16_t c) { return is_name_start(c) || is_digit(c); }

}  // namespace

Ast Ast::concat(std::vector<Ast> items) {
  if (items.empty()) {
    return Ast{};
  }
  if (items.size() == 1) {
    return std::move(items.front());
  }
  Ast a;
  a.kind = Kind::Concat;
  a.children = std::move(items);
  return a;
}

Ast Ast::alternation(std::vector<Ast> alternatives) {
  if (alternatives.size() == 1) {
    return std::move(alternatives.front());
  }
  Ast a;
  a.kind = Kind::Alternation;
  a.children = std::move(alternatives);
  return a;
}

Ast Ast::repeat(Ast body, std::uint32_t min, bool has_max, std::uint32_t max) {
  Ast a;
  a.kind = Kind::Repeat;
  a.min = min;
  a.has_max = has_max;
  a.max = max;
  a.children.push_back(std::move(body));
  return a;
}

const std::vector<Range>& digit_ranges() {
  static const std::vector<Range> r{{u'0', u'9'}};
  return r;
}

const std::vector<Range>& word_ranges() {
  static const std::vector<Range> r{{u'0', u'9'}, {u'A', u'Z'}, {u'_', u'_'}, {u'a', u'z'}};
  return r;
}

const std::vector<Range>& space_ranges() {
  static const std::vector<Range> r{{0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},
                                    {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2029},
                                    {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
                                    {0xFEFF, 0xFEFF}};
  return r;
}

std::vector<Range> complement(std::vector<Range> ranges) {
  std::sort(ranges.begin(), ranges.end());
  std::vector<Range> out;
  std::uint32_t c = 0;
  for (const auto& [f, l] : ranges) {
    if (c < f) {
      out.emplace_back(static_cast<char16_t>(c), static_cast<char16_t>(f - 1));
    }
    c = std::max<std::uint32_t>(c, static_cast<std::uint32_t>(l) + 1);
  }
  if (c <= 0xFFFF) {
    out.emplace_back(static_cast<char16_t>(c), char16_t{0xFFFF});
  }
  return out;
}

Parser::Parser(std::u16string_view pattern) : pattern_(pattern) { prescan(); }

void Parser::prescan() {
  const auto n = pattern_.size();
  bool in_class = false;
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t c = pattern_[i];
    if (c == u'\\') {
      ++i;
      continue;
    }
    if (in_class) {
      in_class = c != u']';
      continue;
    }
    if (c == u'[') {
      in_class = true;
    } else if (c == u'(') {
      if (i + 1 >= n || pattern_[i + 1] != u'?') {
        ++groups_;
      } else if (i + 2 < n && pattern_[i + 2] == u'<') {
        if (i + 3 >= n) {
          ++groups_;
          names_.emplace_back();
        } else if (pattern_[i + 3] != u'!' && pattern_[i + 3] != u'=') {
          ++groups_;
          const auto start = i + 3;
          auto end = pattern_.find(u'>', start);
          if (end == std::u16string_view::npos) {
            end = n;
          }
          names_.emplace_back(pattern_.substr(start, end - start));
        }
      }
    }
  }
}

void Parser::unsupported(std::string_view text) {
  if (!unsupported_) {
    unsupported_ = std::string(text);
  }
}

Result Parser::disjunction() {
  std::vector<Ast> alternatives;
  auto first = alternative();
  if (!first) {
    return first;
  }
  alternatives.push_back(std::move(*first));
  while (at(u'|')) {
    ++pos_;
    auto next = alternative();
    if (!next) {
      return next;
    }
    alternatives.push_back(std::move(*next));
  }
  return Ast::alternation(std::move(alternatives));
}

Result Parser::alternative() {
  std::vector<Ast> items;
  while (pos_ < pattern_.size() && pattern_[pos_] != u'|' && pattern_[pos_] != u')') {
    auto t = term();
    if (!t) {
      return t;
    }
    items.push_back(std::move(*t));
  }
  return Ast::concat(std::move(items));
}

bool Parser::brace_form_at(std::size_t at) const {
  const auto n = pattern_.size();
  if (at >= n || pattern_[at] != u'{') {
    return false;
  }
  std::size_t i = at + 1;
  const auto digits_from = [&](std::size_t& j) {
    const auto s = j;
    while (j < n && is_digit(pattern_[j])) {
      ++j;
    }
    return j > s;
  };
  if (!digits_from(i)) {
    return false;
  }
  if (i < n && pattern_[i] == u'}') {
    return true;
  }
  if (i >= n || pattern_[i] != u',') {
    return false;
  }
  ++i;
  if (i < n && pattern_[i] == u'}') {
    return true;
  }
  if (!digits_from(i)) {
    return false;
  }
  return i < n && pattern_[i] == u'}';
}

bool Parser::at_quantifier() const {
  return at(u'*') || at(u'+') || at(u'?') || brace_form_at(pos_);
}

Result Parser::term() {
  const char16_t c = pattern_[pos_];
  switch (c) {
    case u'^':
    case u'$': {
      ++pos_;
      if (at_quantifier()) {
        return std::unexpected(pm::kNothingToRepeat);
      }
      return Ast::assertion(c == u'^' ? AssertKind::Start : AssertKind::End);
    }
    case u'\\': {
      if (pos_ + 1 >= pattern_.size()) {
        ++pos_;
        return std::unexpected(pm::kBackslashAtEnd);
      }
      const char16_t e = pattern_[pos_ + 1];
      if (e == u'b' || e == u'B') {
        pos_ += 2;
        if (at_quantifier()) {
          return std::unexpected(pm::kNothingToRepeat);
        }
        return Ast::assertion(e == u'b' ? AssertKind::WordBoundary : AssertKind::NotWordBoundary);
      }
      ++pos_;
      auto atom = escape();
      if (!atom) {
        return atom;
      }
      return quantified(std::move(*atom));
    }
    case u'(':
      return group();
    case u'[': {
      auto atom = character_class();
      if (!atom) {
        return atom;
      }
      return quantified(std::move(*atom));
    }
    case u'.':
      ++pos_;
      return quantified(Ast::dot());
    case u'*':
    case u'+':
    case u'?':
      return std::unexpected(pm::kNothingToRepeat);
    case u'{':
      if (brace_form_at(pos_)) {
        return std::unexpected(pm::kNothingToRepeat);
      }
      ++pos_;
      return quantified(Ast::character(c));
    default:
      ++pos_;
      return quantified(Ast::character(c));
  }
}

Result Parser::quantified(Ast atom) {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  bool has_max = false;
  if (at(u'*')) {
    ++pos_;
  } else if (at(u'+')) {
    min = 1;
    ++pos_;
  } else if (at(u'?')) {
    has_max = true;
    max = 1;
    ++pos_;
  } else if (brace_form_at(pos_)) {
    ++pos_;
    const auto number = [&] {
      std::uint64_t v = 0;
      while (pos_ < pattern_.size() && is_digit(pattern_[pos_])) {
        v = std::min<std::uint64_t>(v * 10 + (pattern_[pos_] - u'0'), kCountCap);
        ++pos_;
      }
      return static_cast<std::uint32_t>(v);
    };
    min = number();
    if (at(u'}')) {
      has_max = true;
      max = min;
    } else {
      ++pos_;  // ','
      if (!at(u'}')) {
        has_max = true;
        max = number();
      }
    }
    ++pos_;  // '}'
    if (has_max && max < min) {
      return std::unexpected(pm::kNumbersOutOfOrder);
    }
  } else {
    return atom;
  }
  if (at(u'?')) {
    ++pos_;
  }
  return Ast::repeat(std::move(atom), min, has_max, max);
}

char16_t Parser::octal() {
  unsigned value = pattern_[pos_] - u'0';
  ++pos_;
  if (pos_ < pattern_.size() && is_octal_digit(pattern_[pos_])) {
    value = value * 8 + (pattern_[pos_] - u'0');
    ++pos_;
    if (value < 32 && pos_ < pattern_.size() && is_octal_digit(pattern_[pos_])) {
      value = value * 8 + (pattern_[pos_] - u'0');
      ++pos_;
    }
  }
  return static_cast<char16_t>(value);
}

char16_t Parser::character_escape(bool in_class) {
  const auto n = pattern_.size();
  const char16_t c = pattern_[pos_];
  switch (c) {
    case u'f':
      ++pos_;
      return 0x0C;
    case u'n':
      ++pos_;
      return 0x0A;
    case u'r':
      ++pos_;
      return 0x0D;
    case u't':
      ++pos_;
      return 0x09;
    case u'v':
      ++pos_;
      return 0x0B;
    case u'c': {
      if (pos_ + 1 < n) {
        const char16_t l = pattern_[pos_ + 1];
        if (is_ascii_letter(l) || (in_class && (is_digit(l) || l == u'_'))) {
          pos_ += 2;
          return static_cast<char16_t>(l & 0x1F);
        }
      }
      return u'\\';
    }
    case u'x':
      if (pos_ + 2 < n && is_hex(pattern_[pos_ + 1]) && is_hex(pattern_[pos_ + 2])) {
        const auto v = hex_value(pattern_[pos_ + 1]) * 16 + hex_value(pattern_[pos_ + 2]);
        pos_ += 3;
        return static_cast<char16_t>(v);
      }
      ++pos_;
      return c;
    case u'u':
      if (pos_ + 4 < n && is_hex(pattern_[pos_ + 1]) && is_hex(pattern_[pos_ + 2]) &&
          is_hex(pattern_[pos_ + 3]) && is_hex(pattern_[pos_ + 4])) {
        unsigned v = 0;
        for (std::size_t k = 1; k <= 4; ++k) {
          v = v * 16 + hex_value(pattern_[pos_ + k]);
        }
        pos_ += 5;
        return static_cast<char16_t>(v);
      }
      ++pos_;
      return c;
    default:
      ++pos_;
      return c;
  }
}

Result Parser::escape() {
  const auto n = pattern_.size();
  const char16_t e = pattern_[pos_];
  switch (e) {
    case u'd':
    case u'D':
      ++pos_;
      return Ast::klass(digit_ranges(), e == u'D');
    case u's':
    case u'S':
      ++pos_;
      return Ast::klass(space_ranges(), e == u'S');
    case u'w':
    case u'W':
      ++pos_;
      return Ast::klass(word_ranges(), e == u'W');
    case u'0':
      if (pos_ + 1 < n && is_digit(pattern_[pos_ + 1])) {
        return Ast::character(octal());
      }
      ++pos_;
      return Ast::character(0);
    case u'k':
      break;
    default:
      if (e >= u'1' && e <= u'9') {
        std::size_t j = pos_;
        std::uint64_t number = 0;
        constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
        while (j < n && is_digit(pattern_[j])) {
          const unsigned d = pattern_[j] - u'0';
          number = number > (kMax - d) / 10 ? kMax : number * 10 + d;
          ++j;
        }
        if (number <= groups_) {
          pos_ = j;
          unsupported(refused::kBackReference);
          return Ast::empty();
        }
        if (e <= u'7') {
          return Ast::character(octal());
        }
        ++pos_;
        return Ast::character(e);
      }
      return Ast::character(character_escape(false));
  }
  // `\k`: a plain letter unless the pattern has named groups.
  if (names_.empty()) {
    ++pos_;
    return Ast::character(u'k');
  }
  ++pos_;
  if (!at(u'<')) {
    return std::unexpected(pm::kInvalidNamedReference);
  }
  ++pos_;
  std::u16string name;
  while (true) {
    if (pos_ >= n) {
      return std::unexpected(pm::kInvalidNamedReference);
    }
    const char16_t c = pattern_[pos_];
    if (c == u'>') {
      break;
    }
    if (c > 0x7F) {
      unsupported(refused::kNonAsciiName);
    } else if (!is_name_part(c)) {
      return std::unexpected(pm::kInvalidNamedReference);
    }
    name.push_back(c);
    ++pos_;
  }
  if (name.empty()) {
    return std::unexpected(pm::kInvalidNamedReference);
  }
  ++pos_;
  if (!unsupported_ && std::find(names_.begin(), names_.end(), name) == names_.end()) {
    return std::unexpected(pm::kInvalidNamedCapture);
  }
  unsupported(refused::kBackReference);
  return Ast::empty();
}

Result Parser::group_body(bool look, bool negated) {
  auto body = disjunction();
  if (!body) {
    return body;
  }
  if (!at(u')')) {
    return std::unexpected(pm::kUnterminatedGroup);
  }
  ++pos_;
  if (!look) {
    return body;
  }
  Ast a;
  a.kind = Ast::Kind::Look;
  a.negated = negated;
  a.children.push_back(std::move(*body));
  return a;
}

Result Parser::skip_name() {
  const auto close = pattern_.find(u'>', pos_);
  pos_ = close == std::u16string_view::npos ? pattern_.size() : close + 1;
  auto body = group_body(false, false);
  if (!body) {
    return body;
  }
  return quantified(std::move(*body));
}

Result Parser::group() {
  if (++depth_ > kMaxNesting) {
    return std::unexpected(pm::kTooDeep);
  }
  struct Leave {
    std::size_t& d;
    ~Leave() { --d; }
  } leave{depth_};

  const auto n = pattern_.size();
  ++pos_;  // '('
  if (!at(u'?')) {
    auto body = group_body(false, false);
    if (!body) {
      return body;
    }
    return quantified(std::move(*body));
  }
  if (pos_ + 1 >= n) {
    return std::unexpected(pm::kInvalidGroup);
  }
  const char16_t kind = pattern_[pos_ + 1];
  if (kind == u':' || kind == u'=' || kind == u'!') {
    pos_ += 2;
    auto body = group_body(kind != u':', kind == u'!');
    if (!body) {
      return body;
    }
    return quantified(std::move(*body));
  }
  if (kind != u'<') {
    return std::unexpected(pm::kInvalidGroup);
  }
  pos_ += 2;
  if (pos_ >= n) {
    return std::unexpected(pm::kInvalidGroupName);
  }
  const char16_t f = pattern_[pos_];
  if (f == u'=' || f == u'!') {
    ++pos_;
    auto body = group_body(false, false);
    if (!body) {
      return body;
    }
    unsupported(refused::kLookbehind);
    if (at_quantifier()) {
      return std::unexpected(pm::kInvalidQuantifier);
    }
    return Ast::empty();
  }
  if (f > 0x7F || f == u'\\') {
    unsupported(refused::kNonAsciiName);
    return skip_name();
  }
  if (!is_name_start(f)) {
    return std::unexpected(pm::kInvalidGroupName);
  }
  const auto name_start = pos_;
  ++pos_;
  while (true) {
    if (pos_ >= n) {
      return std::unexpected(pm::kInvalidGroupName);
    }
    const char16_t c = pattern_[pos_];
    if (c == u'>') {
      break;
    }
    if (c > 0x7F || c == u'\\') {
      unsupported(refused::kNonAsciiName);
      return skip_name();
    }
    if (!is_name_part(c)) {
      return std::unexpected(pm::kInvalidGroupName);
    }
    ++pos_;
  }
  const auto name = pattern_.substr(name_start, pos_ - name_start);
  if (std::count(names_.begin(), names_.end(), name) > 1) {
    return std::unexpected(pm::kDuplicateGroupName);
  }
  ++pos_;  // '>'
  auto body = group_body(false, false);
  if (!body) {
    return body;
  }
  return quantified(std::move(*body));
}

std::expected<ClassAtom, std::string_view> Parser::class_atom() {
  const auto n = pattern_.size();
  const char16_t c = pattern_[pos_];
  ClassAtom a;
  if (c != u'\\') {
    ++pos_;
    a.unit = c;
    return a;
  }
  if (pos_ + 1 >= n) {
    ++pos_;
    return std::unexpected(pm::kBackslashAtEnd);
  }
  const char16_t e = pattern_[pos_ + 1];
  ++pos_;
  switch (e) {
    case u'-':
    case u'8':
    case u'9':
      ++pos_;
      a.unit = e;
      return a;
    case u'b':
      ++pos_;
      a.unit = 0x08;
      return a;
    case u'd':
    case u's':
    case u'w':
    case u'D':
    case u'S':
    case u'W': {
      ++pos_;
      const auto lower = static_cast<char16_t>(e | 0x20);
      const auto& base = lower == u'd' ? digit_ranges()
                         : lower == u's' ? space_ranges()
                                         : word_ranges();
      a.is_set = true;
      a.set = e == lower ? base : complement(base);
      return a;
    }
    default:
      if (is_octal_digit(e)) {
        a.unit = octal();
        return a;
      }
      a.unit = character_escape(true);
      return a;
  }
}

Result Parser::character_class() {
  ++pos_;  // '['
  bool negated = false;
  if (at(u'^')) {
    negated = true;
    ++pos_;
  }
  std::vector<Range> ranges;
  if (pos_ >= pattern_.size()) {
    return std::unexpected(pm::kUnterminatedClass);
  }
  if (at(u']')) {
    ++pos_;
    return Ast::klass(std::move(ranges), negated);
  }
  const auto add = [&](const ClassAtom& m) {
    if (m.is_set) {
      ranges.insert(ranges.end(), m.set.begin(), m.set.end());
    } else {
      ranges.emplace_back(m.unit, m.unit);
    }
  };
  while (true) {
    auto a = class_atom();
    if (!a) {
      return std::unexpected(a.error());
    }
    if (at(u'-') && pos_ + 1 < pattern_.size() && pattern_[pos_ + 1] != u']') {
      ++pos_;
      auto b = class_atom();
      if (!b) {
        return std::unexpected(b.error());
      }
      if (!a->is_set && !b->is_set) {
        if (a->unit > b->unit) {
          return std::unexpected(pm::kRangeOutOfOrder);
        }
        ranges.emplace_back(a->unit, b->unit);
      } else {
        add(*a);
        add(*b);
        ranges.emplace_back(u'-', u'-');
      }
    } else {
      add(*a);
    }
    if (pos_ >= pattern_.size()) {
      return std::unexpected(pm::kUnterminatedClass);
    }
    if (at(u']')) {
      ++pos_;
      break;
    }
  }
  return Ast::klass(std::move(ranges), negated);
}

}  // namespace workspace_fs::search_regex
