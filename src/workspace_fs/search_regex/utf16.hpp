#pragma once
// Conversions between UTF-8 text and the UTF-16 code units the search matches on.

#include <string>
#include <string_view>

namespace workspace_fs::search_regex {

// UTF-8 -> UTF-16 (ill-formed bytes become U+FFFD), appended to `out` after clearing it.
void to_utf16(std::string_view utf8, std::u16string& out);
// UTF-16 -> UTF-8, unpaired surrogates as U+FFFD.
[[nodiscard]] std::string to_utf8(std::u16string_view units);

}  // namespace workspace_fs::search_regex
