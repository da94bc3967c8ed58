#include "workflow_engine/expression.hpp"

#include <utility>

#include <fmt/format.h>

namespace workflow_engine::expression {

ExpressionError ExpressionError::syntax(std::size_t offset, std::string message) {
  return ExpressionError{Kind::Syntax, offset, std::move(message), {}};
}

ExpressionError ExpressionError::unsupported(std::size_t offset, std::string message) {
  return ExpressionError{Kind::UnsupportedConstruct, offset, std::move(message), {}};
}

ExpressionError ExpressionError::from_js_scope(js_scope_contract::JsScopeError error) {
  return ExpressionError{Kind::JsScope, 0, {}, std::move(error)};
}

std::string ExpressionError::display() const {
  switch (kind) {
    case Kind::Syntax:
      return fmt::format(kSyntaxErrorText, offset, message);
    case Kind::UnsupportedConstruct:
      return fmt::format(kUnsupportedConstructText, offset, message);
    case Kind::JsScope:
      return js_scope.display();
  }
  return js_scope.display();
}

}  // namespace workflow_engine::expression
