#pragma once
// Whether a failed automatic connection of a detected AI connection is terminal (expired or
// revoked credential, lapsed subscription, missing command-line tool) and must not be retried.
// The comparisons run on UTF-16 text with JavaScript trimming and lower-casing. Pure functions.

#include <span>
#include <string>
#include <string_view>

namespace local_gateway::terminal_failure {

// Failure codes that are terminal whatever the message (compared trimmed and lower-cased).
inline constexpr std::u16string_view kAuthExpired = u"auth_expired";
inline constexpr std::u16string_view kCliUnavailable = u"cli_unavailable";
inline constexpr std::u16string_view kSubscriptionExpired = u"subscription_expired";
inline constexpr std::u16string_view kCredentialRevoked = u"credential_revoked";

// How far (in UTF-16 code units) a second word may start after the end of a first word.
inline constexpr std::size_t kPhraseGap = 32;

// True when the failure with `code` and `message` (UTF-8, either possibly empty; invalid bytes
// read as U+FFFD) is terminal.
[[nodiscard]] bool terminal_local_connection_failure(std::string_view code,
                                                     std::string_view message);

// The same decision on UTF-16 code units.
[[nodiscard]] bool terminal_local_connection_failure_utf16(std::u16string_view code,
                                                           std::u16string_view message);

// String.prototype.toLowerCase without context rules: each code point (a lone surrogate passes
// unchanged) replaced by its full Unicode lowercase mapping.
[[nodiscard]] std::u16string js_to_lower_case(std::u16string_view text);

// True when some word of `first` occurs in `text` (anywhere, also inside longer words) and some
// word of `second` starts 0 to kPhraseGap code units after its end with no line break (LF, CR,
// U+2028, U+2029) in between.
[[nodiscard]] bool gap_match(std::u16string_view text,
                             std::span<const std::u16string_view> first,
                             std::span<const std::u16string_view> second);

}  // namespace local_gateway::terminal_failure
