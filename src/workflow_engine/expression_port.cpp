#include "workflow_engine/expression_port.hpp"

namespace workflow_engine::expression_port {

namespace {

using js_scope_contract::JsScopeError;

JsScopeError feature_disabled() {
  return JsScopeError{JsScopeError::Kind::FeatureDisabled, 0, {}};
}

class ExpressionsUnavailable final : public ExpressionPort {
public:
  // ExpressionPort
  std::expected<void, expression::ExpressionError> evaluate_in_empty_context(
      std::string_view expression) const override {
    if (!expression.starts_with('=') || expression.starts_with("==")) {
      return {};
    }
    return std::unexpected(expression::ExpressionError::from_js_scope(feature_disabled()));
  }
  bool is_workflow_minimal_source(std::string_view) const override { return false; }
  std::expected<void, JsScopeError> validate_js_scope_source(std::string_view) const override {
    return std::unexpected(feature_disabled());
  }
  NodeLiteralSource node_literal_source(std::string_view) const override {
    return NodeLiteralSource{NodeLiteralSource::Outcome::Unanalysable, {}};
  }
  std::optional<std::string> shared_write(std::string_view) const override { return std::nullopt; }
  Freshness freshness(std::string_view) const override { return 0; }
  std::optional<Freshness> deep_freshness(std::string_view) const override { return std::nullopt; }
};

}  // namespace

const ExpressionPort& expressions_unavailable() {
  static const ExpressionsUnavailable kBinding;
  return kBinding;
}

}  // namespace workflow_engine::expression_port
