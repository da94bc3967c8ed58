#pragma once
// Tool definitions projected from the Dezi tool table. Holds the runtime catalogue: what the
// local runtime, device collaboration, DAG projections, the AI task service and the MCP stdio
// servers offer. Pure functions of the table; each call builds fresh records.

#include "orrery_protocol/hand/mod.hpp"

namespace orrery_protocol::hand {

// The runtime catalogue in table order: rows that declare runtime properties, without the
// write-family rows unless `writes_allowed` and without rows needing process_execute or
// process_manage unless `process_tools`. Every definition has policy allow.
[[nodiscard]] Catalog runtime_catalog(bool writes_allowed, bool process_tools);

}  // namespace orrery_protocol::hand
