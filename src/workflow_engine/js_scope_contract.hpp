#pragma once
// The failure of the sandboxed JavaScript scope (`JsScopeError`): its eleven kinds, each with a
// stable code and a displayed text. Plain value; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace workflow_engine::js_scope_contract {

inline constexpr std::string_view kSourceLimitExceeded = "JS_SCOPE_SOURCE_LIMIT_EXCEEDED";
inline constexpr std::string_view kAstLimitExceeded = "JS_SCOPE_AST_LIMIT_EXCEEDED";
inline constexpr std::string_view kForbiddenCapability = "JS_SCOPE_FORBIDDEN_CAPABILITY";
inline constexpr std::string_view kSyntaxError = "JS_SCOPE_SYNTAX_ERROR";
inline constexpr std::string_view kBudgetExhausted = "JS_SCOPE_BUDGET_EXHAUSTED";
inline constexpr std::string_view kRuntimeError = "JS_SCOPE_RUNTIME_ERROR";
inline constexpr std::string_view kResultLimitExceeded = "JS_SCOPE_RESULT_LIMIT_EXCEEDED";
inline constexpr std::string_view kNonPersistableResult = "JS_SCOPE_NON_PERSISTABLE_RESULT";
inline constexpr std::string_view kInPlaceWriteNotKept = "JS_SCOPE_IN_PLACE_WRITE_NOT_KEPT";
inline constexpr std::string_view kUnavailable = "JS_SCOPE_UNAVAILABLE";

// The displayed texts; "{}" stands for the kind's detail (a limit, a name or a message).
namespace text {
inline constexpr std::string_view kSourceLimitExceeded =
    "js-scope source exceeds the {}-byte limit";
inline constexpr std::string_view kAstLimitExceeded = "js-scope AST exceeds the {}-node limit";
inline constexpr std::string_view kForbiddenCapability = "js-scope forbids capability `{}`";
inline constexpr std::string_view kSyntaxError = "js-scope syntax error: {}";
inline constexpr std::string_view kBudgetExhausted = "js-scope execution budget exhausted";
inline constexpr std::string_view kRuntimeError = "js-scope runtime error: {}";
inline constexpr std::string_view kResultLimitExceeded =
    "js-scope result exceeds the configured size or depth limit";
inline constexpr std::string_view kNonPersistableResult =
    "js-scope result cannot cross the Workflow value boundary: {}";
inline constexpr std::string_view kInPlaceWriteNotKept = "an in-place write is not kept here: {}";
inline constexpr std::string_view kFeatureDisabled =
    "js-scope is unavailable because this build did not enable the js-scope feature";
inline constexpr std::string_view kUnavailable = "js-scope is unavailable: {}";
}  // namespace text

// One js-scope failure. `limit` is read by the two limit kinds, `detail` by the kinds whose text
// carries a name or a message.
struct JsScopeError {
  enum class Kind : std::uint8_t {
    SourceLimitExceeded,
    AstLimitExceeded,
    ForbiddenCapability,
    SyntaxError,
    BudgetExhausted,
    RuntimeError,
    ResultLimitExceeded,
    NonPersistableResult,
    InPlaceWriteNotKept,
    FeatureDisabled,
    Unavailable,
  };

  Kind kind = Kind::FeatureDisabled;
  std::uint64_t limit = 0;
  std::string detail;

  // The stable code of the kind (both unavailable kinds give "JS_SCOPE_UNAVAILABLE").
  [[nodiscard]] std::string_view code() const;
  // The displayed text, with the limit or detail in place.
  [[nodiscard]] std::string display() const;
  bool operator==(const JsScopeError&) const = default;
};

}  // namespace workflow_engine::js_scope_contract
