#pragma once
// Node's path.posix functions over UTF-8 paths, giving exactly Node's results ('/' is the only
// separator and every byte of another character is kept as it is). Stateless; `resolve` and
// `relative` read the process's current directory.

#include <span>
#include <string>
#include <string_view>

namespace base::node_path_posix {

// path.posix.isAbsolute: the path starts with '/'.
[[nodiscard]] bool is_absolute(std::string_view path);

// Node's internal segment normaliser: empty and "." segments dropped, ".." removing the last
// kept segment unless that is itself ".." or none is kept, in which case the ".." is kept only
// when `allow_above_root`; the kept segments joined with '/'.
[[nodiscard]] std::string normalize_segments(std::string_view path, bool allow_above_root);

// path.posix.normalize: "." for the empty path; a trailing '/' kept; "/" or "." (or "./") for
// an empty result.
[[nodiscard]] std::string normalize(std::string_view path);

// path.posix.join: the non-empty parts joined with '/' and normalised; "." when none.
[[nodiscard]] std::string join(std::span<const std::string_view> parts);

// path.posix.resolve: the parts from the last back to the first absolute one, prefixed with the
// current directory (lossy UTF-8; "/" when it cannot be read) when none is absolute, normalised,
// without a trailing '/' but the root.
[[nodiscard]] std::string resolve(std::span<const std::string_view> parts);

// path.posix.dirname.
[[nodiscard]] std::string dirname(std::string_view path);

// path.posix.basename without a suffix argument.
[[nodiscard]] std::string basename(std::string_view path);

// path.posix.relative: from `from` to `to` after resolving both; "" when they are the same.
[[nodiscard]] std::string relative(std::string_view from, std::string_view to);

// The process's current directory as lossy UTF-8, or "" when it cannot be read.
[[nodiscard]] std::string current_directory();

}  // namespace base::node_path_posix
