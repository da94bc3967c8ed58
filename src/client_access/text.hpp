#pragma once
// Trimming as the client side of the local service does it: Unicode white space at both ends.

#include <string_view>

namespace client_access::text {

// The text without leading and trailing Unicode white space (the White_Space property:
// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000); ill-formed bytes are never trimmed. Pure; the text is UTF-8. The trimming of
// base/js/utf8.hpp.
[[nodiscard]] std::string_view trim(std::string_view text);

// True when nothing is left after trimming. Pure.
[[nodiscard]] inline bool blank(std::string_view text) {
  return trim(text).empty();
}

}  // namespace client_access::text
