#pragma once
// File-name globs of the search: `*` and `?` never cross `/` or `\`, every other character
// stands for itself. A glob becomes an anchored pattern of the search's own engine.

#include <expected>
#include <string_view>

#include "workspace_fs/search_regex/regex.hpp"

namespace workspace_fs::search_regex {

// Translates `glob` into "^...$" (specials escaped, `*` -> "[^/\\]*", `?` -> "[^/\\]") and
// compiles it with `ignore_case`. Only the program size limit can fail (`Unsupported`).
[[nodiscard]] std::expected<Regex, RegexError> glob_regex(std::u16string_view glob,
                                                          bool ignore_case);

}  // namespace workspace_fs::search_regex
