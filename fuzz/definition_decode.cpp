// Fuzz harness of the definition decoder. Input: one byte choosing which stored members are
// recomputed from the IR text, then the IR text. Properties: decoding ends without a crash; a
// failure is one of the five kinds with its fixed opening; an IR that decodes, projected again,
// gives a definition that decodes to the same IR with the same canonical text, and the
// evaluator's entry (first decode and reuse) agrees with decoding afresh.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support.hpp"
#include "workflow_engine/cache.hpp"
#include "workflow_engine/definition.hpp"

namespace {

namespace definition = workflow_engine::definition;
namespace model = workflow_protocol::model;

constexpr std::string_view kOpenings[] = {
    "WorkflowDefinition document media type is not JSON: ",
    "WorkflowDefinition document is not valid Wave 1 JSON: ",
    "WorkflowDefinition is not a Wave 1 internal projection",
    "WorkflowDefinition binding mismatch: ",
    "WorkflowDefinition digest could not be recomputed: ",
};

bool known_failure(const definition::Wave1DefinitionDecodeError& error) {
  const std::string text = error.display();
  const auto kind = static_cast<std::size_t>(error.kind);
  return kind < std::size(kOpenings) && text.starts_with(kOpenings[kind]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader in(data, size);
  const std::uint8_t options = in.byte();
  const std::string_view text = in.rest();

  model::WorkflowDefinition stored;
  stored.definition_version = model::kDefinitionVersion;
  stored.spec_version = model::kSpecVersion;
  stored.expression_semantics_version = model::kExpressionSemanticsVersion;
  stored.document = definition::json_document(std::string(text));
  // Digests taken from the text's own IR when it reads, so that inputs reach the later checks.
  if ((options & 1) != 0) {
    if (auto ir = workflow_protocol::codec::read_text<definition::Wave1DefinitionIr>(text)) {
      if (auto projected = definition::project_wave1_definition(*ir, {})) {
        stored.profile = projected->profile;
        stored.registry_digest = projected->registry_digest;
        stored.frozen_bindings_digest = projected->frozen_bindings_digest;
        stored.canonical_digest = projected->canonical_digest;
        stored.definition_id = projected->definition_id;
      }
    }
  }

  const auto decoded = definition::decode_wave1_definition(stored);
  const auto entry = workflow_engine::cache::definition_ir(stored);
  const auto reused = workflow_engine::cache::definition_ir(stored);
  fuzz::require(
      entry.has_value() == decoded.has_value() && reused.has_value() == decoded.has_value(),
      "definition_ir agrees with decoding afresh");
  if (!decoded) {
    fuzz::require(known_failure(decoded.error()), "a failure is one of the five kinds");
    fuzz::require(entry.error() == decoded.error(), "the same failure through definition_ir");
    return 0;
  }
  fuzz::require(**entry == *decoded && **reused == *decoded, "the same IR through definition_ir");
  const auto projected = definition::project_wave1_definition(*decoded, stored.provenance);
  fuzz::require(projected.has_value(), "a decoded IR projects again");
  const auto again = definition::decode_wave1_definition(*projected);
  fuzz::require(again.has_value() && *again == *decoded, "the projection decodes to the same IR");
  fuzz::require(projected->canonical_digest == stored.canonical_digest,
                "the projection keeps the canonical digest");
  const auto text_again = definition::canonical_text(*again);
  fuzz::require(
      text_again.has_value() && definition::json_document(*text_again) == projected->document,
      "the canonical text repeats byte for byte");
  return 0;
}
