#pragma once
// Comparison of secrets (tokens, signatures) whose running time does not reveal where the first
// difference lies.

#include <string_view>

namespace base {

// True when `a` and `b` are byte-for-byte equal. For equal lengths the time taken depends only on
// the length, never on the contents; a length difference answers false at once (the length of a
// token or signature is not secret). Pure.
[[nodiscard]] bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace base
