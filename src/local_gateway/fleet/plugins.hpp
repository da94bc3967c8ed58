#pragma once
// The provider plugins a local Worker fleet has enabled, by name. Pure.

#include <string_view>

namespace local_gateway::fleet::plugins {

// Whether `name`, trimmed and lower-cased, is one of the enabled provider plugins.
[[nodiscard]] bool plugin_enabled(std::string_view name);

}  // namespace local_gateway::fleet::plugins
