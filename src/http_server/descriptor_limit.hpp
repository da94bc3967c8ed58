#pragma once
// The process's open-descriptor limit as a server needs it: a service that holds one descriptor
// per client must not stop at the conventional soft limit of 1024 while the hard limit allows
// more.

#include <cstdint>
#include <expected>

#include "http_server/error.hpp"

namespace http_server {

// Raises the soft RLIMIT_NOFILE of this process to its hard limit and returns the soft limit in
// force afterwards (unchanged when it already equals the hard limit). Affects the whole process
// and the children it starts later. Errors: DescriptorLimit with the system's text (nothing
// changed). Any thread; call once at start before serving.
[[nodiscard]] std::expected<std::uint64_t, ServerError> raise_descriptor_limit();

}  // namespace http_server
