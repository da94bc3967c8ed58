// Pattern parser, second half: tree builders, the fixed class sets, escapes and classes.

#include <algorithm>
#include <limits>

#include "workspace_fs/search_regex/parser.hpp"
#include "workspace_fs/search_regex/units.hpp"

namespace workspace_fs::search_regex {
namespace {

namespace pm = parse_messages;
using Result = std::expected<Ast, std::string_view>;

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
  static const std::vector<Range> r{
      {0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680}, {0x2000, 0x200A},
      {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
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
      const auto& base = lower == u'd'   ? digit_ranges()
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
