#pragma once
// The seam between the flow document checks and the expression language: the seven operations
// the checks call (evaluation in an empty context, the minimal-language test, js-scope
// validation, the Node string-literal analysis, and the three results of the mutation analysis).
// The binding of this build has no expression engine; tests drive the checks with a scripted
// fake (testing/scripted_expression_port.hpp).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "workflow_engine/expression.hpp"
#include "workflow_engine/js_scope_contract.hpp"

namespace workflow_engine::expression_port {

// What the Node string-literal analysis makes of a source.
struct NodeLiteralSource {
  enum class Outcome : std::uint8_t {
    Unchanged,    // no literal's text holds a backslash
    Rewritten,    // `source` is the source with those literals written again
    Unanalysable  // Node's flow host would read the source as a variable path
  };
  Outcome outcome = Outcome::Unchanged;
  std::string source;  // Rewritten only
  bool operator==(const NodeLiteralSource&) const = default;
};

// A freshness grade of an expression's value: 0 may be (part of) data the expression did not
// create, 1 new but may hold shared parts, 2 new and holding nothing shared.
using Freshness = std::uint8_t;

// Every operation is a pure function of its arguments: implementations keep no state that a
// call changes, never block, and may be called from any thread at once. Arguments are borrowed
// for the call. A "source" is an expression's text without its leading "=".
class ExpressionPort {
public:
  virtual ~ExpressionPort() = default;

  // Evaluates `expression` (with its leading "=") once in a new, empty evaluation context; the
  // value is discarded. A text beginning with "==" is a literal and always succeeds. Fails with
  // the syntax, unsupported-construct or js-scope kind of `ExpressionError`.
  [[nodiscard]] virtual std::expected<void, expression::ExpressionError> evaluate_in_empty_context(
      std::string_view expression) const = 0;
  // True when `source` tokenizes and parses in the minimal language; a failure is false.
  [[nodiscard]] virtual bool is_workflow_minimal_source(std::string_view source) const = 0;
  // Validates `source` as js-scope JavaScript at the default limits.
  [[nodiscard]] virtual std::expected<void, js_scope_contract::JsScopeError>
  validate_js_scope_source(std::string_view source) const = 0;
  // The Node string-literal analysis of `source`.
  [[nodiscard]] virtual NodeLiteralSource node_literal_source(std::string_view source) const = 0;
  // The reason text of an in-place write into a value `source` did not create, or nothing.
  [[nodiscard]] virtual std::optional<std::string> shared_write(std::string_view source) const = 0;
  // The freshness grade of `source` (0 when it cannot be analysed or makes a shared write).
  [[nodiscard]] virtual Freshness freshness(std::string_view source) const = 0;
  // The freshness class of the whole token range of `source`'s analysis, or nothing when the
  // source cannot be analysed.
  [[nodiscard]] virtual std::optional<Freshness> deep_freshness(std::string_view source) const = 0;
};

// The binding of a build without an expression engine: every "=" expression fails with the
// js-scope error "unavailable because this build did not enable the js-scope feature", the
// minimal-language test is false, the literal analysis cannot analyse, no shared write is found
// and every freshness is 0 (nothing). So nothing unchecked is ever accepted. Immutable.
[[nodiscard]] const ExpressionPort& expressions_unavailable();

}  // namespace workflow_engine::expression_port
