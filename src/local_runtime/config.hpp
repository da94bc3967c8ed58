#pragma once
// The client configuration module: the document of a client home and its parts (config/).

#include "local_runtime/config/client_config.hpp"  // IWYU pragma: export
#include "local_runtime/config/servers.hpp"        // IWYU pragma: export
