#include "workspace_fs/search_regex/regex.hpp"

#include <algorithm>
#include <limits>

#include "workspace_fs/search_regex/engine.hpp"

namespace workspace_fs::search_regex {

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
  if (programs_.size() < 2) {
    return;  // no lookahead: nothing to fill, nothing allocated
  }
  looks.assign(programs_.size(), {});
  // The case table is built only for case-insensitive patterns.
  const char16_t* canon = ignore_case_ ? canon_table::table().canon.data() : nullptr;
  const auto len = text.size();
  const auto& rep = derived_->look_rep;
  for (std::size_t q = programs_.size() - 1; q >= 1; --q) {
    if (rep[q] != q) {
      continue;  // shares the table of an identical body
    }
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
            ok = pos < len && (canon != nullptr ? canon[text[pos]] : text[pos]) == in.unit;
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
          if (in.kind == InstKind::Look && looks[rep[in.x]][pos] == (in.flag != 0)) {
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

void Regex::add(Scratch& sc,
                std::vector<Thread>& list,
                std::size_t i,
                std::size_t s,
                std::u16string_view text,
                std::size_t pos,
                const LookTables& looks) const {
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
        if (looks[derived_->look_rep[in.x]][pos] != (in.flag != 0)) {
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
  // The case table is built only for case-insensitive patterns.
  const char16_t* canon = ignore_case_ ? canon_table::table().canon.data() : nullptr;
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
          if (pos < len && (canon != nullptr ? canon[text[pos]] : text[pos]) == in.unit) {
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

}  // namespace workspace_fs::search_regex
