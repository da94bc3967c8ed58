// Fuzz harness of the flow document checker. Input: one byte choosing the profile, one the
// authoring version, one whether a bindings bundle comes along and which expression answers the
// checks get, then the document text. Properties: the checker ends without a crash; its list is
// sorted (level, path, node id, code, message) without adjacent duplicates; every code is an
// upper-case code; `valid` says whether an error is listed; checking the same input again gives
// the same verdict.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "fuzz/support.hpp"
#include "workflow_engine/expression_port.hpp"
#include "workflow_engine/validation/document.hpp"

namespace {

namespace model = workflow_protocol::model;
namespace port = workflow_engine::expression_port;
using workflow_engine::expression::ExpressionError;
using workflow_engine::js_scope_contract::JsScopeError;

constexpr std::array<std::string_view, 8> kProfiles = {
    "", "general", "flow-host", "ide-agent", "kilnworks-dag", "approval-core", " ", "other"};
constexpr std::array<std::string_view, 8> kVersions = {"4.2", "4.1",  "4.0", "3.10",
                                                       "3.6", "3.11", "",    "+4.2"};

// Answers that vary with the source, so that every branch of the expression checks is taken;
// a pure function of the source, as the port requires.
class VariedExpressions final : public port::ExpressionPort {
public:
  // ExpressionPort
  std::expected<void, ExpressionError> evaluate_in_empty_context(
      std::string_view expression) const override {
    if (!expression.starts_with('=') || expression.starts_with("==")) {
      return {};
    }
    switch (expression.size() % 4) {
      case 0:
        return {};
      case 1:
        return std::unexpected(ExpressionError::syntax(expression.size() / 2, "unexpected"));
      case 2:
        return std::unexpected(ExpressionError::unsupported(0, "call"));
      default:
        return std::unexpected(
            ExpressionError::from_js_scope({JsScopeError::Kind::RuntimeError, 0, "thrown"}));
    }
  }
  bool is_workflow_minimal_source(std::string_view source) const override {
    return source.size() % 2 == 0;
  }
  std::expected<void, JsScopeError> validate_js_scope_source(
      std::string_view source) const override {
    switch (source.size() % 3) {
      case 0:
        return {};
      case 1:
        return std::unexpected(JsScopeError{JsScopeError::Kind::SyntaxError, 0, "token"});
      default:
        return std::unexpected(JsScopeError{JsScopeError::Kind::SourceLimitExceeded, 32768, {}});
    }
  }
  port::NodeLiteralSource node_literal_source(std::string_view source) const override {
    return source.find('`') != std::string_view::npos
               ? port::NodeLiteralSource{port::NodeLiteralSource::Outcome::Unanalysable, {}}
               : port::NodeLiteralSource{};
  }
  std::optional<std::string> shared_write(std::string_view source) const override {
    if (source.find('=') != std::string_view::npos) {
      return std::string("assignment");
    }
    return std::nullopt;
  }
  port::Freshness freshness(std::string_view source) const override {
    return static_cast<port::Freshness>(source.size() % 3);
  }
  std::optional<port::Freshness> deep_freshness(std::string_view source) const override {
    return freshness(source);
  }
};

bool code_text(std::string_view code) {
  if (code.empty()) {
    return false;
  }
  for (char c : code) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
      return false;
    }
  }
  return true;
}

// Absent before present, then byte order; as a tuple key.
auto sort_key(const model::WorkflowDiagnostic& d) {
  return std::make_tuple(d.level, d.path.has_value(), d.path.value_or(""), d.node_id.has_value(),
                         d.node_id.value_or(""), d.code, d.message);
}

void check_verdict(const model::WorkflowValidation& validation) {
  bool has_error = false;
  for (std::size_t i = 0; i < validation.diagnostics.size(); ++i) {
    const auto& d = validation.diagnostics[i];
    fuzz::require(code_text(d.code), "every code is an upper-case code");
    has_error = has_error || d.level == model::WorkflowDiagnosticLevel::Error;
    if (i > 0) {
      fuzz::require(sort_key(validation.diagnostics[i - 1]) < sort_key(d),
                    "the list is sorted and has no duplicates");
    }
  }
  fuzz::require(validation.valid == !has_error, "valid says whether an error is listed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader in(data, size);
  const std::string_view profile = kProfiles[in.byte() % kProfiles.size()];
  const std::string_view version = kVersions[in.byte() % kVersions.size()];
  const std::uint8_t options = in.byte();
  const std::string_view content = in.rest();

  const model::WorkflowSource source{
      std::string(version), std::string(profile),
      model::OpaqueDocument{"application/json",
                            std::vector<std::uint8_t>(content.begin(), content.end())}};
  std::optional<model::DocumentBindingBundle> bundle;
  if ((options & 1) != 0) {
    const std::string_view bindings = R"({"actorHost":"h"})";
    bundle = model::DocumentBindingBundle{
        "sha256:00",
        model::OpaqueDocument{"application/json",
                              std::vector<std::uint8_t>(bindings.begin(), bindings.end())}};
  }
  const VariedExpressions varied;
  const port::ExpressionPort& expressions = (options & 2) != 0
                                                ? static_cast<const port::ExpressionPort&>(varied)
                                                : port::expressions_unavailable();
  const auto* b = bundle ? &*bundle : nullptr;

  const auto first = workflow_engine::validation::validate_wave1(source, b, expressions);
  check_verdict(first);
  const auto second = workflow_engine::validation::validate_wave1(source, b, expressions);
  fuzz::require(first == second, "checking twice gives the same verdict");
  return 0;
}
