// The line filter: a lazily built automaton over ASCII bytes with every zero-width test
// relaxed, so it can rule lines out but never decides a match.

#include <algorithm>

#include "workspace_fs/search_regex/engine.hpp"
#include "workspace_fs/search_regex/regex.hpp"

namespace workspace_fs::search_regex {
namespace {

// Most automaton states cached before the filter gives up (and passes every line).
constexpr std::size_t kMaxFilterStates = 4096;
// Most instruction visits spent building states; past it the filter passes every line.
constexpr std::size_t kMaxFilterWork = 20'000'000;

}  // namespace

struct LineFilter::State {
  std::vector<std::uint32_t> set;  // sorted instruction indexes (consumers and Match)
};

LineFilter::LineFilter(const Regex& re) : re_(re) {
  std::vector<std::uint32_t> set;
  std::vector<bool> seen(re_.programs_.front().size(), false);
  closure(0, set, seen);
  start_ = state_for(std::move(set));
  // A pattern that can match the empty string matches every line.
  enabled_ = enabled_ && match_[start_] == 0;
}

LineFilter::~LineFilter() = default;

void LineFilter::closure(std::uint32_t from,
                         std::vector<std::uint32_t>& out,
                         std::vector<bool>& seen) const {
  const auto& prog = re_.programs_.front();
  std::vector<std::uint32_t> stack{from};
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
        stack.push_back(static_cast<std::uint32_t>(in.y));
        stack.push_back(static_cast<std::uint32_t>(in.x));
        break;
      case InstKind::Jump:
        stack.push_back(static_cast<std::uint32_t>(in.x));
        break;
      case InstKind::Assert:
      case InstKind::Look:
        stack.push_back(k + 1);  // relaxed: assumed to hold
        break;
      default:
        out.push_back(k);
        break;
    }
  }
}

std::uint32_t LineFilter::state_for(std::vector<std::uint32_t> set) {
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  const auto it = std::lower_bound(
      index_.begin(), index_.end(), set,
      [](const auto& entry, const std::vector<std::uint32_t>& key) { return entry.first < key; });
  if (it != index_.end() && it->first == set) {
    return it->second;
  }
  const auto id = static_cast<std::uint32_t>(states_.size());
  const auto& prog = re_.programs_.front();
  match_.push_back(std::any_of(set.begin(), set.end(),
                               [&](std::uint32_t k) { return prog[k].kind == InstKind::Match; }));
  trans_.resize(trans_.size() + 128, -1);
  states_.push_back(State{set});
  index_.insert(it, {std::move(set), id});
  return id;
}

std::int32_t LineFilter::step(std::uint32_t s, unsigned char byte) {
  const auto& prog = re_.programs_.front();
  work_ += prog.size() + states_[s].set.size();
  if (states_.size() >= kMaxFilterStates || work_ > kMaxFilterWork) {
    return -1;
  }
  // The case table is built only for case-insensitive patterns.
  const char16_t* canon = re_.ignore_case_ ? canon_table::table().canon.data() : nullptr;
  const auto unit = static_cast<char16_t>(byte);
  std::vector<std::uint32_t> next;
  std::vector<bool> seen(prog.size(), false);
  for (const auto k : states_[s].set) {
    const auto& in = prog[k];
    bool ok = false;
    switch (in.kind) {
      case InstKind::Char:
        ok = (canon != nullptr ? canon[unit] : unit) == in.unit;
        break;
      case InstKind::Any:
        ok = !is_line_terminator(unit);
        break;
      case InstKind::Class:
        ok = re_.class_member(in.x, unit) != (in.flag != 0);
        break;
      default:
        break;
    }
    if (ok) {
      closure(k + 1, next, seen);
    }
  }
  closure(0, next, seen);  // a new attempt may start at every position
  const auto id = static_cast<std::int32_t>(state_for(std::move(next)));
  trans_[s * 128 + byte] = id;
  return id;
}

bool LineFilter::may_match(std::string_view line) {
  if (!enabled_) {
    return true;
  }
  std::uint32_t s = start_;
  for (const char ch : line) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80) {
      return true;
    }
    auto n = trans_[s * 128 + b];
    if (n < 0) {
      n = step(s, b);
      if (n < 0) {
        enabled_ = false;
        return true;
      }
    }
    s = static_cast<std::uint32_t>(n);
    if (match_[s] != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace workspace_fs::search_regex
