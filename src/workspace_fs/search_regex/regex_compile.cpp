// Compiling a search pattern: the parse, the error texts, the instruction programs and the data
// derived from them for speed.

#include <algorithm>
#include <map>

#include "workspace_fs/search_regex/engine.hpp"
#include "workspace_fs/search_regex/parser.hpp"
#include "workspace_fs/search_regex/regex.hpp"

namespace workspace_fs::search_regex {
namespace {

namespace rm = regex_messages;

RegexError unsupported_error(std::string_view text) {
  RegexError e{RegexErrorCode::Unsupported, {}};
  for (const char c : text) {
    e.message.push_back(static_cast<unsigned char>(c));
  }
  return e;
}

class Compiler {
public:
  explicit Compiler(bool ignore_case) : ignore_case_(ignore_case) {}

  std::expected<std::size_t, std::string_view> program(const Ast& tree) {
    const auto index = programs.size();
    programs.emplace_back();
    std::vector<Inst> list;
    if (auto r = emit(tree, list); !r) {
      return std::unexpected(r.error());
    }
    list.push_back(Inst{InstKind::Match, 0, 0, 0, 0});
    finished_ += list.size();
    programs[index] = std::move(list);
    return index;
  }

  std::vector<std::vector<Inst>> programs;
  std::vector<std::vector<Range>> classes;

private:
  std::expected<void, std::string_view> emit(const Ast& node, std::vector<Inst>& list) {
    if (too_large(list)) {
      return std::unexpected(rm::kTooLarge);
    }
    if (auto r = emit_node(node, list); !r) {
      return r;
    }
    if (too_large(list)) {
      return std::unexpected(rm::kTooLarge);
    }
    return {};
  }

  // Each program has its own limit, and all of them together (finished, enclosing and this
  // one) have the pattern's, since every copy of a lookahead is a program of its own.
  bool too_large(const std::vector<Inst>& list) const {
    return list.size() > kMaxProgram || finished_ + enclosing_ + list.size() > kMaxPattern;
  }

  std::expected<void, std::string_view> emit_node(const Ast& node, std::vector<Inst>& list) {
    using K = Ast::Kind;
    switch (node.kind) {
      case K::Empty:
        return {};
      case K::Char: {
        const char16_t u = ignore_case_ ? canon_table::table().canon[node.unit] : node.unit;
        list.push_back(Inst{InstKind::Char, 0, u, 0, 0});
        return {};
      }
      case K::Dot:
        list.push_back(Inst{InstKind::Any, 0, 0, 0, 0});
        return {};
      case K::Class: {
        list.push_back(Inst{
            InstKind::Class, static_cast<std::uint8_t>(node.negated), 0, class_entry(node), 0});
        return {};
      }
      case K::Assert:
        list.push_back(
            Inst{InstKind::Assert, static_cast<std::uint8_t>(node.assert_kind), 0, 0, 0});
        return {};
      case K::Look: {
        enclosing_ += list.size();
        auto q = program(node.children.front());
        enclosing_ -= list.size();
        if (!q) {
          return std::unexpected(q.error());
        }
        list.push_back(Inst{InstKind::Look, static_cast<std::uint8_t>(node.negated), 0, *q, 0});
        return {};
      }
      case K::Concat:
        for (const auto& item : node.children) {
          if (auto r = emit(item, list); !r) {
            return r;
          }
        }
        return {};
      case K::Alternation: {
        std::vector<std::size_t> jumps;
        for (std::size_t k = 0; k + 1 < node.children.size(); ++k) {
          const auto l = list.size();
          list.push_back(Inst{InstKind::Split, 0, 0, l + 1, 0});
          if (auto r = emit(node.children[k], list); !r) {
            return r;
          }
          jumps.push_back(list.size());
          list.push_back(Inst{InstKind::Jump, 0, 0, 0, 0});
          list[l].y = list.size();
        }
        if (auto r = emit(node.children.back(), list); !r) {
          return r;
        }
        for (const auto j : jumps) {
          list[j].x = list.size();
        }
        return {};
      }
      case K::Repeat:
        return emit_repeat(node, list);
    }
    return {};
  }

  // The class entry of a Class node. Copies of a counted repetition share the node, and nodes
  // with the same units (a glob's every `*` and `?`) share one entry too, so each distinct set
  // gets one membership bitmap.
  std::size_t class_entry(const Ast& node) {
    if (const auto it = class_of_.find(&node); it != class_of_.end()) {
      return it->second;
    }
    std::vector<Range> key = node.ranges;
    std::sort(key.begin(), key.end());
    const auto [it, added] = class_of_units_.emplace(std::move(key), classes.size());
    if (added) {
      classes.push_back(node.ranges);
    }
    class_of_.emplace(&node, it->second);
    return it->second;
  }

  std::expected<void, std::string_view> emit_repeat(const Ast& node, std::vector<Inst>& list) {
    const std::uint32_t limit = node.has_max ? std::max(node.min, node.max) : node.min;
    if (limit > kMaxCount) {
      return std::unexpected(rm::kCountTooLarge);
    }
    const Ast& body = node.children.front();
    for (std::uint32_t k = 0; k < node.min; ++k) {
      if (auto r = emit(body, list); !r) {
        return r;
      }
    }
    if (node.has_max) {
      std::vector<std::size_t> splits;
      for (std::uint32_t k = node.min; k < node.max; ++k) {
        splits.push_back(list.size());
        list.push_back(Inst{InstKind::Split, 0, 0, 0, 0});
        if (auto r = emit(body, list); !r) {
          return r;
        }
      }
      for (const auto f : splits) {
        list[f].x = f + 1;
        list[f].y = list.size();
      }
      return {};
    }
    const auto l = list.size();
    list.push_back(Inst{InstKind::Split, 0, 0, l + 1, 0});
    if (auto r = emit(body, list); !r) {
      return r;
    }
    list.push_back(Inst{InstKind::Jump, 0, 0, l, 0});
    list[l].y = list.size();
    return {};
  }

  bool ignore_case_;
  // Instructions of the finished programs, and of the unfinished ones enclosing the current.
  std::size_t finished_ = 0;
  std::size_t enclosing_ = 0;
  std::map<const Ast*, std::size_t> class_of_;
  std::map<std::vector<Range>, std::size_t> class_of_units_;  // by sorted ranges
};

// The longest run of literal units that every match of `a` contains.
std::u16string required_units(const Ast& a) {
  using K = Ast::Kind;
  switch (a.kind) {
    case K::Char:
      return std::u16string(1, a.unit);
    case K::Repeat:
      return a.min >= 1 ? required_units(a.children.front()) : std::u16string();
    case K::Concat: {
      std::u16string best;
      std::u16string run;
      for (const auto& c : a.children) {
        if (c.kind == K::Char) {
          run.push_back(c.unit);
          continue;
        }
        if (c.kind == K::Assert || c.kind == K::Look || c.kind == K::Empty) {
          continue;  // zero width: the units around it stay adjacent
        }
        if (run.size() > best.size()) {
          best = run;
        }
        run.clear();
        auto inner = required_units(c);
        if (inner.size() > best.size()) {
          best = std::move(inner);
        }
      }
      return run.size() > best.size() ? run : best;
    }
    default:
      return {};
  }
}

// Number of units in `b`. Counted by halves, quarters and so on within each word: without a
// CPU-specific build, std::popcount is a library call per word.
std::size_t count_bits(const Bitmap& b) {
  std::size_t total = 0;
  for (std::uint64_t w : b) {
    w -= (w >> 1) & 0x5555555555555555U;
    w = (w & 0x3333333333333333U) + ((w >> 2) & 0x3333333333333333U);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0FU;
    total += static_cast<std::size_t>((w * 0x0101010101010101U) >> 56);
  }
  return total;
}

// Most first instructions worth a start-unit bitmap.
constexpr std::size_t kMaxFirstConsumers = 256;

}  // namespace

Bitmap class_bitmap(const std::vector<Range>& r, bool ignore_case) {
  Bitmap a{};
  for (const auto& [f, l] : r) {
    if (f <= l) {
      set_range(a, f, l);
    }
  }
  if (!ignore_case) {
    return a;
  }
  // A unit outside `cased` is a member exactly when it is in the ranges, so only the cased
  // units need the case mapping: each joins when its canonical unit is a member or is shared
  // with one. The canonical unit of a cased unit is cased, and so is every unit mapped to it.
  const auto& table = canon_table::table();
  const auto& canon = table.canon;
  Bitmap shared{};  // canonical units shared with some member
  for (const char16_t u : table.cased) {
    if (bit(a, u)) {
      set_bit(shared, canon[u]);
    }
  }
  Bitmap out = a;
  for (const char16_t t : table.cased) {
    const char16_t c = canon[t];
    if (bit(a, c) || bit(shared, c)) {
      set_bit(out, t);
    }
  }
  return out;
}

std::string RegexError::text() const {
  return to_utf8(message);
}

std::expected<Regex, RegexError> Regex::make(std::u16string_view pattern, bool ignore_case) {
  Parser parser(pattern);
  auto tree = parser.disjunction();
  const auto frame = [&](std::string_view text) {
    RegexError e{RegexErrorCode::Syntax, {}};
    for (const char c : rm::kSyntaxPrefix) {
      e.message.push_back(static_cast<unsigned char>(c));
    }
    e.message.append(pattern);
    e.message.push_back(u'/');
    if (ignore_case) {
      e.message.push_back(u'i');
    }
    e.message.append(u": ");
    std::u16string t;
    to_utf16(text, t);
    e.message.append(t);
    return e;
  };
  if (!tree) {
    if (tree.error() == parse_messages::kTooDeep) {
      return std::unexpected(unsupported_error(tree.error()));
    }
    return std::unexpected(frame(tree.error()));
  }
  if (parser.pos() < pattern.size()) {
    return std::unexpected(frame(parse_messages::kUnmatchedParen));
  }
  if (parser.refused()) {
    return std::unexpected(
        unsupported_error(std::string(rm::kUnsupportedPrefix) + *parser.refused()));
  }
  auto re = from_ast(*tree, ignore_case);
  if (!re) {
    return re;
  }
  if (!ignore_case) {
    const auto units = required_units(*tree);
    // U+FFFD is left out too: a line decodes every invalid byte to it, so its UTF-8 bytes
    // need not be in the raw text that holds a match.
    const bool plain = std::none_of(units.begin(), units.end(), [](char16_t u) {
      return (u >= 0xD800 && u <= 0xDFFF) || u == 0xFFFD || is_line_terminator(u);
    });
    if (plain) {
      re->literal_ = to_utf8(units);
    }
  }
  return re;
}

std::expected<Regex, RegexError> Regex::from_ast(const Ast& tree, bool ignore_case) {
  Compiler compiler(ignore_case);
  auto index = compiler.program(tree);
  if (!index) {
    return std::unexpected(unsupported_error(index.error()));
  }
  Regex re;
  re.programs_ = std::move(compiler.programs);
  re.classes_ = std::move(compiler.classes);
  re.ignore_case_ = ignore_case;
  re.prepare();
  return re;
}

void Regex::prepare() {
  auto d = std::make_shared<Derived>();
  const auto count = std::min(classes_.size(), kMaxClassBitmaps);
  d->class_bits.resize(count);
  for (std::size_t c = 0; c < count; ++c) {
    d->class_bits[c] = class_bitmap(classes_[c], ignore_case_);
  }
  // Identical lookahead bodies share one table. Inner bodies have higher numbers, so their
  // representatives are known when an outer body refers to them.
  d->look_rep.resize(programs_.size());
  std::map<std::vector<std::uint64_t>, std::size_t> seen_bodies;
  for (std::size_t q = programs_.size(); q-- > 1;) {
    std::vector<std::uint64_t> key;
    for (const auto& in : programs_[q]) {
      key.push_back(static_cast<std::uint64_t>(in.kind) << 40 |
                    static_cast<std::uint64_t>(in.flag) << 32 | in.unit);
      if (in.kind == InstKind::Class) {
        // Equal classes share one entry.
        key.push_back(in.x);
      } else if (in.kind == InstKind::Look) {
        key.push_back(d->look_rep[in.x]);
      } else {
        key.push_back(in.x);
        key.push_back(in.y);
      }
    }
    d->look_rep[q] = seen_bodies.emplace(std::move(key), q).first->second;
  }
  d->preds.resize(programs_.size());
  for (std::size_t q = 1; q < programs_.size(); ++q) {
    const auto& prog = programs_[q];
    auto& preds = d->preds[q];
    preds.resize(prog.size());
    for (std::size_t k = 0; k < prog.size(); ++k) {
      const auto& in = prog[k];
      if (in.kind == InstKind::Split) {
        preds[in.x].push_back(k);
        preds[in.y].push_back(k);
      } else if (in.kind == InstKind::Jump) {
        preds[in.x].push_back(k);
      } else if (in.kind == InstKind::Assert || in.kind == InstKind::Look) {
        preds[k + 1].push_back(k);
      }
    }
  }
  derived_ = d;
  // First units of program 0: follow every zero-width step as if its test held.
  const auto& prog = programs_.front();
  std::vector<bool> seen(prog.size(), false);
  std::vector<std::size_t> stack{0};
  bool nullable = false;
  bool any = false;
  std::vector<std::size_t> consumers;
  while (!stack.empty()) {
    const auto k = stack.back();
    stack.pop_back();
    if (seen[k]) {
      continue;
    }
    seen[k] = true;
    const auto& in = prog[k];
    switch (in.kind) {
      case InstKind::Split:
        stack.push_back(in.y);
        stack.push_back(in.x);
        break;
      case InstKind::Jump:
        stack.push_back(in.x);
        break;
      case InstKind::Assert:
      case InstKind::Look:
        stack.push_back(k + 1);
        break;
      case InstKind::Match:
        nullable = true;
        break;
      case InstKind::Any:
        any = true;
        break;
      default:
        consumers.push_back(k);
        break;
    }
  }
  if (nullable || any || consumers.size() > kMaxFirstConsumers) {
    return;
  }
  Bitmap wanted{};  // Char units as compiled (canonical when ignoring case)
  for (const auto k : consumers) {
    const auto& in = prog[k];
    if (in.kind == InstKind::Char) {
      set_bit(wanted, in.unit);
      continue;
    }
    Bitmap own;  // only for a class without a bitmap of its own
    if (in.x >= d->class_bits.size()) {
      own = class_bitmap(classes_[in.x], ignore_case_);
    }
    const Bitmap& m = in.x < d->class_bits.size() ? d->class_bits[in.x] : own;
    if (in.flag != 0) {
      for (std::size_t w = 0; w < m.size(); ++w) {
        d->first[w] |= ~m[w];
      }
    } else {
      for (std::size_t w = 0; w < m.size(); ++w) {
        d->first[w] |= m[w];
      }
    }
  }
  if (ignore_case_) {
    // A unit starts a match when its canonical unit is wanted; outside `cased` every unit is
    // its own canonical unit.
    const auto& table = canon_table::table();
    Bitmap folded = wanted;
    for (const char16_t t : table.cased) {
      folded[t >> 6] &= ~(std::uint64_t{1} << (t & 63));
      if (bit(wanted, table.canon[t])) {
        set_bit(folded, t);
      }
    }
    wanted = folded;
  }
  for (std::size_t w = 0; w < wanted.size(); ++w) {
    d->first[w] |= wanted[w];
  }
  d->use_first = count_bits(d->first) < 32768;
}

}  // namespace workspace_fs::search_regex
