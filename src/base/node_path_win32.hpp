#pragma once
// Node's path.win32 join, normalize and dirname, in the form of the Node releases that guard
// drive-relative colons, reserved device names and device roots. Works on UTF-16 units, as
// JavaScript strings do; stateless and safe from any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base::node_path_win32 {

// Node's path.win32.join: drops empty texts, joins the rest with backslashes and normalises the
// result (unless a part names a reserved device before a colon). No non-empty text gives ".".
// Invalid UTF-8 in the inputs reads as U+FFFD.
[[nodiscard]] std::string join(std::span<const std::string_view> parts);

// Node's path.win32.normalize on UTF-16 units.
[[nodiscard]] std::u16string normalize_units(std::u16string_view path);

// Node's internal segment normaliser: both separators recognised, backslash written; ".."
// above the start is kept only when `allow_above_root` is set.
[[nodiscard]] std::u16string normalize_string(std::u16string_view path, bool allow_above_root);

// Node's path.win32.dirname. Invalid UTF-8 reads as U+FFFD.
[[nodiscard]] std::string dirname(std::string_view path);

// Whether the units before `colon` (all units but the last when `colon` is absent, all units
// when it lies beyond the end) upper-case to a reserved device name: CON, PRN, AUX, NUL,
// COM1..COM9 or LPT1..LPT9.
[[nodiscard]] bool is_reserved(std::u16string_view units, std::optional<std::size_t> colon);

}  // namespace base::node_path_win32
