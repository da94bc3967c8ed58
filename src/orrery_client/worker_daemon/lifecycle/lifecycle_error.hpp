#pragma once
// The error every lifecycle operation of the Worker daemon returns: either what the upstream
// JavaScript code would have thrown, or a case whose JavaScript outcome the native code cannot
// reproduce exactly and therefore refuses instead of guessing.

#include <string>
#include <string_view>

namespace orrery_client::worker_daemon::lifecycle {

// Messages the JavaScript code throws.
inline constexpr std::string_view kInvalidTimeValue = "Invalid time value";
inline constexpr std::string_view kCannotConvertObject = "Cannot convert object to primitive value";
inline constexpr std::string_view kInvalidUrl = "Invalid URL";
// Refusals of cases the native code cannot reproduce.
inline constexpr std::string_view kSurrogateCut = "a UTF-16 cut that splits a surrogate pair";
// Display prefix of a refusal.
inline constexpr std::string_view kNotDecidedNativelyPrefix = "not decided natively: ";
// How the daemon's callers prefix a lifecycle error in the hand-back line.
inline constexpr std::string_view kLifecycleLinePrefix = "lifecycle: ";

// Which of the two outcomes the error stands for.
enum class LifecycleErrorKind {
  Thrown,              // the JavaScript code would have thrown `message`
  NotDecidedNatively,  // the JavaScript outcome cannot be reproduced exactly
};

// A lifecycle failure. Plain value.
struct LifecycleError {
  LifecycleErrorKind kind = LifecycleErrorKind::Thrown;
  std::string message;

  // A thrown error with `message`.
  [[nodiscard]] static LifecycleError thrown(std::string_view message);
  // A refusal with `message`.
  [[nodiscard]] static LifecycleError not_decided_natively(std::string_view message);

  // The message alone for a thrown error; "not decided natively: " and the message for a
  // refusal.
  [[nodiscard]] std::string display() const;

  bool operator==(const LifecycleError& other) const = default;
};

}  // namespace orrery_client::worker_daemon::lifecycle
