#pragma once
// The search path of outside agent programs: the agent's own folder in front of PATH, so that
// programs installed beside it (the interpreter that runs it) are found first, and the fallback
// search paths used when the parent has none.

#include <string>
#include <string_view>

namespace ai_provider_adapters::io::platform {

// The search path the agent planners use when the parent's PATH is missing or blank.
inline constexpr std::string_view kAgentDefaultPath =
    "/usr/bin:/bin:/usr/sbin:/sbin:/usr/local/bin";

// `dir`, ":", `path`; or `path` unchanged when `dir` is empty or already one of its elements
// (compared byte for byte; empty elements count, and an empty `path` is one empty element).
[[nodiscard]] std::string prepend_path_dir(std::string_view path, std::string_view dir);

// An owned copy of the default search path it is handed.
[[nodiscard]] std::string default_path(std::string_view fallback);

}  // namespace ai_provider_adapters::io::platform
