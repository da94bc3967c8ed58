#pragma once
// JavaScript's built-in array sort as V8 runs it, for arrays of objects ordered by one numeric
// member: the same order the engine gives, also when some members are missing or malformed.

#include <string_view>

#include "base/js/value.hpp"

namespace base::js {

// Below this length V8 sorts by one run detection and binary insertion, which `v8_sort`
// reproduces step by step.
inline constexpr std::size_t kV8InsertionLimit = 64;

// True for a finite whole number of magnitude at most 2^53 - 1 (Number.isSafeInteger).
[[nodiscard]] bool is_safe_integer(double x);

// The sort key of an element: Number() of its member `member` (NaN when the element is not an
// object, lacks the member or holds undefined there).
[[nodiscard]] double member_sort_key(const JsValue& element, std::string_view member);

// Sorts `array` in place by `member_sort_key` as V8's Array.prototype.sort does with a
// comparator under which a sorts before b only when both keys are safe integers and a's is
// smaller (every other pair compares equal). Arrays of 0 or 1 elements: true at once. Below
// `kV8InsertionLimit`: V8's own steps, true. From there on a stable sort when the caller has
// found every key a safe integer (`all_keys_safe`), true; otherwise false and the array is left
// as it was, since the engine's merge steps are not reproduced.
bool v8_sort(JsArray& array, std::string_view member, bool all_keys_safe);

}  // namespace base::js
