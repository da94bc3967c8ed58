#pragma once
// The shared fake of the expression language seam: every operation answers what the test
// scripted for the source, or a default that accepts (the source evaluates in the minimal
// language, validates as js-scope, has no backslash literal, makes no shared write, is fresh).
// Script before use; the scripted answers are then read-only, so calls may come from any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "workflow_engine/expression_port.hpp"

namespace orrery_testing {

class ScriptedExpressionPort final : public workflow_engine::expression_port::ExpressionPort {
public:
  using ExpressionError = workflow_engine::expression::ExpressionError;
  using JsScopeError = workflow_engine::js_scope_contract::JsScopeError;
  using NodeLiteralSource = workflow_engine::expression_port::NodeLiteralSource;
  using Freshness = workflow_engine::expression_port::Freshness;

  // Evaluating "=" + `source` fails with `error`.
  ScriptedExpressionPort& fail_evaluation(std::string source, ExpressionError error);
  // The minimal-language test of `source` answers `minimal`.
  ScriptedExpressionPort& minimal(std::string source, bool minimal);
  // js-scope validation of `source` fails with `error`.
  ScriptedExpressionPort& fail_js_scope(std::string source, JsScopeError error);
  // The literal analysis of `source` gives `outcome`.
  ScriptedExpressionPort& node_literal(std::string source, NodeLiteralSource outcome);
  // `source` makes a shared write for `reason`.
  ScriptedExpressionPort& shared_write_for(std::string source, std::string reason);
  // `source` has freshness grade `grade` (and the same deep freshness unless scripted).
  ScriptedExpressionPort& fresh(std::string source, Freshness grade);
  ScriptedExpressionPort& deep_fresh(std::string source, std::optional<Freshness> grade);

  // ExpressionPort
  std::expected<void, ExpressionError> evaluate_in_empty_context(
      std::string_view expression) const override;
  bool is_workflow_minimal_source(std::string_view source) const override;
  std::expected<void, JsScopeError> validate_js_scope_source(
      std::string_view source) const override;
  NodeLiteralSource node_literal_source(std::string_view source) const override;
  std::optional<std::string> shared_write(std::string_view source) const override;
  Freshness freshness(std::string_view source) const override;
  std::optional<Freshness> deep_freshness(std::string_view source) const override;

private:
  std::map<std::string, ExpressionError, std::less<>> evaluation_failures_;
  std::map<std::string, bool, std::less<>> minimal_;
  std::map<std::string, JsScopeError, std::less<>> js_scope_failures_;
  std::map<std::string, NodeLiteralSource, std::less<>> node_literals_;
  std::map<std::string, std::string, std::less<>> shared_writes_;
  std::map<std::string, Freshness, std::less<>> freshness_;
  std::map<std::string, std::optional<Freshness>, std::less<>> deep_freshness_;
};

}  // namespace orrery_testing
