#include "workflow_engine/normalize.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "workflow_engine/authoring.hpp"
#include "workflow_engine/capabilities.hpp"
#include "workflow_engine/validation/document.hpp"
#include "workflow_engine/validation/subflows.hpp"
#include "workflow_engine/validation/version.hpp"
#include "workflow_protocol/canonical.hpp"
#include "workflow_protocol/codec/record.hpp"
#include "workflow_protocol/codec/text_reader.hpp"

namespace workflow_engine::normalize {

namespace {

namespace model = workflow_protocol::model;
namespace codec = workflow_protocol::codec;
using nlohmann::json;
using Error = Wave1NormalizationError;
using validation::Wave1StepFamily;

constexpr std::string_view kFormula = "Formula";
constexpr std::string_view kBrindle = "Brindle";

std::unexpected<Error> canonicalization_failed(std::string message) {
  return std::unexpected(Error{Error::Kind::CanonicalizationFailed, {}, std::move(message)});
}

const json* find_member(const json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The deepest nesting of arrays and objects in the JSON text `text` (brackets inside strings
// not counted); a single pass without recursion.
int nesting_depth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// One inline subflow entry: the subflow definition's members with its IR as an object.
std::expected<json, Error> subflow_entry(const model::WorkflowDefinition& d) {
  const std::string_view text(reinterpret_cast<const char*>(d.document.content.data()),
                              d.document.content.size());
  auto ir = codec::read_text<json>(text);
  if (!ir) {
    return canonicalization_failed(ir.error().text());
  }
  json provenance;
  codec::write_to_tree(d.provenance, provenance);
  json entry = json::object();
  entry["definitionId"] = d.definition_id.value;
  entry["definitionVersion"] = d.definition_version;
  entry["specVersion"] = d.spec_version;
  entry["expressionSemanticsVersion"] = d.expression_semantics_version;
  entry["profile"] = d.profile;
  entry["canonicalDigest"] = d.canonical_digest;
  entry["registryDigest"] = d.registry_digest;
  entry["frozenBindingsDigest"] = d.frozen_bindings_digest;
  entry["provenance"] = std::move(provenance);
  entry["document"] = std::move(*ir);
  return entry;
}

std::expected<model::NormalizationProvenance, Error> provenance_of(
    const validation::Wave1Analysis& analysis) {
  const auto diagnostics =
      workflow_protocol::canonical::canonical_sha256(analysis.validation.diagnostics);
  if (!diagnostics) {
    return canonicalization_failed(diagnostics.error().display());
  }
  return model::NormalizationProvenance{
      analysis.version,
      std::string(validation::compatibility_profile(analysis.version)),
      std::string(model::kNormalizationVersion),
      std::string(model::kCanonicalization),
      std::string(model::kDigestAlgorithm),
      *diagnostics};
}

bool rejected(const validation::Wave1Analysis& analysis) {
  const bool minimal_only = analysis.profile == validation::kProfileIdeAgent ||
                            analysis.profile == validation::kProfileKilnworksDag;
  return !analysis.validation.valid || analysis.document == nullptr ||
         (minimal_only && !analysis.expression_language_set.empty());
}

}  // namespace

std::string Wave1NormalizationError::display() const {
  return kind == Kind::Rejected ? std::string(normalize_text::kRejected)
                                : fmt::format(normalize_text::kCanonicalizationFailed, message);
}

std::expected<model::WorkflowDefinition, Error> normalize_wave1(
    const model::WorkflowSource& source,
    const model::DocumentBindingBundle* bundle,
    const expression_port::ExpressionPort& expressions) {
  validation::Wave1Analysis analysis = validation::analyze_wave1(source, bundle, expressions);
  if (rejected(analysis)) {
    return std::unexpected(Error{Error::Kind::Rejected, std::move(analysis.validation), {}});
  }
  const json& document = *analysis.document;
  const json* registry = find_member(document, "registry");
  if (registry == nullptr || !registry->is_object()) {
    return canonicalization_failed(std::string(normalize_text::kRegistryNotObject));
  }
  const json* steps = find_member(document, "steps");
  if (steps == nullptr || !steps->is_array()) {
    return canonicalization_failed(std::string(normalize_text::kStepsMissing));
  }
  definition::Wave1DefinitionIr ir;
  json normalized_registry = normalize_registry(*registry);
  ir.steps = normalize_steps(*steps, analysis.step_families, analysis.version);
  ir.required_capabilities = capabilities::required_capabilities(
      analysis.version, analysis.profile, ir.steps, !analysis.expression_language_set.empty());
  json frozen = freeze_bindings(normalized_registry, analysis.bindings.get(), analysis.profile,
                                ir.required_capabilities, ir.steps);
  const std::string_view document_text(
      reinterpret_cast<const char*>(source.document.content.data()),
      source.document.content.size());
  add_expression_members(frozen,
                         ExpressionFreezeInputs{document, document_text, analysis.version,
                                                analysis.profile, analysis.expression_language_set},
                         ir.steps);
  ir.registry = definition::JsonObject{definition::JsonBox(std::move(normalized_registry))};
  ir.frozen_bindings = definition::JsonObject{definition::JsonBox(std::move(frozen))};
  auto subflows = normalize_inline_subflows(document, bundle, expressions);
  if (!subflows) {
    return std::unexpected(std::move(subflows.error()));
  }
  ir.subflows = std::move(*subflows);
  const json* name = find_member(document, "name");
  if (name == nullptr || !name->is_string()) {
    return canonicalization_failed(std::string(normalize_text::kNameMissing));
  }
  ir.schema = model::kDefinitionSchema;
  ir.source_version = analysis.version;
  ir.name = name->get<std::string>();
  ir.profile = analysis.profile;
  if (const json* app = find_member(document, "app")) {
    ir.app = definition::JsonBox(*app);
  }
  ir.manifest = host_manifest(document, ir.steps);
  ir.entry_node_ids = analysis.entry_nodes;
  ir.unreachable_node_ids = analysis.unreachable_nodes;
  ir.js_scope_sources.assign(analysis.expression_language_set.begin(),
                             analysis.expression_language_set.end());
  auto provenance = provenance_of(analysis);
  if (!provenance) {
    return std::unexpected(std::move(provenance.error()));
  }
  auto projected = definition::project_wave1_definition(ir, std::move(*provenance));
  if (!projected) {
    return canonicalization_failed(projected.error().display());
  }
  // Each inline subflow nests its frozen form three levels below its parent's, so a document the
  // checker read can freeze into text nested deeper than the reader admits; such a definition
  // could never be decoded, so it is refused with the reader's own error.
  const std::string_view text(reinterpret_cast<const char*>(projected->document.content.data()),
                              projected->document.content.size());
  if (nesting_depth(text) >= codec::kNestingBudget) {
    if (auto back = codec::read_text<json>(text); !back) {
      return canonicalization_failed(back.error().text());
    }
  }
  return std::move(*projected);
}

std::expected<definition::JsonObject, Error> normalize_inline_subflows(
    const json& document,
    const model::DocumentBindingBundle* bundle,
    const expression_port::ExpressionPort& expressions) {
  json out = json::object();
  const json* subflows = find_member(document, "subflows");
  if (subflows == nullptr || !subflows->is_object()) {
    return definition::JsonObject{definition::JsonBox(std::move(out))};
  }
  const json* parent_profile = find_member(document, "profile");
  for (const auto& [name, sub] : subflows->items()) {
    if (!sub.is_object()) {
      return canonicalization_failed(fmt::format(normalize_text::kSubflowNotObject, name));
    }
    const json* version = find_member(sub, "version");
    if (version == nullptr || !version->is_string()) {
      return canonicalization_failed(fmt::format(normalize_text::kSubflowMissingVersion, name));
    }
    const json* profile = find_member(sub, "profile");
    std::string profile_text = std::string(validation::kProfileGeneral);
    if (profile != nullptr && profile->is_string()) {
      profile_text = profile->get<std::string>();
    } else if (parent_profile != nullptr && parent_profile->is_string()) {
      profile_text = parent_profile->get<std::string>();
    }
    const model::WorkflowSource sub_source{version->get<std::string>(), std::move(profile_text),
                                           definition::json_document(validation::kind_keeping_text(sub))};
    auto normalized = normalize_wave1(sub_source, bundle, expressions);
    if (!normalized) {
      return std::unexpected(std::move(normalized.error()));
    }
    auto entry = subflow_entry(*normalized);
    if (!entry) {
      return std::unexpected(std::move(entry.error()));
    }
    out[name] = std::move(*entry);
  }
  return definition::JsonObject{definition::JsonBox(std::move(out))};
}

std::optional<definition::JsonObject> host_manifest(
    const json& document, const std::vector<definition::Wave1StepIr>& steps) {
  const json* manifest = find_member(document, "manifest");
  if (manifest == nullptr || !manifest->is_object()) {
    return std::nullopt;
  }
  for (const definition::Wave1StepIr& step : steps) {
    if (step.family != Wave1StepFamily::Host) {
      continue;
    }
    const auto family = authoring::host_family(step.id);
    if (family == kFormula || family == kBrindle) {
      return definition::JsonObject{definition::JsonBox(*manifest)};
    }
  }
  return std::nullopt;
}

}  // namespace workflow_engine::normalize
