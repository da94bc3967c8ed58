#include "workspace_fs/search_regex/regex.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#include "workspace_fs/search_regex/canon_table.hpp"
#include "workspace_fs/search_regex/parser.hpp"
#include "workspace_fs/text.hpp"

namespace workspace_fs::search_regex {

namespace {

namespace rm = regex_messages;

using Bitmap = std::array<std::uint64_t, 1024>;

// Classes with a bitmap of their own; the rest are searched range by range.
constexpr std::size_t kMaxClassBitmaps = 64;

bool is_line_terminator(char16_t c) {
  return c == 0x0A || c == 0x0D || c == 0x2028 || c == 0x2029;
}

bool is_word(std::u16string_view text, std::size_t j) {
  if (j >= text.size()) {
    return false;
  }
  const char16_t c = text[j];
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || c == u'_' ||
         (c >= u'a' && c <= u'z');
}

bool bit(const Bitmap& b, char16_t u) { return (b[u >> 6] >> (u & 63)) & 1U; }
void set_bit(Bitmap& b, char16_t u) { b[u >> 6] |= std::uint64_t{1} << (u & 63); }

bool in_ranges(const std::vector<Range>& r, char16_t t) {
  for (const auto& [f, l] : r) {
    if (t >= f && t <= l) {
      return true;
    }
  }
  return false;
}

// Class membership as the engine defines it, without the negation.
bool member_slow(const std::vector<Range>& r, bool ignore_case, char16_t t) {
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

RegexError unsupported_error(std::string_view text) {
  RegexError e{RegexErrorKind::Unsupported, {}};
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
    programs[index] = std::move(list);
    return index;
  }

  std::vector<std::vector<Inst>> programs;
  std::vector<std::vector<Range>> classes;

private:
  std::expected<void, std::string_view> emit(const Ast& node, std::vector<Inst>& list) {
    if (list.size() > kMaxProgram) {
      return std::unexpected(rm::kTooLarge);
    }
    if (auto r = emit_node(node, list); !r) {
      return r;
    }
    if (list.size() > kMaxProgram) {
      return std::unexpected(rm::kTooLarge);
    }
    return {};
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
      case K::Class:
        classes.push_back(node.ranges);
        list.push_back(Inst{InstKind::Class, static_cast<std::uint8_t>(node.negated), 0,
                            classes.size() - 1, 0});
        return {};
      case K::Assert:
        list.push_back(
            Inst{InstKind::Assert, static_cast<std::uint8_t>(node.assert_kind), 0, 0, 0});
        return {};
      case K::Look: {
        auto q = program(node.children.front());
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

}  // namespace

// Data derived from the programs to skip work; it never changes an answer.
struct Regex::Derived {
  // Units that can start a match of program 0; used when `use_first`.
  Bitmap first{};
  bool use_first = false;
  // Bitmaps (negation not applied) of the first classes.
  std::vector<Bitmap> class_bits;
  // Per program: the zero-width predecessors of each instruction (Split, Jump, Assert, Look).
  std::vector<std::vector<std::vector<std::size_t>>> preds;
};

struct Regex::Scratch {
  std::vector<Thread> cur;
  std::vector<Thread> next;
  std::vector<std::uint32_t> marks;
  std::uint32_t gen = 0;
  std::vector<std::size_t> stack;

  // A fresh generation; marks of older generations are never equal to it.
  std::uint32_t bump() {
    if (gen == std::numeric_limits<std::uint32_t>::max()) {
      std::fill(marks.begin(), marks.end(), 0);
      gen = 0;
    }
    return ++gen;
  }
};

std::string RegexError::text() const { return to_utf8(message); }

std::expected<Regex, RegexError> Regex::make(std::u16string_view pattern, bool ignore_case) {
  Parser parser(pattern);
  auto tree = parser.disjunction();
  const auto frame = [&](std::string_view text) {
    RegexError e{RegexErrorKind::Syntax, {}};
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
    const bool plain = std::none_of(units.begin(), units.end(), [](char16_t u) {
      return (u >= 0xD800 && u <= 0xDFFF) || is_line_terminator(u);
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

namespace {

// Membership bitmap of a class (negation not applied), equal to member_slow for every unit.
Bitmap class_bitmap(const std::vector<Range>& r, bool ignore_case) {
  Bitmap a{};
  for (const auto& [f, l] : r) {
    for (std::uint32_t t = f; t <= l; ++t) {
      set_bit(a, static_cast<char16_t>(t));
    }
  }
  if (!ignore_case) {
    return a;
  }
  const auto& canon = canon_table::table().canon;
  Bitmap shared{};  // canonical units shared with some member
  for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
    if (bit(a, static_cast<char16_t>(u))) {
      set_bit(shared, canon[u]);
    }
  }
  Bitmap out = a;
  for (std::uint32_t t = 0; t <= 0xFFFF; ++t) {
    const char16_t c = canon[t];
    if (bit(a, c) || bit(shared, c)) {
      set_bit(out, static_cast<char16_t>(t));
    }
  }
  return out;
}

// Most first instructions worth a start-unit bitmap.
constexpr std::size_t kMaxFirstConsumers = 256;

}  // namespace

void Regex::prepare() {
  auto d = std::make_shared<Derived>();
  const auto count = std::min(classes_.size(), kMaxClassBitmaps);
  d->class_bits.reserve(count);
  for (std::size_t c = 0; c < count; ++c) {
    d->class_bits.push_back(class_bitmap(classes_[c], ignore_case_));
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
    const Bitmap m = in.x < d->class_bits.size() ? d->class_bits[in.x]
                                                 : class_bitmap(classes_[in.x], ignore_case_);
    for (std::size_t w = 0; w < m.size(); ++w) {
      d->first[w] |= in.flag != 0 ? ~m[w] : m[w];
    }
  }
  if (ignore_case_) {
    const auto& canon = canon_table::table().canon;
    for (std::uint32_t t = 0; t <= 0xFFFF; ++t) {
      if (bit(wanted, canon[t])) {
        set_bit(d->first, static_cast<char16_t>(t));
      }
    }
  } else {
    for (std::size_t w = 0; w < wanted.size(); ++w) {
      d->first[w] |= wanted[w];
    }
  }
  std::size_t bits = 0;
  for (const auto w : d->first) {
    bits += static_cast<std::size_t>(std::popcount(w));
  }
  d->use_first = bits < 32768;
}

bool Regex::class_member(std::size_t cls, char16_t t) const {
  if (derived_ && cls < derived_->class_bits.size()) {
    return bit(derived_->class_bits[cls], t);
  }
  return member_slow(classes_[cls], ignore_case_, t);
}

Found Regex::find_from(std::u16string_view text, std::size_t from) const {
  TextMatcher m(*this, text);
  return m.find_from(from);
}

Found TextMatcher::find_from(std::size_t from) {
  if (from > text_.size()) {
    return {};
  }
  if (!ready_) {
    re_.fill_look_tables(text_, looks_);
    ready_ = true;
  }
  return re_.run(text_, from, looks_);
}

bool Regex::assertion_holds(AssertKind kind, std::u16string_view text, std::size_t pos) const {
  switch (kind) {
    case AssertKind::Start:
      return pos == 0 || (multiline_ && is_line_terminator(text[pos - 1]));
    case AssertKind::End:
      return pos == text.size() || (multiline_ && is_line_terminator(text[pos]));
    case AssertKind::WordBoundary:
      return (pos > 0 && is_word(text, pos - 1)) != is_word(text, pos);
    case AssertKind::NotWordBoundary:
      return (pos > 0 && is_word(text, pos - 1)) == is_word(text, pos);
  }
  return false;
}

// A lookahead body matches at a position when its first instruction can reach `Match` reading
// the text from there. Instead of one forward run per position (quadratic on long texts), one
// backward sweep per body finds, for every position, the instructions that lead to `Match`.
// Nested lookaheads have higher program numbers, so their tables are filled first.
void Regex::fill_look_tables(std::u16string_view text, LookTables& looks) const {
  looks.assign(programs_.size(), {});
  if (programs_.size() < 2) {
    return;
  }
  const auto& table = canon_table::table();
  const auto len = text.size();
  for (std::size_t q = programs_.size() - 1; q >= 1; --q) {
    const auto& prog = programs_[q];
    const auto& preds = derived_->preds[q];
    std::vector<bool>& out = looks[q];
    out.assign(len + 1, false);
    std::vector<std::uint32_t> now(prog.size(), 0);
    std::vector<std::uint32_t> after(prog.size(), 0);  // the set of position pos + 1
    std::vector<std::size_t> queue;
    std::uint32_t gen = 0;
    for (std::size_t pos = len + 1; pos-- > 0;) {
      ++gen;
      queue.clear();
      const auto enter = [&](std::size_t k) {
        if (now[k] != gen) {
          now[k] = gen;
          queue.push_back(k);
        }
      };
      for (std::size_t k = 0; k < prog.size(); ++k) {
        const auto& in = prog[k];
        bool ok = false;
        switch (in.kind) {
          case InstKind::Match:
            ok = true;
            break;
          case InstKind::Char:
            ok = pos < len && (ignore_case_ ? table.canon[text[pos]] : text[pos]) == in.unit;
            break;
          case InstKind::Any:
            ok = pos < len && !is_line_terminator(text[pos]);
            break;
          case InstKind::Class:
            ok = pos < len && class_member(in.x, text[pos]) != (in.flag != 0);
            break;
          default:
            break;
        }
        if (ok && (in.kind == InstKind::Match || after[k + 1] == gen - 1)) {
          enter(k);
        }
      }
      for (std::size_t h = 0; h < queue.size(); ++h) {
        const auto k = queue[h];
        for (const auto j : preds[k]) {
          const auto& in = prog[j];
          if (in.kind == InstKind::Assert &&
              !assertion_holds(static_cast<AssertKind>(in.flag), text, pos)) {
            continue;
          }
          if (in.kind == InstKind::Look && looks[in.x][pos] == (in.flag != 0)) {
            continue;
          }
          enter(j);
        }
      }
      out[pos] = now[0] == gen;
      std::swap(now, after);
    }
  }
}

void Regex::add(Scratch& sc, std::vector<Thread>& list, std::size_t i, std::size_t s,
                std::u16string_view text, std::size_t pos, const LookTables& looks) const {
  const auto& prog = programs_.front();
  const auto g = sc.gen;
  auto& stack = sc.stack;
  stack.clear();
  stack.push_back(i);
  while (!stack.empty()) {
    const auto k = stack.back();
    stack.pop_back();
    if (sc.marks[k] == g) {
      continue;
    }
    sc.marks[k] = g;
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
        if (assertion_holds(static_cast<AssertKind>(in.flag), text, pos)) {
          stack.push_back(k + 1);
        }
        break;
      case InstKind::Look:
        if (looks[in.x][pos] != (in.flag != 0)) {
          stack.push_back(k + 1);
        }
        break;
      default:
        list.push_back(Thread{k, s});
        break;
    }
  }
}

Found Regex::run(std::u16string_view text, std::size_t from, const LookTables& looks) const {
  // Per-thread working lists reused between calls; a run never starts inside another.
  thread_local Scratch sc;
  const auto& prog = programs_.front();
  if (sc.marks.size() < prog.size()) {
    sc.marks.resize(prog.size(), 0);
  }
  const auto& table = canon_table::table();
  const bool use_first = derived_->use_first;
  const auto len = text.size();
  const auto next_candidate = [&](std::size_t at) {
    const auto& first = derived_->first;
    while (at < len && !bit(first, text[at])) {
      ++at;
    }
    return at;
  };

  auto& cur = sc.cur;
  auto& next = sc.next;
  cur.clear();
  std::size_t pos = from;
  if (use_first) {
    pos = next_candidate(from);
    if (pos >= len) {
      return {};
    }
  }
  sc.bump();
  add(sc, cur, 0, pos, text, pos, looks);
  bool found = false;
  std::size_t best = 0;
  const std::size_t last = std::max(from, len);
  while (true) {
    next.clear();
    for (const auto& [i, s] : cur) {
      if (found && s >= best) {
        continue;
      }
      const auto& in = prog[i];
      switch (in.kind) {
        case InstKind::Char:
          if (pos < len && (ignore_case_ ? table.canon[text[pos]] : text[pos]) == in.unit) {
            next.push_back(Thread{i + 1, s});
          }
          break;
        case InstKind::Any:
          if (pos < len && !is_line_terminator(text[pos])) {
            next.push_back(Thread{i + 1, s});
          }
          break;
        case InstKind::Class:
          if (pos < len && class_member(in.x, text[pos]) != (in.flag != 0)) {
            next.push_back(Thread{i + 1, s});
          }
          break;
        case InstKind::Match:
          best = s;
          found = true;
          break;
        default:
          break;
      }
    }
    if (pos == last) {
      return {found, best};
    }
    ++pos;
    sc.bump();
    cur.clear();
    for (const auto& [i, s] : next) {
      if (!found || s < best) {
        add(sc, cur, i, s, text, pos, looks);
      }
    }
    if (found) {
      if (cur.empty()) {
        return {found, best};
      }
      continue;
    }
    if (cur.empty() && use_first) {
      pos = next_candidate(pos);
      if (pos >= len) {
        return {};
      }
      sc.bump();
    }
    add(sc, cur, 0, pos, text, pos, looks);
  }
}

void to_utf16(std::string_view utf8, std::u16string& out) {
  out.clear();
  out.reserve(utf8.size());
  std::size_t i = 0;
  const auto n = utf8.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const auto used = decode_utf8(utf8, i, cp);
    if (used == 0) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += used;
  }
}

std::string to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  const auto put = [&](char32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  };
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      put(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

}  // namespace workspace_fs::search_regex
