#include "ai_provider_adapters/acp/session/content_block.hpp"

#include <utility>

#include <nlohmann/json.hpp>

namespace ai_provider_adapters::acp::session {

AcpContentBlock AcpContentBlock::text_block(std::string text) {
  AcpContentBlock block;
  block.text = std::move(text);
  return block;
}

AcpContentBlock AcpContentBlock::hand_rules_resource(std::string uri, std::string text) {
  AcpContentBlock block;
  block.kind = Kind::Resource;
  block.uri = std::move(uri);
  block.mime_type = std::string(kRulesMimeType);
  block.text = std::move(text);
  return block;
}

nlohmann::json AcpContentBlock::to_value() const {
  switch (kind) {
    case Kind::Text:
      return {{"text", text}, {"type", "text"}};
    case Kind::Resource:
      return {{"resource", {{"mimeType", mime_type}, {"text", text}, {"uri", uri}}},
              {"type", "resource"}};
    case Kind::Image:
      return {{"data", data}, {"mimeType", mime_type}, {"type", "image"}};
  }
  return nullptr;
}

}  // namespace ai_provider_adapters::acp::session
