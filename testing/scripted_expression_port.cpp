#include "testing/scripted_expression_port.hpp"

#include <utility>

namespace orrery_testing {

namespace {

constexpr ScriptedExpressionPort::Freshness kFresh = 2;

template <typename Map>
const typename Map::mapped_type* scripted(const Map& map, std::string_view source) {
  const auto it = map.find(source);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

ScriptedExpressionPort& ScriptedExpressionPort::fail_evaluation(std::string source,
                                                                ExpressionError error) {
  evaluation_failures_.insert_or_assign(std::move(source), std::move(error));
  return *this;
}

ScriptedExpressionPort& ScriptedExpressionPort::minimal(std::string source, bool minimal) {
  minimal_.insert_or_assign(std::move(source), minimal);
  return *this;
}

ScriptedExpressionPort& ScriptedExpressionPort::fail_js_scope(std::string source,
                                                              JsScopeError error) {
  js_scope_failures_.insert_or_assign(std::move(source), std::move(error));
  return *this;
}

ScriptedExpressionPort& ScriptedExpressionPort::node_literal(std::string source,
                                                             NodeLiteralSource outcome) {
  node_literals_.insert_or_assign(std::move(source), std::move(outcome));
  return *this;
}

ScriptedExpressionPort& ScriptedExpressionPort::shared_write_for(std::string source,
                                                                 std::string reason) {
  shared_writes_.insert_or_assign(std::move(source), std::move(reason));
  return *this;
}

ScriptedExpressionPort& ScriptedExpressionPort::fresh(std::string source, Freshness grade) {
  freshness_.insert_or_assign(std::move(source), grade);
  return *this;
}

ScriptedExpressionPort& ScriptedExpressionPort::deep_fresh(std::string source,
                                                           std::optional<Freshness> grade) {
  deep_freshness_.insert_or_assign(std::move(source), grade);
  return *this;
}

std::expected<void, ScriptedExpressionPort::ExpressionError>
ScriptedExpressionPort::evaluate_in_empty_context(std::string_view expression) const {
  if (!expression.starts_with('=') || expression.starts_with("==")) {
    return {};
  }
  if (const ExpressionError* error = scripted(evaluation_failures_, expression.substr(1))) {
    return std::unexpected(*error);
  }
  return {};
}

bool ScriptedExpressionPort::is_workflow_minimal_source(std::string_view source) const {
  const bool* answer = scripted(minimal_, source);
  return answer == nullptr || *answer;
}

std::expected<void, ScriptedExpressionPort::JsScopeError>
ScriptedExpressionPort::validate_js_scope_source(std::string_view source) const {
  if (const JsScopeError* error = scripted(js_scope_failures_, source)) {
    return std::unexpected(*error);
  }
  return {};
}

ScriptedExpressionPort::NodeLiteralSource ScriptedExpressionPort::node_literal_source(
    std::string_view source) const {
  const NodeLiteralSource* outcome = scripted(node_literals_, source);
  return outcome == nullptr ? NodeLiteralSource{} : *outcome;
}

std::optional<std::string> ScriptedExpressionPort::shared_write(std::string_view source) const {
  const std::string* reason = scripted(shared_writes_, source);
  return reason == nullptr ? std::nullopt : std::optional<std::string>(*reason);
}

ScriptedExpressionPort::Freshness ScriptedExpressionPort::freshness(std::string_view source) const {
  const Freshness* grade = scripted(freshness_, source);
  return grade == nullptr ? kFresh : *grade;
}

std::optional<ScriptedExpressionPort::Freshness> ScriptedExpressionPort::deep_freshness(
    std::string_view source) const {
  if (const auto* grade = scripted(deep_freshness_, source)) {
    return *grade;
  }
  return freshness(source);
}

}  // namespace orrery_testing
