#pragma once
// The flow document checker: `analyze_wave1` reads a `WorkflowSource` (and the run's document
// bindings, when given), runs every check in its fixed order, and returns all findings sorted,
// with what normalization needs. It fails on nothing: every problem is a diagnostic. Pure;
// any thread, several documents at once.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "workflow_engine/expression_port.hpp"
#include "workflow_engine/validation/step_family.hpp"
#include "workflow_protocol/model/definition.hpp"
#include "workflow_protocol/model/run.hpp"
#include "workflow_protocol/model/validation.hpp"

namespace workflow_engine::validation {

namespace document_text {
inline constexpr std::string_view kBindingMediaType =
    "DocumentBindingBundle.bindings must have a JSON media type, found `{}`";  // mediaType
inline constexpr std::string_view kBindingNotJson =
    "DocumentBindingBundle bindings are not valid JSON: {}";  // error
inline constexpr std::string_view kBindingNotCanonical =
    "DocumentBindingBundle cannot be canonicalized: {}";  // error
inline constexpr std::string_view kBindingDigestMismatch =
    "DocumentBindingBundle bindingDigest does not match JCS/SHA-256 content digest (computed {})";
inline constexpr std::string_view kDocumentMediaType =
    "WorkflowSource.document must have a JSON media type, found `{}`";  // mediaType
inline constexpr std::string_view kDocumentNotJson =
    "WorkflowSource.document is not valid JSON: {}";  // error
inline constexpr std::string_view kDocumentNotObject =
    "WorkflowSource.document must contain a JSON object";
inline constexpr std::string_view kAuthoringVersionUnsupported =
    "Engine does not support Workflow version `{}`";  // authoringVersion
inline constexpr std::string_view kVersionRequired = "Workflow document version is required";
inline constexpr std::string_view kVersionUnsupported =
    "Engine accepts canonical 4.2, 4.1 compatibility, 4.0, and the frozen 3.x matrix (3.6-3.10 "
    "and 3.12-3.22), found `{}`";  // version
inline constexpr std::string_view kVersionMismatch =
    "WorkflowSource.authoringVersion `{}` does not match document version `{}`";
inline constexpr std::string_view kNameRequired = "Workflow name must be a non-empty string";
inline constexpr std::string_view kProfileInvalid = "Workflow profile must be a non-empty string";
inline constexpr std::string_view kProfileMismatch =
    "WorkflowSource profile `{}` does not match document profile `{}`";
inline constexpr std::string_view kProfileUnsupported =
    "Wave 1 does not advertise profile `{}`; supported profiles are {}";
}  // namespace document_text

// Everything the checker hands to normalization.
struct Wave1Analysis {
  Wave1Analysis();
  ~Wave1Analysis();
  Wave1Analysis(Wave1Analysis&&) noexcept;
  Wave1Analysis& operator=(Wave1Analysis&&) noexcept;

  // The effective document (unwrapped; under flow-host, rewritten); null when the content is not
  // JSON or not an object.
  std::unique_ptr<nlohmann::json> document;
  workflow_protocol::model::WorkflowValidation validation;
  std::string version;
  std::string profile;
  std::vector<std::string> entry_nodes;
  std::vector<std::string> unreachable_nodes;
  // The parsed bindings; present also when their digest did not match.
  std::unique_ptr<nlohmann::json> bindings;
  std::map<std::string, Wave1StepFamily> step_families;
  std::set<std::string> expression_language_set;
};

// Checks `source` with the optional `bundle`; expressions are checked through `expressions`.
[[nodiscard]] Wave1Analysis analyze_wave1(
    const workflow_protocol::model::WorkflowSource& source,
    const workflow_protocol::model::DocumentBindingBundle* bundle,
    const expression_port::ExpressionPort& expressions =
        expression_port::expressions_unavailable());

// The verdict of `analyze_wave1` alone.
[[nodiscard]] workflow_protocol::model::WorkflowValidation validate_wave1(
    const workflow_protocol::model::WorkflowSource& source,
    const workflow_protocol::model::DocumentBindingBundle* bundle,
    const expression_port::ExpressionPort& expressions =
        expression_port::expressions_unavailable());

}  // namespace workflow_engine::validation
