#pragma once
// Checking and normalizing a Dezi tool's arguments against its declaration in the Dezi tool
// table, as the relay does before anything is sent. Pure functions.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/js/value.hpp"
#include "orrery_client/worker/relay_mcp/failure.hpp"
#include "orrery_protocol/hand/tools.hpp"

namespace orrery_client::worker::relay_mcp::schema {

// Schema tag named by the unknown-argument refusal.
inline constexpr std::string_view kOperationSchema = "orrery.hand-operation.v1";
// Refusal codes.
inline constexpr std::string_view kArgsInvalidCode = "args_invalid";
inline constexpr std::string_view kArgsUnknownCode = "args_unknown";
// Refusal texts; those beginning with a space follow the tool and argument names.
inline constexpr std::string_view kArgumentsNotObject = "{} arguments must be an object";
inline constexpr std::string_view kRequires = "{} requires {}";
inline constexpr std::string_view kHasNoArgument = "{} has no argument \"{}\" in {}";
inline constexpr std::string_view kRecursiveRefused =
    "VidudOdede list_dir is one-directory-only (depth 2 at most); recursive listing is not "
    "authorized";
inline constexpr std::string_view kWriteFileNeedsPath =
    "write_file requires path (or a files batch)";
inline constexpr std::string_view kWriteFileNeedsContent =
    "write_file requires content (or a files batch)";
inline constexpr std::string_view kMustBeString = "must be a string";
inline constexpr std::string_view kMustBeStringOrNull = "must be a string or null";
inline constexpr std::string_view kMustBeOneOf = "must be one of ";
inline constexpr std::string_view kMustBeBoolean = "must be a boolean";
inline constexpr std::string_view kMustBeInteger = "must be an integer";
inline constexpr std::string_view kMustBeAtLeast = "must be at least ";
inline constexpr std::string_view kMustBeAtMost = "must be at most ";
inline constexpr std::string_view kMustBeStringArray = "must be an array of strings";
inline constexpr std::string_view kAcceptsAtMost = "accepts at most {} entries";
inline constexpr std::string_view kTooFewItems = "has too few items";
inline constexpr std::string_view kMustBeByteArray = "must be a byte array";
inline constexpr std::string_view kByteEntries = "entries must be integers 0..255";
inline constexpr std::string_view kMustBeFileArray = "must be an array of {path, content}";
inline constexpr std::string_view kAcceptsFiles = "accepts 1 to {} files";
inline constexpr std::string_view kEntriesNeedPath = "entries require a path";
inline constexpr std::string_view kEntriesNeedContent = "entries require string content";
inline constexpr std::string_view kExpectedShaMustBeString = "expectedSha256 must be a string";
inline constexpr std::string_view kMustBeJsonObjectText = "must be JSON text encoding one object";
inline constexpr std::string_view kMustEncodeObject = "must encode one JSON object";
inline constexpr std::string_view kNestsTooDeep = "nests deeper than this port parses";
inline constexpr std::string_view kLoneSurrogate =
    "carries a lone UTF-16 surrogate; V8's JSON.parse is not reproduced for it";
inline constexpr std::string_view kMustBeSteps = "must be an array of steps";

// The outcome of `normalize`.
struct Normalized {
  base::js::JsValue arguments;     // an object, members in declaration order
  std::optional<std::vector<std::string>> ignored;  // lenient only; absent when none
};

// Checks `arguments` against the row's declarations: null counts as an empty object; each
// declared argument is read under its name or its first present alias, coerced to its kind and
// set under its canonical name (checked-only ones are dropped); members that no declaration
// claimed are ignored (`lenient`) or refused. Failures are named "HandSchemaError" with code
// "args_invalid" or "args_unknown", or are unsupported for JSON text that only JavaScript
// reads exactly.
[[nodiscard]] std::expected<Normalized, Failure> normalize(
    const orrery_protocol::hand::HandToolSpec& row,
    const base::js::JsValue& arguments,
    bool lenient);

}  // namespace orrery_client::worker::relay_mcp::schema
