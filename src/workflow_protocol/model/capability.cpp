#include "workflow_protocol/model/capability.hpp"

#include "workflow_protocol/model/engine_event.hpp"

namespace workflow_protocol::codec {

// The same strings as the payload's operation tags: one list serves both.
std::span<const std::string_view> EnumTraits<model::EngineControlOperation>::names() {
  return model::control_operation_names();
}

}  // namespace workflow_protocol::codec
