#pragma once
// The shared redactor: every diagnostic passes through it before it is logged, shown, stored or
// posted. Rule tables and compiled patterns are built once per process on first use and then
// shared read-only by every thread; all entry points are safe to call from any thread.

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace re2 {
class RE2;
}

namespace diagnostic_redact {

namespace json {
class Json;
}

// The prefix of this system's runtime session tokens; the server entrypoint issues tokens with
// it and every component recognising such tokens compares against this constant.
inline constexpr std::string_view kRuntimeSessionTokenPrefix = "orst_";

// Replacement texts.
inline constexpr std::string_view kRedactedJwt = "[REDACTED_JWT]";
inline constexpr std::string_view kRedactedAuthorization = "authorization=[REDACTED]";
inline constexpr std::string_view kRedactedBearer = "Bearer [REDACTED]";
inline constexpr std::string_view kRedactedCookie = "cookie=[REDACTED]";
inline constexpr std::string_view kRedactedValue = "=[REDACTED]";
inline constexpr std::string_view kRedactedSession = "session=[REDACTED]";
inline constexpr std::string_view kRedactedSessionToken = "[REDACTED_SESSION]";
inline constexpr std::string_view kRedactedKey = "[REDACTED_KEY]";
inline constexpr std::string_view kUnixHome = "/<home>";
inline constexpr std::string_view kUnixElision = "/\u2026";
inline constexpr std::string_view kUncPath = "<unc>";
inline constexpr std::string_view kWindowsHome = "<home>";
inline constexpr std::string_view kWindowsElision = "\\\u2026";
// Fatal message when a fixed pattern does not compile: the quoted pattern, then the reason.
inline constexpr std::string_view kPatternFatal = "pattern {:?}: {}";
// Marker in front of the kept end of a cut diagnostic; {} is the count of UTF-16 units cut.
inline constexpr std::string_view kTruncationMarker = "\u2026[{} chars truncated]\u2026";

// A compiled pattern; safe for concurrent matching.
using Pattern = std::shared_ptr<const re2::RE2>;

// Replaces the whole match with `text`, verbatim.
struct LiteralReplacement {
  std::string text;
};
// Replaces the whole match with the matched text before its first ':' or '=', then "=[REDACTED]".
struct KeyValueReplacement {};
// Replaces the whole match with `text`, then `suffix` when capture group 1 matched non-empty.
struct PathReplacement {
  std::string text;
  std::string suffix;
};
using Replacement = std::variant<LiteralReplacement, KeyValueReplacement, PathReplacement>;

// One redaction rule: a replacement and its compiled pattern. Immutable once built.
struct Rule {
  Replacement replacement;
  Pattern pattern;

  // `text` with every non-overlapping match, left to right, replaced as `replacement` says;
  // replacements are not matched again by this rule. No match gives a copy of `text`.
  [[nodiscard]] std::string apply(std::string_view text) const;
};

// Expands the placeholders "{S}" (one whitespace character), "{N}" (one non-whitespace
// character) and "{s}" (the bare whitespace class body) and compiles the source. The dialect:
// `(?i-u:...)` is ASCII-only case-insensitive, `(?-u:\b)` an ASCII word boundary, leftmost-first.
// A source that does not compile ends the process (the fixed tables always compile).
[[nodiscard]] Pattern pattern(std::string_view source);

// Compiles a source in the same dialect without expanding placeholders.
[[nodiscard]] Pattern compile(std::string_view source);

namespace redactions {
// The 16 secret and path rules, in the order they apply.
[[nodiscard]] const std::vector<Rule>& rules();
}  // namespace redactions

namespace terminal_control {
// The 9 terminal-control removal rules, in the order they apply.
[[nodiscard]] const std::vector<Rule>& rules();
}  // namespace terminal_control

// `text` after every secret and path rule in table order. Invalid UTF-8 reads as U+FFFD.
[[nodiscard]] std::string redact_plain_text(std::string_view text);

// `text` without escape sequences, controls (tab and line feed stay; CR and CR LF become LF)
// and invisible direction or zero-width characters. Invalid UTF-8 reads as U+FFFD.
[[nodiscard]] std::string strip_terminal_controls(std::string_view text);

// Limit value meaning "no limit".
inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// Strips terminal controls, redacts secrets in the text and in a JSON document that ends it, and
// keeps at most `limit` UTF-16 units (the end of the text behind the truncation marker).
[[nodiscard]] std::string sanitize_diagnostic_text(std::string_view text, std::size_t limit);

// The same for UTF-16 text, which may hold lone surrogates; they are carried through in place.
// Nothing when the text cannot be redacted faithfully (a lone surrogate together with a
// character of U+F0000..U+F07FF or a JSON escape that could decode into that range).
[[nodiscard]] std::optional<std::u16string> sanitize_diagnostic_units(std::u16string_view units,
                                                                      std::size_t limit);

// Redacts `text` as plain text, except that a JSON document that starts at the beginning or
// after a line feed and runs to the end is redacted string by string (and written back compactly
// only when something changed). `lone_surrogates` lets the JSON reader carry lone surrogate
// escapes as sentinel characters.
[[nodiscard]] std::string redact_payload(std::string_view text,
                                         std::size_t depth,
                                         bool lone_surrogates);

// Redacts every string (and key) of `value`; sets `changed` when any text changed.
[[nodiscard]] json::Json visit(const json::Json& value,
                               std::size_t depth,
                               bool lone_surrogates,
                               bool& changed);

// Whether `text` holds a JSON escape of a high surrogate that pairs into U+F0000..U+F07FF.
[[nodiscard]] bool may_escape_sentinel(std::string_view text);

}  // namespace diagnostic_redact
