#pragma once
// Path glob matcher of the search (the `pathGlob` filter and ignore-file rules): `*` and `?`
// never match `/`, `**` as a whole component crosses folders, `[...]` sets, nested `{a,b}`
// groups, backslash escapes. Compiled onto the search's own pattern engine.

#include <expected>
#include <string>
#include <string_view>

#include "workspace_fs/search_regex/regex.hpp"

namespace workspace_fs::search {

// Reasons a glob is refused (the matcher's own texts).
namespace glob_messages {
inline constexpr std::string_view kUnclosedClass = "unclosed character class; missing ']'";
inline constexpr std::string_view kUnopenedAlternates =
    "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)";
inline constexpr std::string_view kUnclosedAlternates =
    "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)";
inline constexpr std::string_view kDanglingEscape = "dangling '\\'";
}  // namespace glob_messages

// How a glob is compiled.
struct GlobSettings {
  bool case_insensitive = false;
  // An unclosed `[` is a literal `[` instead of an error.
  bool allow_unclosed_class = false;
};

// A compiled path glob; immutable, shareable across threads.
class PathGlob {
public:
  // Compiles `glob`; the error is the reason text alone (see glob_error_text for the message).
  [[nodiscard]] static std::expected<PathGlob, std::string> compile(std::string_view glob,
                                                                    GlobSettings settings);
  // True when the whole of `path` (UTF-8) matches.
  [[nodiscard]] bool matches(std::string_view path) const;

private:
  explicit PathGlob(search_regex::Regex re) : re_(std::move(re)) {}
  search_regex::Regex re_;
};

// "error parsing glob '<glob>': <reason>".
[[nodiscard]] std::string glob_error_text(std::string_view glob, std::string_view reason);

}  // namespace workspace_fs::search
