#include "workflow_engine/validation/document.hpp"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "workflow_engine/definition.hpp"
#include "workflow_engine/flow_host_authoring.hpp"
#include "workflow_engine/validation/agent_app.hpp"
#include "workflow_engine/validation/diagnostic.hpp"
#include "workflow_engine/validation/profile_rules.hpp"
#include "workflow_engine/validation/registry.hpp"
#include "workflow_engine/validation/steps.hpp"
#include "workflow_engine/validation/subflows.hpp"
#include "workflow_engine/validation/version.hpp"
#include "workflow_protocol/canonical.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace workflow_engine::validation {

namespace {

using nlohmann::json;
namespace model = workflow_protocol::model;

constexpr std::string_view kWorkflowKey = "workflow";
constexpr std::string_view kAppKey = "app";
constexpr std::string_view kActorHostKey = "actorHost";
constexpr std::string_view kFlowHostLiftedVersion = "4.1";

bool has_non_white_space(std::string_view text) {
  return !base::js::trim_unicode(text).empty();
}

std::string_view content_text(const model::OpaqueDocument& document) {
  return {reinterpret_cast<const char*>(document.content.data()), document.content.size()};
}

// The JSON reader of the workflow records: last key wins, three number kinds, nesting budget.
std::optional<json> parse_json(std::string_view text, std::string& error) {
  auto parsed = workflow_protocol::codec::read_text<json>(text);
  if (!parsed) {
    error = parsed.error().text();
    return std::nullopt;
  }
  return std::move(*parsed);
}

// The document checks share this state between their steps.
struct Check {
  const model::WorkflowSource& source;
  Diagnostics diagnostics;
  std::string version;
  std::string profile;
  std::optional<json> document;
  std::optional<json> bindings;

  void report(std::string_view code, std::string message, std::string path) {
    diagnostics.push_back(InternalDiagnostic::error(code, std::move(message), std::move(path)));
  }
};

void check_bindings(Check& check, const model::DocumentBindingBundle& bundle) {
  if (!definition::is_json_media_type(bundle.bindings.media_type)) {
    check.report(code::kInvalidDefinitionBinding,
                 fmt::format(document_text::kBindingMediaType, bundle.bindings.media_type),
                 "documentBindings.bindings.mediaType");
  }
  std::string error;
  auto parsed = parse_json(content_text(bundle.bindings), error);
  if (!parsed) {
    check.report(code::kInvalidDefinitionBinding,
                 fmt::format(document_text::kBindingNotJson, error), "documentBindings.bindings");
    return;
  }
  const auto digest = workflow_protocol::canonical::canonical_sha256(*parsed);
  if (!digest) {
    check.report(code::kInvalidDefinitionBinding,
                 fmt::format(document_text::kBindingNotCanonical, digest.error().display()),
                 "documentBindings.bindings");
  } else if (*digest != bundle.binding_digest) {
    check.report(code::kInvalidDefinitionBinding,
                 fmt::format(document_text::kBindingDigestMismatch, *digest),
                 "documentBindings.bindingDigest");
  }
  check.bindings = std::move(parsed);
}

// Parses and unwraps the document; leaves it absent after a finding.
void read_document(Check& check) {
  const model::OpaqueDocument& document = check.source.document;
  if (!definition::is_json_media_type(document.media_type)) {
    check.report(code::kInvalidDocumentMediaType,
                 fmt::format(document_text::kDocumentMediaType, document.media_type),
                 "document.mediaType");
  }
  std::string error;
  auto parsed = parse_json(content_text(document), error);
  if (!parsed) {
    check.report(code::kInvalidWorkflowJson, fmt::format(document_text::kDocumentNotJson, error),
                 "document.content");
    return;
  }
  if (!parsed->is_object()) {
    check.report(code::kInvalidWorkflowDocument, std::string(document_text::kDocumentNotObject),
                 "document.content");
    return;
  }
  const auto inner = parsed->find(kWorkflowKey);
  if (inner == parsed->end() || !inner->is_object()) {
    check.document = std::move(parsed);
    return;
  }
  json unwrapped = std::move(*inner);
  if (const auto app = parsed->find(kAppKey); app != parsed->end()) {
    unwrapped[std::string(kAppKey)] = std::move(*app);
  }
  check.document = std::move(unwrapped);
}

void check_version(Check& check) {
  const auto version = check.document->find("version");
  if (version == check.document->end() || !version->is_string()) {
    check.report(code::kUnsupportedWorkflowVersion, std::string(document_text::kVersionRequired),
                 "version");
    return;
  }
  const std::string& v = version->get_ref<const std::string&>();
  check.version = v;
  if (!is_supported_workflow_version(v)) {
    check.report(code::kUnsupportedWorkflowVersion,
                 fmt::format(document_text::kVersionUnsupported, v), "version");
  }
  if (v != check.source.authoring_version) {
    check.report(code::kWorkflowVersionMismatch,
                 fmt::format(document_text::kVersionMismatch, check.source.authoring_version, v),
                 "version");
  }
}

void check_name_and_profile(Check& check) {
  const auto name = check.document->find("name");
  if (name == check.document->end() || !name->is_string() ||
      !has_non_white_space(name->get_ref<const std::string&>())) {
    check.report(code::kWorkflowNameRequired, std::string(document_text::kNameRequired), "name");
  }
  const auto profile = check.document->find("profile");
  if (profile != check.document->end()) {
    if (!profile->is_string() || !has_non_white_space(profile->get_ref<const std::string&>())) {
      check.report(code::kInvalidProfile, std::string(document_text::kProfileInvalid), "profile");
    } else {
      const std::string& p = profile->get_ref<const std::string&>();
      if (has_non_white_space(check.source.profile) && check.source.profile != p) {
        check.report(code::kProfileMismatch,
                     fmt::format(document_text::kProfileMismatch, check.source.profile, p),
                     "profile");
      }
      check.profile = p;
    }
  }
  if (!is_document_profile(check.profile)) {
    check.report(
        code::kWave1UnsupportedProfile,
        fmt::format(document_text::kProfileUnsupported, check.profile, kDocumentProfileList),
        "profile");
  }
}

// Lifts an accepted 3.10 to 4.0 version of a flow-host document to 4.1 and rewrites the document
// into the engine's forms (its migration notes are not used here).
void prepare_flow_host(Check& check, const expression_port::ExpressionPort& expressions) {
  const auto parsed = WorkflowVersion::parse(check.version);
  if (parsed && is_supported_workflow_version(check.version) && *parsed >= WorkflowVersion{3, 10} &&
      *parsed <= WorkflowVersion{4, 0}) {
    check.version = kFlowHostLiftedVersion;
  }
  std::optional<std::string> actor_host;
  if (check.bindings && check.bindings->is_object()) {
    if (const auto it = check.bindings->find(kActorHostKey);
        it != check.bindings->end() && it->is_string()) {
      actor_host = it->get<std::string>();
    }
  }
  static_cast<void>(flow_host_authoring::canonicalize_flow_host_document_for_actor_host(
      *check.document, actor_host, expressions));
}

}  // namespace

Wave1Analysis::Wave1Analysis() = default;
Wave1Analysis::~Wave1Analysis() = default;
Wave1Analysis::Wave1Analysis(Wave1Analysis&&) noexcept = default;
Wave1Analysis& Wave1Analysis::operator=(Wave1Analysis&&) noexcept = default;

Wave1Analysis analyze_wave1(const model::WorkflowSource& source,
                            const model::DocumentBindingBundle* bundle,
                            const expression_port::ExpressionPort& expressions) {
  Check check{source,
              {},
              source.authoring_version,
              has_non_white_space(source.profile) ? source.profile : std::string(kProfileGeneral),
              std::nullopt,
              std::nullopt};
  if (bundle != nullptr) {
    check_bindings(check, *bundle);
  }
  read_document(check);
  StepOutputs outputs;
  if (!check.document) {
    if (!is_supported_workflow_version(source.authoring_version)) {
      check.report(
          code::kUnsupportedWorkflowVersion,
          fmt::format(document_text::kAuthoringVersionUnsupported, source.authoring_version),
          "authoringVersion");
    }
  } else {
    check_version(check);
    check_name_and_profile(check);
    const bool flow_host = check.profile == kProfileFlowHost;
    if (flow_host) {
      prepare_flow_host(check, expressions);
    }
    validate_subflows(*check.document, check.version, check.profile, bundle, expressions,
                      check.diagnostics);
    RegistryNames registry =
        validate_registry(*check.document, check.version, flow_host, check.diagnostics);
    registry.undeclared_targets_allowed = flow_host;
    registry.flow_host_writes_allowed = flow_host;
    validate_steps(*check.document, check.version, check.profile, registry, check.diagnostics,
                   outputs, expressions);
    const json* bindings = check.bindings ? &*check.bindings : nullptr;
    validate_component_contracts(*check.document, bindings, outputs.step_families,
                                 check.diagnostics);
    if (check.document->contains(kAppKey)) {
      validate_agent_app(*check.document, check.version, check.profile, check.diagnostics);
    }
    validate_profile_rules(*check.document, bindings, check.version, check.profile, registry,
                           outputs.step_families, check.diagnostics);
    apply_js_scope_rule(check.profile, outputs.expression_language_set, check.diagnostics);
  }
  sort_and_dedupe(check.diagnostics);

  Wave1Analysis out;
  out.validation.version = check.version;
  out.validation.profile = check.profile;
  out.validation.diagnostics.reserve(check.diagnostics.size());
  for (const InternalDiagnostic& d : check.diagnostics) {
    out.validation.diagnostics.push_back(d.to_public());
  }
  out.validation.valid = has_no_error(check.diagnostics);
  out.version = std::move(check.version);
  out.profile = std::move(check.profile);
  if (check.document) {
    out.document = std::make_unique<json>(std::move(*check.document));
  }
  if (check.bindings) {
    out.bindings = std::make_unique<json>(std::move(*check.bindings));
  }
  out.entry_nodes = std::move(outputs.entry_nodes);
  out.unreachable_nodes = std::move(outputs.unreachable_nodes);
  out.step_families = std::move(outputs.step_families);
  out.expression_language_set = std::move(outputs.expression_language_set);
  return out;
}

model::WorkflowValidation validate_wave1(const model::WorkflowSource& source,
                                         const model::DocumentBindingBundle* bundle,
                                         const expression_port::ExpressionPort& expressions) {
  return analyze_wave1(source, bundle, expressions).validation;
}

}  // namespace workflow_engine::validation
