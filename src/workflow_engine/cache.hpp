#pragma once
// The evaluator's entry to a stored definition on every event: the decoded IR as a shared,
// read-only handle. Each thread keeps its last decoded definition and hands it out again while
// the stored definition is the same byte for byte; anything else is decoded afresh, with every
// re-check, so a hit gives exactly what a fresh decode gives.

#include <expected>
#include <memory>

#include "workflow_engine/definition.hpp"
#include "workflow_protocol/model/definition.hpp"

namespace workflow_engine::cache {

// The decoded IR of `definition` (read-only, shared within the calling thread), or the decoding
// failure unchanged. Never blocks; the per-thread reuse keeps no state across threads.
[[nodiscard]] std::expected<std::shared_ptr<const definition::Wave1DefinitionIr>,
                            definition::Wave1DefinitionDecodeError>
definition_ir(const workflow_protocol::model::WorkflowDefinition& definition);

}  // namespace workflow_engine::cache
