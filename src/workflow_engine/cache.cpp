#include "workflow_engine/cache.hpp"

#include <optional>
#include <utility>

namespace workflow_engine::cache {

namespace {

// The last definition this thread decoded successfully, with its IR. Failures are not kept:
// decoding them again gives the same failure.
struct LastDecoded {
  std::optional<workflow_protocol::model::WorkflowDefinition> definition;
  std::shared_ptr<const definition::Wave1DefinitionIr> ir;
};

LastDecoded& last_decoded() {
  thread_local LastDecoded last;
  return last;
}

}  // namespace

std::expected<std::shared_ptr<const definition::Wave1DefinitionIr>,
              definition::Wave1DefinitionDecodeError>
definition_ir(const workflow_protocol::model::WorkflowDefinition& stored) {
  LastDecoded& last = last_decoded();
  if (last.definition && *last.definition == stored) {
    return last.ir;
  }
  auto decoded = definition::decode_wave1_definition(stored);
  if (!decoded) {
    return std::unexpected(std::move(decoded.error()));
  }
  auto ir = std::make_shared<const definition::Wave1DefinitionIr>(std::move(*decoded));
  last.definition = stored;
  last.ir = ir;
  return ir;
}

}  // namespace workflow_engine::cache
