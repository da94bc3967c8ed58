#pragma once
// The workspace file and command routes of the local service: thin layers over the runtime's
// workspace files and command table.

#include <string_view>

#include "orrery_client/http/router.hpp"

namespace orrery_client::http {

inline constexpr std::string_view kNotTextCode = "not_text";
inline constexpr std::string_view kNotTextMessage = "file is not valid UTF-8";

// Adds POST /v1/fs/list, /v1/fs/read, /v1/fs/write and the /v1/commands routes.
void register_file_routes(RouteTable& table);

}  // namespace orrery_client::http
