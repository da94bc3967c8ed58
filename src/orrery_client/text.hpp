#pragma once
// Small text helpers of the command line.

#include <string_view>

namespace orrery_client::text {

// True when the bytes are well-formed UTF-8. Pure.
[[nodiscard]] bool is_utf8(std::string_view bytes);

// The text without leading and trailing ASCII white space. Pure.
[[nodiscard]] std::string_view trim(std::string_view text);

}  // namespace orrery_client::text
