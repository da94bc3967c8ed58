#pragma once
// Validated arguments of a workspace search and the search's single error type, with the small
// readers and helpers shared by the search's modules.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "workspace_fs/search/path_glob.hpp"
#include "workspace_fs/search_regex/regex.hpp"

namespace workspace_fs::search {

// Stable codes of option failures.
namespace search_codes {
inline constexpr std::string_view kArgsInvalid = "args_invalid";
inline constexpr std::string_view kPatternInvalid = "search_pattern_invalid";
inline constexpr std::string_view kGlobInvalid = "search_glob_invalid";
inline constexpr std::string_view kRuntimeUnsupported = "hand_runtime_unsupported";
inline constexpr std::string_view kPermissionDenied = "permission_denied";
}  // namespace search_codes

// Fixed texts of option reading.
namespace option_messages {
inline constexpr std::string_view kMustBeBoolean = " must be boolean";
inline constexpr std::string_view kMustBeString = " must be a string";
inline constexpr std::string_view kMustBeInteger = " must be an integer";
inline constexpr std::string_view kModeInvalid = "mode must be literal or regex";
inline constexpr std::string_view kOutputModeInvalid = "outputMode must be content, files or count";
inline constexpr std::string_view kCountNeedsPattern = "outputMode count needs a pattern";
inline constexpr std::string_view kPatternPrefix =
    "search_files pattern is not a valid regular expression: ";
}  // namespace option_messages

// The one error of the search: a stable code (its own, a workspace file code, a read code or
// the caller's authority-check code) and one sentence.
struct SearchError {
  std::string code;
  std::string message;

  // Copies both texts into a new error.
  [[nodiscard]] static SearchError make(std::string_view code, std::string_view message);
};

// What the result lists.
enum class OutputMode : std::uint8_t { Content = 0, Files = 1, Count = 2 };

// Entries a folder contributes at most unless the caller lowers it.
inline constexpr std::uint64_t kDefaultMaxDirectoryEntries = 500;
// Longest text of a match or context line, in UTF-16 code units.
inline constexpr std::size_t kExcerptUnits = 400;

// Validated search arguments. Owns its texts and compiled patterns; not changed after
// construction except that the caller may lower `max_directory_entries` before searching.
struct SearchOptions {
  std::string path = ".";
  std::optional<search_regex::Regex> glob;
  std::optional<search_regex::Regex> pattern;
  std::optional<PathGlob> path_glob;
  std::uint64_t max_depth = 8;
  std::uint64_t limit = 100;
  std::uint64_t max_files = 5000;
  std::uint64_t max_file_bytes = 1048576;
  std::uint64_t max_directory_entries = kDefaultMaxDirectoryEntries;
  std::uint64_t max_output_bytes = 1048576;
  std::uint64_t before_context = 0;
  std::uint64_t after_context = 0;
  bool include_hidden = true;
  bool include_vcs = false;
  bool respect_ignore = false;
  bool multiline = false;
  bool extended_report = false;
  OutputMode output_mode = OutputMode::Content;

  // Reads and validates the arguments in their fixed order; the first failure is returned
  // (code args_invalid, search_pattern_invalid, search_glob_invalid or
  // hand_runtime_unsupported). A value that is not an object has no keys.
  [[nodiscard]] static std::expected<SearchOptions, SearchError> from_json(
      const nlohmann::json& args);
};

// `key` as a boolean: absent gives `fallback`; anything but true/false is args_invalid.
[[nodiscard]] std::expected<bool, SearchError> flag(const nlohmann::json& args,
                                                    std::string_view key,
                                                    bool fallback);
// `key` as a non-negative integer within min..max; absent gives `fallback` (also checked).
[[nodiscard]] std::expected<std::uint64_t, SearchError> integer(const nlohmann::json& args,
                                                                std::string_view key,
                                                                std::uint64_t fallback,
                                                                std::uint64_t maximum,
                                                                std::uint64_t minimum);
// Maps an engine failure: Unsupported -> hand_runtime_unsupported with its text; Syntax ->
// search_pattern_invalid with the pattern prefix.
[[nodiscard]] SearchError regex_error(const search_regex::RegexError& e);
// The longest prefix of `text` (valid UTF-8) of at most 400 UTF-16 units, never splitting a
// character.
[[nodiscard]] std::string_view excerpt(std::string_view text);

}  // namespace workspace_fs::search
