#pragma once
// The one wire-form version that the wire checks of wait and subprocess state requests accept.

#include <string_view>

namespace workflow_protocol::model {

// Compared byte for byte, never as a range.
inline constexpr std::string_view kStateRequestSchemaVersion = "1.0.0";

}  // namespace workflow_protocol::model
