#pragma once
// The country allowlist `orrery.brain-region-allowlist.v1`: its parser, the built-in list and
// the lookup of a country and region on it. Pure; an `Allowlist` is immutable once built and
// shared read-only between threads.

#include <array>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace region_gate::allowlist {

inline constexpr std::string_view kAllowlistSchema = "orrery.brain-region-allowlist.v1";
// The name of the built-in document.
inline constexpr std::string_view kBundledName = "ai-region-allowlist.json";
// The built-in document's text.
extern const std::string_view kBundledDocument;

// Reason words of a refused lookup.
inline constexpr std::string_view kNotOnAllowlist = "not_on_allowlist";
inline constexpr std::string_view kExcludedRegion = "excluded_region";
inline constexpr std::string_view kSubdivisionUnknown = "subdivision_unknown";

// Two-letter codes geolocation services use for something other than a country.
inline constexpr std::array<std::string_view, 8> kPseudoCodes = {"XX", "T1", "ZZ", "EU",
                                                                 "AP", "A1", "A2", "O1"};

enum class AllowlistErrorCode {
  Unreadable,  // the text is not JSON; `detail` holds the JSON reader's message
  Schema,      // wrong "schema" or missing "listVersion"
  Codes,       // "allowed" missing, empty, or holding something other than country codes
};

// A refusal of `Allowlist::parse`; parsing changes nothing.
struct AllowlistError {
  AllowlistErrorCode code;
  std::string message;
  std::string detail;
  bool changed = false;
};

// Builds the refusal of `code` with its fixed sentence.
[[nodiscard]] AllowlistError make_allowlist_error(AllowlistErrorCode code, std::string detail = {});

struct Allowlist {
  std::string list_version;                 // never empty
  std::optional<std::string> retrieved_at;  // present only when a non-empty text
  std::set<std::string> allowed;            // two-letter codes A-Z
  // Country code (as written in the document) to lower-cased subdivision names.
  std::map<std::string, std::vector<std::string>, std::less<>> exclusions;

  // Reads an allowlist document; the first failing rule gives the error.
  [[nodiscard]] static std::expected<Allowlist, AllowlistError> parse(std::string_view text);

  // The built-in list, parsed on the first call; every call returns the same instance. Safe
  // from any thread. A parse failure is a build defect and ends the program.
  [[nodiscard]] static const Allowlist& bundled();
};

// The answer of `region_allowed`.
struct AllowlistDecision {
  bool allowed = false;
  bool unresolved = false;            // the answer needs a region the caller did not have
  std::optional<std::string> reason;  // kNotOnAllowlist, kExcludedRegion or kSubdivisionUnknown
};

// Whether `country` (two letters A-Z, on the list) and `region` are admitted: a country with
// exclusions needs a region, and a region containing an excluded name (compared lower-cased)
// is excluded.
[[nodiscard]] AllowlistDecision region_allowed(std::optional<std::string_view> country,
                                               std::optional<std::string_view> region,
                                               const Allowlist& list);

// True exactly for the eight pseudo codes.
[[nodiscard]] bool is_not_a_country(std::string_view code);

// True when `code` is exactly two ASCII letters A-Z.
[[nodiscard]] bool is_two_upper_letters(std::string_view code);

}  // namespace region_gate::allowlist
