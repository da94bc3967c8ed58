#pragma once
// Small text helpers of the agent sessions: cleaning a text for display and writing instants.
// Stateless; safe from any thread.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace agent_sessions {

// Ellipsis appended, after a space, to a text cut by `clean`.
inline constexpr std::string_view kCutEllipsis = " \u2026";

// The redacted text (plain-text redaction), trimmed of Unicode whitespace; when it has more than
// `limit` characters, its first `limit` characters followed by a space and U+2026.
[[nodiscard]] std::string clean(std::string_view text, std::size_t limit);

// `time` in UTC as YYYY-MM-DDTHH:MM:SSZ (whole seconds; a time before the Unix epoch is written
// as the epoch).
[[nodiscard]] std::string iso(std::chrono::system_clock::time_point time);

}  // namespace agent_sessions
