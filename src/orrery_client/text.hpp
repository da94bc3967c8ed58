#pragma once
// Small text helpers of the command line: lossy UTF-8 conversion and white-space trimming.

#include <string>
#include <string_view>

namespace orrery_client::text {

// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD (one per maximal invalid
// subpart). Pure.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// True when the bytes are valid UTF-8. Pure.
[[nodiscard]] bool is_utf8(std::string_view bytes);

// The text without leading and trailing ASCII white space. Pure.
[[nodiscard]] std::string_view trim(std::string_view text);

}  // namespace orrery_client::text
