#pragma once
// One element of an ACP prompt: a text, a resource or an image, and its JSON form.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ai_provider_adapters::acp::session {

inline constexpr std::string_view kRulesMimeType = "text/plain";

// A prompt block. Plain value; the fields a kind does not use stay empty.
struct AcpContentBlock {
  enum class Kind : std::uint8_t { Text, Resource, Image };
  Kind kind = Kind::Text;
  std::string text;       // Text, Resource
  std::string uri;        // Resource
  std::string mime_type;  // Resource, Image
  std::string data;       // Image, as the caller gives it

  [[nodiscard]] static AcpContentBlock text_block(std::string text);
  // A text/plain resource block holding rules.
  [[nodiscard]] static AcpContentBlock hand_rules_resource(std::string uri, std::string text);
  // {"text", "type": "text"}; {"resource": {"mimeType", "text", "uri"}, "type": "resource"};
  // {"data", "mimeType", "type": "image"}. Values copied unchanged.
  [[nodiscard]] nlohmann::json to_value() const;
};

}  // namespace ai_provider_adapters::acp::session
