#pragma once
// Readers of file tool arguments. Each takes the call's arguments (a value that is not a JSON
// object behaves as an object without keys) and a key, and refuses with "args_invalid" and the
// key followed by a fixed phrase. None changes the arguments.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "local_runtime/hand_files/hand_file_error.hpp"

namespace local_runtime::hand_files {

// The largest safe integer plus one (2^53): numbers must lie below it.
inline constexpr std::uint64_t kSafeIntegerLimit = 9007199254740992ULL;

// The member under `key`, or nullptr when absent or when `args` is not an object.
[[nodiscard]] const nlohmann::json* member(const nlohmann::json& args, std::string_view key);

// Absent: false; a JSON boolean: its value; anything else: "<key> must be boolean".
[[nodiscard]] std::expected<bool, HandFileError> flag(const nlohmann::json& args,
                                                      std::string_view key);

// A non-negative integer below 2^53 held as an integer (not a fraction or floating form).
// Absent: `fallback`, or "<key> is required" without one. Otherwise
// "<key> must be a non-negative safe integer".
[[nodiscard]] std::expected<std::uint64_t, HandFileError> number(
    const nlohmann::json& args, std::string_view key, std::optional<std::uint64_t> fallback);

// The text of a JSON string under `key` (borrowed from `args`); absent or any other type:
// "<key> must be a string".
[[nodiscard]] std::expected<std::string_view, HandFileError> string(const nlohmann::json& args,
                                                                    std::string_view key);

// Optional members: absent gives no value; a present member (null included) is read as
// `number` without a default or as `string`, owned.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, HandFileError> optional_number(
    const nlohmann::json& args, std::string_view key);
[[nodiscard]] std::expected<std::optional<std::string>, HandFileError> optional_string(
    const nlohmann::json& args, std::string_view key);

// The "args_invalid" refusal "<key><phrase>".
[[nodiscard]] HandFileError args_error(std::string_view key, std::string_view phrase);

}  // namespace local_runtime::hand_files
