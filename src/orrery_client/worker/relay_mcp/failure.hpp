#pragma once
// The relay failure: the one value in which everything that goes wrong on the Derod side of a
// relayed Dezi call travels, with its constructors, the blocking rule and the Node wording of
// file errors.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/js/value.hpp"

namespace orrery_client::worker::relay_mcp {

// Error class names.
inline constexpr std::string_view kErrorName = "Error";
inline constexpr std::string_view kTypeErrorName = "TypeError";
inline constexpr std::string_view kSchemaErrorName = "HandSchemaError";

// Codes.
inline constexpr std::string_view kJsOnlyCode = "TASK_LANE_JS_ONLY";
inline constexpr std::string_view kBlockedLocalStateCode = "blocked_local_state";
inline constexpr std::string_view kToolUnknownCode = "tool_unknown";
inline constexpr std::string_view kActionArgsInvalidCode = "action_args_invalid";
inline constexpr std::string_view kAuthorizationCorruptCode = "authorization_corrupt";
inline constexpr std::string_view kAuthorizationInvalidCode = "authorization_invalid";
inline constexpr std::string_view kCatalogInvalidCode = "hand_catalog_invalid";
// Codes (compared as JavaScript strings) whose failure ends the instruction.
inline constexpr std::array<std::string_view, 5> kBlockingCodes = {
    "BRAIN_RELAY_AUTHORITY_LOST", "lease_unknown", "lease_revoked", "call_fenced", "epoch_fenced"};

// Node's wording of a file error whose operating-system error has no libuv row.
inline constexpr std::string_view kNodeWordsDifferently =
    "{}. failed with an error Node words differently: {}";

// One relay failure. Texts are UTF-8 (the value model holds no lone surrogate, so every text a
// failure carries here is exact). Plain data.
struct Failure {
  std::optional<std::uint16_t> status;  // HTTP status carried along by the transport
  std::string message;
  std::optional<std::string> unsupported_reason;  // set only by `unsupported`; the code is
                                                  // then "TASK_LANE_JS_ONLY"
  std::optional<base::js::JsValue> code;          // normally a string
  std::string name = std::string(kErrorName);
  std::optional<bool> blocks;  // explicit mark that the failure ends the instruction

  // A case only the JavaScript Worker handles: name "Error", code "TASK_LANE_JS_ONLY", message
  // and unsupported reason both `reason`.
  [[nodiscard]] static Failure unsupported(std::string reason);
  // A failure with the given name, string code and message.
  [[nodiscard]] static Failure coded(std::string_view name,
                                     std::string_view code,
                                     std::string message);
  // A failure with the given name, any code (or none) and message.
  [[nodiscard]] static Failure with_code(std::string_view name,
                                         std::optional<base::js::JsValue> code,
                                         std::string message);

  // The message when not empty, else the name.
  [[nodiscard]] std::string text() const;
  // The code as a JavaScript string when it is truthy, else `fallback`.
  [[nodiscard]] std::string code_or(std::string_view fallback) const;
  // True when the failure ends the instruction: unsupported; code exactly the string
  // "blocked_local_state"; String(code) one of `kBlockingCodes` (a missing or falsy code counts
  // as the empty text); or the `blocks` mark is true.
  [[nodiscard]] bool blocks_instruction() const;
  // True when `code` is the string `expected`.
  [[nodiscard]] bool has_code(std::string_view expected) const;
};

// Node's wording of a failed file call: "CODE: description, syscall" followed, when paths are
// given, by a space and each path in single quotes joined by " -> "; the libuv code is the
// failure's code. An error Node has no row for is the unsupported case `kNodeWordsDifferently`.
[[nodiscard]] Failure node_fs_failure(const std::error_code& error,
                                      std::string_view syscall,
                                      std::initializer_list<std::string_view> paths);

}  // namespace orrery_client::worker::relay_mcp
