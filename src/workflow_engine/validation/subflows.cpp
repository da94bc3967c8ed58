#include "workflow_engine/validation/subflows.hpp"

#include <cmath>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "workflow_engine/definition.hpp"
#include "workflow_engine/json_access.hpp"
#include "workflow_engine/validation/document.hpp"
#include "workflow_protocol/codec/json_out.hpp"
#include "workflow_protocol/model/validation.hpp"

namespace workflow_engine::validation {

namespace {

using nlohmann::json;
namespace codec = workflow_protocol::codec;
namespace model = workflow_protocol::model;

// The compact writer, except that a float whose JavaScript form reads back as an integer gets
// ".0" (and negative zero its sign), so the reader sees a float again.
class KindKeepingOut final : public codec::JsonOut {
public:
  explicit KindKeepingOut(std::string& text) : text_(text), inner_(codec::compact_writer(text)) {}

  void begin_object() override { inner_->begin_object(); }
  void key(std::string_view key) override { inner_->key(key); }
  void end_object() override { inner_->end_object(); }
  void begin_array() override { inner_->begin_array(); }
  void end_array() override { inner_->end_array(); }
  void string(std::string_view text) override { inner_->string(text); }
  void i64(std::int64_t value) override { inner_->i64(value); }
  void u64(std::uint64_t value) override { inner_->u64(value); }
  void boolean(bool value) override { inner_->boolean(value); }
  void null() override { inner_->null(); }
  void json(const nlohmann::json& value) override { codec::write_tree(*this, value); }
  void f64(double value) override {
    const std::size_t start = text_.size();
    inner_->f64(value);
    if (!std::isfinite(value)) {
      return;
    }
    const std::string_view written = std::string_view(text_).substr(start);
    if (written.find_first_of(".eE") != std::string_view::npos) {
      return;
    }
    if (value == 0 && std::signbit(value)) {
      text_.resize(start);
      text_ += "-0";
    }
    text_ += ".0";
  }

private:
  std::string& text_;
  std::unique_ptr<codec::JsonOut> inner_;
};

std::string string_or(const json& object, std::string_view key, const std::string& fallback) {
  const json* value = json_access::member(object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : fallback;
}

}  // namespace

std::string kind_keeping_text(const json& value) {
  std::string text;
  KindKeepingOut out(text);
  out.json(value);
  return text;
}

void validate_subflows(const json& root,
                       const std::string& version,
                       const std::string& profile,
                       const model::DocumentBindingBundle* bundle,
                       const expression_port::ExpressionPort& expressions,
                       Diagnostics& diagnostics) {
  const json* subflows = json_access::member(root, "subflows");
  if (subflows == nullptr) {
    return;
  }
  if (!subflows->is_object()) {
    diagnostics.push_back(InternalDiagnostic::error(
        subflow_code::kInvalidSubflows, std::string(subflow_text::kSubflowsNotObject), "subflows"));
    return;
  }
  for (const auto& [name, definition] : subflows->items()) {
    const std::string path = "subflows." + name;
    if (name.empty() || !definition.is_object()) {
      diagnostics.push_back(InternalDiagnostic::error(
          subflow_code::kInvalidSubflow, fmt::format(subflow_text::kInvalidSubflow, name), path));
      continue;
    }
    // Writing a tree the records' reader built cannot fail (its strings are UTF-8 and its
    // numbers finite), so the serialization finding has no path to it here.
    const model::WorkflowSource source{string_or(definition, "version", version),
                                       string_or(definition, "profile", profile),
                                       definition::json_document(kind_keeping_text(definition))};
    const model::WorkflowValidation result = validate_wave1(source, bundle, expressions);
    if (result.valid) {
      continue;
    }
    std::string summary(subflow_text::kUnknownError);
    for (const model::WorkflowDiagnostic& d : result.diagnostics) {
      if (d.level == model::WorkflowDiagnosticLevel::Error) {
        summary = d.code + ": " + d.message;
        break;
      }
    }
    diagnostics.push_back(InternalDiagnostic::error(
        subflow_code::kInvalidInlineSubflow,
        fmt::format(subflow_text::kNotIndependentlyValid, name, summary), path));
  }
}

}  // namespace workflow_engine::validation
