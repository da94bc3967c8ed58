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

// Transition entries that are not a next state.
constexpr std::int32_t kUnknown = -1;
constexpr std::int32_t kPass = -2;
constexpr std::size_t kBytes = 256;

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
  // Bytes from 0x80 pass at once: the automaton reads ASCII only.
  trans_.resize(trans_.size() + kBytes, kUnknown);
  std::fill(trans_.end() - 128, trans_.end(), kPass);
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
  const auto id = state_for(std::move(next));
  const auto entry = match_[id] != 0 ? kPass : static_cast<std::int32_t>(id * kBytes);
  trans_[s * kBytes + byte] = entry;
  return entry;
}

bool LineFilter::may_match(std::string_view line) {
  if (!enabled_) {
    return true;
  }
  // The hot loops are one table load per byte; entries below zero leave them. In the start
  // state (no attempt under way, the usual case) the loads of the start state's row do not
  // depend on each other, so bytes that keep it there are passed over without waiting for
  // each load.
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  const std::size_t size = line.size();
  const auto start = static_cast<std::int32_t>(start_ * kBytes);
  const std::int32_t* table = trans_.data();
  std::int32_t at = start;
  for (std::size_t i = 0; i < size; ++i) {
    if (at == start) {
      const std::int32_t* row = table + start;
      while (i < size && row[bytes[i]] == start) {
        ++i;
      }
      if (i == size) {
        break;
      }
    }
    const auto b = bytes[i];
    auto n = table[at + b];
    if (n < 0) [[unlikely]] {
      if (n == kPass) {
        return true;
      }
      n = step(static_cast<std::uint32_t>(at) / kBytes, b);
      if (n == kPass) {
        return true;
      }
      if (n == kUnknown) {
        enabled_ = false;
        return true;
      }
      table = trans_.data();  // step may have grown the table
    }
    at = n;
  }
  return false;
}

}  // namespace workspace_fs::search_regex
