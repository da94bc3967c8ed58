#pragma once
// The browser's native-messaging host: how a start by the browser is recognised, and the host.

#include <cstdint>
#include <string_view>

namespace browser_tools::extension::bridge {

inline constexpr std::string_view kNativeHostOriginPrefix = "chrome-extension://";
inline constexpr std::string_view kNativeHostUnavailable =
    "error: the browser native-messaging host is not available in this build";

// True when the first argument is the browser's calling origin: at least 19 bytes long and
// beginning with "chrome-extension://". Pure.
[[nodiscard]] bool is_native_host_invocation(std::string_view first_argument);

// Runs the native-messaging host for the calling origin until the browser closes the pipe;
// returns the host's result. Not part of this build yet: prints one line and returns 1.
[[nodiscard]] std::int32_t run_native_host(std::string_view origin);

}  // namespace browser_tools::extension::bridge
