#include "workflow_engine/definition.hpp"

#include <string>

#include "base/js/utf8.hpp"
#include "base/text.hpp"

namespace workflow_engine::definition {

namespace {

constexpr std::string_view kJsonMediaType = "application/json";
constexpr std::string_view kJsonSuffix = "+json";

}  // namespace

bool is_json_media_type(std::string_view media_type) {
  const std::string essence =
      base::ascii_lower(base::js::trim_unicode(media_type.substr(0, media_type.find(';'))));
  return essence == kJsonMediaType || essence.ends_with(kJsonSuffix);
}

}  // namespace workflow_engine::definition
