#include "base/js/sort.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace base::js {

namespace {

constexpr double kMaxSafeInteger = 9007199254740991.0;

// The comparison of the sort on precomputed keys: "less" only between two safe integers.
bool sort_key_less(double a, double b) {
  return is_safe_integer(a) && is_safe_integer(b) && a < b;
}

using Keyed = std::pair<double, std::size_t>;  // sort key, index into the array

bool keyed_less(const Keyed& a, const Keyed& b) {
  return sort_key_less(a.first, b.first);
}

// V8's sort of fewer than 64 elements: the first run (strictly descending, then reversed, or
// non-descending), then binary insertion of every later element into the sorted prefix.
void v8_small_sort(std::vector<Keyed>& keyed) {
  const std::size_t n = keyed.size();
  if (n < 2) {
    return;
  }
  std::size_t run = 2;
  if (keyed_less(keyed[1], keyed[0])) {
    while (run < n && keyed_less(keyed[run], keyed[run - 1])) {
      ++run;
    }
    std::reverse(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(run));
  } else {
    while (run < n && !keyed_less(keyed[run], keyed[run - 1])) {
      ++run;
    }
  }
  for (std::size_t i = run; i < n; ++i) {
    std::size_t lo = 0;
    std::size_t hi = i;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (keyed_less(keyed[i], keyed[mid])) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    std::rotate(keyed.begin() + static_cast<std::ptrdiff_t>(lo),
                keyed.begin() + static_cast<std::ptrdiff_t>(i),
                keyed.begin() + static_cast<std::ptrdiff_t>(i + 1));
  }
}

}  // namespace

bool is_safe_integer(double x) {
  return std::isfinite(x) && std::trunc(x) == x && std::fabs(x) <= kMaxSafeInteger;
}

double member_sort_key(const JsValue& element, std::string_view member) {
  return js_to_number(element.prop(member));
}

bool v8_sort(JsArray& array, std::string_view member, bool all_keys_safe) {
  if (array.size() < 2) {
    return true;
  }
  // The engine sorts the elements that are not undefined and puts the undefined ones after
  // them, never handing them to the comparison. Keys travel with their elements; each is
  // computed once.
  std::vector<Keyed> keyed;
  std::vector<std::size_t> undefined;
  keyed.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (array[i].is<JsUndefined>()) {
      undefined.push_back(i);
    } else {
      keyed.emplace_back(member_sort_key(array[i], member), i);
    }
  }
  const std::size_t n = keyed.size();
  if (n >= kV8InsertionLimit && !all_keys_safe) {
    return false;
  }
  if (n >= kV8InsertionLimit) {
    std::stable_sort(keyed.begin(), keyed.end(), keyed_less);
  } else {
    v8_small_sort(keyed);
  }
  JsArray sorted;
  sorted.reserve(array.size());
  for (const auto& [key, index] : keyed) {
    sorted.push_back(std::move(array[index]));
  }
  for (const std::size_t index : undefined) {
    sorted.push_back(std::move(array[index]));
  }
  array = std::move(sorted);
  return true;
}

}  // namespace base::js
