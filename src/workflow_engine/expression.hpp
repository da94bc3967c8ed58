#pragma once
// The failure of evaluating a flow expression (`ExpressionError`): a syntax error of the minimal
// language, a construct that needs JavaScript, or a js-scope failure. Plain value; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "workflow_engine/js_scope_contract.hpp"

namespace workflow_engine::expression {

inline constexpr std::string_view kSyntaxErrorText = "workflow-minimal syntax error at byte {}: {}";
inline constexpr std::string_view kUnsupportedConstructText =
    "unsupported JS-scope construct at byte {}: {}";

struct ExpressionError {
  enum class Kind : std::uint8_t { Syntax, UnsupportedConstruct, JsScope };

  Kind kind = Kind::Syntax;
  std::size_t offset = 0;  // Syntax and UnsupportedConstruct: byte offset in the source
  std::string message;     // Syntax and UnsupportedConstruct
  js_scope_contract::JsScopeError js_scope;  // JsScope

  [[nodiscard]] static ExpressionError syntax(std::size_t offset, std::string message);
  [[nodiscard]] static ExpressionError unsupported(std::size_t offset, std::string message);
  [[nodiscard]] static ExpressionError from_js_scope(js_scope_contract::JsScopeError error);

  // "workflow-minimal syntax error at byte {offset}: {message}", "unsupported JS-scope construct
  // at byte {offset}: {message}", or the js-scope error's own text.
  [[nodiscard]] std::string display() const;
  bool operator==(const ExpressionError&) const = default;
};

}  // namespace workflow_engine::expression
