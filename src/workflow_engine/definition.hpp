#pragma once
// What the checker needs of the definition module: whether a media type names JSON.

#include <string_view>

namespace workflow_engine::definition {

// True when the media type, up to its first ";", trimmed of Unicode white space and lower-cased
// (ASCII suffices: no other character lower-cases into these texts),
// is "application/json" or ends in "+json".
[[nodiscard]] bool is_json_media_type(std::string_view media_type);

}  // namespace workflow_engine::definition
