#pragma once
// Small text helpers of the command line.

#include <string_view>

namespace orrery_client::text {

// True when the bytes are well-formed UTF-8. Pure.
[[nodiscard]] bool is_utf8(std::string_view bytes);

}  // namespace orrery_client::text
